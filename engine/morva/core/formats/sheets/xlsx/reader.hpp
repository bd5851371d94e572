// Cell vocabulary and the streaming worksheet reader. Reader stage.
//
// The vocabulary (sheet limits, column letters, A1 references, stored cell
// types, RawCell, SheetHeader) is how the whole engine speaks about stored
// cells; its functions are pure and thread-safe, and only parse_ref rejects
// anything.
//
// The streaming reader walks one worksheet part through
// OoxmlPackage::iterparse, one "row" element at a time: read_header stops at
// the start of the cell data, iter_cells yields every cell with a value or a
// formula, in file order, in constant memory. A cell's own "r" gives its row
// and column, even when it contradicts its row element's number; a cell
// without one takes its row element's number and the column after the
// previous cell (as the worksheet tokenizer in cells/ does).
// Cells hold user data: RawCell prints position, type and style only, and
// errors carry a reason and the part's folder, never a value or reference.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

namespace morva::core {
class CancelToken;
}

namespace morva::core::formats::sheets::xlsx {

class SharedStrings;

inline constexpr std::int64_t MAX_ROW = 1'048'576;
inline constexpr std::int64_t MAX_COL = 16'384;

// "A" -> 1, "XFD" -> 16384, "" -> 0. Expects upper-case letters; checks
// nothing. Saturates far above MAX_COL instead of overflowing.
std::int64_t col_to_index(std::string_view letters);
// 1 -> "A", 16384 -> "XFD"; 0 or a negative index -> "".
std::string index_to_col(std::int64_t index);
// The column of a stored reference ("$AB$12" -> 28); 0 when malformed.
std::int64_t ref_col(std::string_view ref);
// "B12" -> (12, 2), any letter case, one optional "$" before the letters and
// one before the digits. Throws MorvaError FILE_CORRUPT "bad_cell_ref" (no part).
// No bounds are checked.
std::pair<std::int64_t, std::int64_t> parse_ref(std::string_view ref);

// Integer attribute text: optional ASCII white space around an optional sign
// and ASCII digits 0-9 only ("1_000" and other scripts' digits are refused).
enum class IntText { OK, INVALID, OVERFLOW };
// On OVERFLOW, `out` is the int64 limit of the text's sign.
IntText parse_int_text(std::string_view text, std::int64_t& out);
// The value, or MorvaError FILE_CORRUPT "bad_integer" (no part).
std::int64_t int_text(std::string_view text);

// The stored type of a cell: the "t" attribute of a "c" element.
enum class CellType {
  NUMBER,
  SHARED_STRING,
  INLINE_STRING,
  FORMULA_STRING,
  BOOLEAN,
  ERROR,
  DATE_ISO
};

// The stored code: "n", "s", "inlineStr", "str", "b", "e", "d".
std::string_view to_string(CellType type);
// Exact code lookup (case and blanks count); nullopt for anything else.
std::optional<CellType> cell_type_from_code(std::string_view code);
// As cell_type_from_code; any other code is an INTERNAL MorvaError (reason
// "bad_enum_text").
CellType cell_type_from_string(std::string_view code);
std::ostream& operator<<(std::ostream& os, CellType type);

// One non-empty stored cell. Prints as "RawCell(B12, s, s=3, formula)".
struct RawCell {
  std::int64_t row = 0;
  std::int64_t col = 0;
  CellType type = CellType::NUMBER;
  std::int64_t style = 0;
  std::optional<std::string> value;
  std::optional<std::string> formula;
  std::optional<std::int64_t> shared_index;
  friend bool operator==(const RawCell&, const RawCell&) = default;
};

std::string to_string(const RawCell& cell);
std::ostream& operator<<(std::ostream& os, const RawCell& cell);

// What a worksheet states before its cell data.
struct SheetHeader {
  std::optional<std::string> dimension;
  std::int64_t hidden_cols = 0;
  friend bool operator==(const SheetHeader&, const SheetHeader&) = default;
};

// "SheetHeader(dimension='A1:D20', hidden_cols=0)", "dimension=None" when absent.
std::string to_string(const SheetHeader& header);
std::ostream& operator<<(std::ostream& os, const SheetHeader& header);

// The header of a worksheet part; reads nothing from the start of "sheetData"
// on. Errors of iterparse pass unchanged; a hidden column's "min"/"max" that is
// not integer text is FILE_CORRUPT "bad_cols".
SheetHeader read_header(const OoxmlPackage& pkg, std::string_view part);

// A stored cell element as a RawCell, or nullopt for a cell with neither value
// nor formula. FILE_CORRUPT "bad_cell_type" / "bad_shared_string_index".
std::optional<RawCell> make_cell(const container::Element& c, std::int64_t row, std::int64_t col,
                                 const SharedStrings& sst, std::string_view part);

// Every cell of `part` that has a value or a formula, lazily and in file
// order. Nothing is read before the first next(); the member stream closes
// when the sequence ends, fails, is closed or dropped. next() throws
// MorvaError FILE_CORRUPT ("bad_cell_ref", "bad_row", "cell_out_of_range",
// "bad_cell_type", "bad_cell_style", "bad_shared_string_index" and those of
// iterparse) and E_CANCELLED. `sst` and `cancel` (optional) must outlive the
// sequence; the token is checked once per CHECK_EVERY yielded cells.
base::Pull<RawCell> iter_cells(const OoxmlPackage& pkg, std::string_view part,
                               const SharedStrings& sst, CancelToken* cancel = nullptr);

}  // namespace morva::core::formats::sheets::xlsx
