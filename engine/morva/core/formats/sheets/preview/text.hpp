// What the grid shows of a worksheet before any page: the column layout read
// from the head of a worksheet part, and the locale-neutral display text of
// one stored cell. Both are pure: no state between calls, one part stream of
// their own, so they may run beside other readers of the same package.
//
// The layout never reads a cell and never holds a value of the sheet; the
// display text is user data and never reaches a log or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"

namespace morva::core::formats::sheets {

// The head of a worksheet is read while it holds fewer bytes than this.
inline constexpr std::size_t LAYOUT_HEAD_MAX = 2'097'152;
inline constexpr std::size_t LAYOUT_READ = 65'536;
// The longest span of one column element after clamping, and the span up to
// which an element's hidden mark and width are expanded into columns.
inline constexpr std::int64_t LAYOUT_SPAN_CLAMP = 16'384;
inline constexpr std::int64_t LAYOUT_SPAN_LIMIT = 1'024;

// The raw value of the attribute `name` in the attribute text of one
// element: the first place where a white-space byte, the name, '=' and a
// double-quoted value stand; not unescaped. nullopt when there is none.
std::optional<std::string_view> layout_attr(std::string_view attrs, std::string_view name);

// The bytes read as a floating-point number (optional sign, digits with an
// optional point and exponent, or inf/infinity/nan in any case; white space
// around allowed); nullopt for nullopt and for anything else. Never fails.
std::optional<double> layout_num(std::optional<std::string_view> raw);

// Column widths, hidden columns and default sizes from the bytes of a
// worksheet part before its sheetData (at most about LAYOUT_HEAD_MAX).
// Errors of opening or reading the part pass unchanged.
PageLayout layout_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part);

// The same from head bytes already read (what layout_xlsx does after its
// read; the fuzz target feeds it arbitrary bytes).
PageLayout layout_from_head(std::string_view head);

// A shared-string index as written: white space around, an optional sign,
// decimal digits (leading zeros allowed); nullopt for anything else and for
// numbers far beyond any table.
std::optional<std::int64_t> decimal_index(std::string_view text);

// The display text of one cell token, or nullopt when the cell holds no
// value. A shared-string cell whose index cannot be resolved is FILE_CORRUPT
// "bad_shared_string_index" with part "worksheet"; the tokenizer's and the
// conversion's errors pass unchanged.
std::optional<std::string> display_cell(const xlsx::CellToken& tok, const xlsx::SharedStrings& sst,
                                        const xlsx::Styles& styles, bool date1904);

}  // namespace morva::core::formats::sheets
