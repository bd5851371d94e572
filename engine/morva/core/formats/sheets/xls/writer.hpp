// Pass B over a legacy .xls: its anonymised copy, written as a new minimal
// workbook package (.xlsx). Stage: writer. What reaches the package: every
// non-empty cell value (a fake in place of each target value), the sheet
// names, order and visibility, and the merged ranges; no formulas, number
// formats beyond built-in date/time ones, styles, sizes, charts or macros.
//
// Members, in order: [Content_Types].xml, _rels/.rels, xl/workbook.xml,
// xl/_rels/workbook.xml.rels, xl/styles.xml, then xl/worksheets/sheet1.xml ...
// sheetN.xml, one per XlsSheet; all DEFLATE level 6, worksheets streamed with
// ZIP64 fields. The XML texts are fixed byte for byte (see cell_xml and the
// constants below).
//
// Two things XML cannot carry are written in a form every reader accepts:
// - characters XML 1.0 forbids (controls other than tab and line feed, and
//   U+FFFE/U+FFFF), and the carriage return that XML parsers would turn into
//   a line feed, are written as the spreadsheet escape _xHHHH_; an underscore
//   that already starts such a sequence is itself escaped as _x005F_, so the
//   text reads back unchanged. Sheet names get the same escape, and their tab
//   and line feed become character references (attribute values would
//   otherwise read them back as spaces);
// - a number that is not finite (an infinity or not-a-number, which no
//   spreadsheet reads as a number) is written as the error cell #NUM!.
//
// A fake is written by the type of its own value, not by the type of the cell
// it replaces. File-system failures are WRITE_FAILED {"reason","zip_write"};
// cancellation, reader and replacement failures pass unchanged. A failed
// export leaves a partial file for the caller to discard.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xls/values.hpp"

namespace morva::core::formats::sheets::xls {

inline constexpr int STYLE_DATE = 1;
inline constexpr int STYLE_DATETIME = 2;
inline constexpr int STYLE_TIME = 3;
// The whole styles member, declaration included.
extern const std::string_view STYLES_XML;

// What the export's replacement source is asked for a located value: a fake,
// or nullopt to keep the stored value.
using ReplacementFor = std::function<std::optional<Value>(const LocatedValue&)>;

// Writes the new package as a new file at `out` (the engine's output-file
// policy: mode 0600, never over an existing path, E_WRITE_FAILED
// "output_exists" then). Other write failures are E_WRITE_FAILED "zip_write";
// on any failure, cancellation included, the file is deleted.
void write_xls_as_xlsx(const LegacyWorkbook& wb, const std::vector<XlsSheet>& sheets,
                       const ReplacementFor& replacements, const std::filesystem::path& out,
                       CancelToken* cancel = nullptr);

// The text of one cell element.
std::string cell_xml(std::string_view ref, const XlsValue& value);
// A fake's raw value as a cell value (the same alternatives).
XlsValue from_raw(const Raw& raw);

// Number text of a cell: integers in decimal; doubles as their shortest
// round-trip text with a trailing ".0" dropped ("3", "2.5", "1e-05", "1e+16").
std::string number_text(const XlsValue& number);

}  // namespace morva::core::formats::sheets::xls
