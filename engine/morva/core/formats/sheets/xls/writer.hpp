// The rewrite pass over a legacy .xls: its anonymised copy, written as a new minimal
// workbook package (.xlsx). Stage: writer. What reaches the package: every
// non-empty cell value (a fake in place of each target value), the number
// format of every cell, the date system, the sheet names, order and
// visibility, and the merged ranges; no formulas, fonts, fills, borders,
// sizes, charts or macros.
//
// A cell that keeps its value keeps what the workbook stores: a number its
// stored number (never a date worked out of it and written back, which would
// move it by the rounding of the two conversions), an error cell its error.
// Its number format comes along (see StyleTable), so the copy reads back as
// the same typed value and shows as the workbook did. A fake keeps its cell's
// number format whenever that format reads it back as the same kind of value
// (a date fake under a date format, a number under a number format); otherwise
// it takes the built-in format of its own type (STYLE_DATE, STYLE_DATETIME,
// STYLE_TIME, or none).
//
// Members, in order: [Content_Types].xml, _rels/.rels, xl/workbook.xml,
// xl/_rels/workbook.xml.rels, xl/styles.xml, then xl/worksheets/sheet1.xml ...
// sheetN.xml, one per XlsSheet; all DEFLATE level 6, worksheets streamed with
// ZIP64 fields. The XML texts are fixed byte for byte (see cell_xml and
// StyleTable). A workbook in the 1904 date system gives a copy in that system
// (workbookPr date1904), so stored serials keep their meaning.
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
#include "morva/core/formats/sheets/xlsx/styles.hpp"

namespace morva::core::formats::sheets::xls {

inline constexpr int STYLE_DATE = 1;      // numFmt 14
inline constexpr int STYLE_DATETIME = 2;  // numFmt 22
inline constexpr int STYLE_TIME = 3;      // numFmt 21

// The new package's cell formats: the four fixed ones above (style 0 is
// General), then one per other number format that the legacy workbook's cell
// formats (XF) use. Each XF's format id becomes, in the package:
// - a code the workbook defines for it (FORMAT record, whatever its id): a
//   custom numFmt (ids from 164, one per distinct code; "General" is id 0);
// - else a built-in id that means the same in both formats (0-4, 9-22, 37-40,
//   45-49): that id;
// - else a built-in id whose package meaning is not fixed: a custom numFmt of
//   the code it stands for (5-8 and 41-44, currency and accounting), or of a
//   plain date (the East Asian dates 27-31, 34-36, 50-58, which a reader
//   without that locale would show as a bare number);
// - else (other built-ins: 23-26, the East Asian times 32-33, 59-163): that
//   id, read by the spreadsheet's locale as the legacy id was.
// Characters XML cannot carry in an attribute are dropped from a code; none
// of them changes what a code means.
class StyleTable {
 public:
  explicit StyleTable(const LegacyWorkbook& wb);
  // The style index of a legacy cell format; 0 for one the workbook lacks.
  std::int64_t style_of(std::uint16_t xf) const;
  // The copy's styles as the package reader will read them.
  const xlsx::Styles& styles() const { return styles_; }
  // The whole styles member, declaration included.
  std::string xml() const;

 private:
  std::vector<std::pair<std::int64_t, std::string>> custom_;  // (id, code), ids from 164
  std::vector<std::int64_t> by_xf_;                           // legacy XF -> style index
  xlsx::Styles styles_;
};

// The code a legacy built-in id without a FORMAT record is written as when
// the package has no built-in of the same meaning (see above); nullopt
// otherwise.
std::optional<std::string_view> legacy_builtin_code(std::int64_t id);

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

// The text of one cell element. `style` replaces the style of the value's
// own type; dates and times become serials of the given date system.
std::string cell_xml(std::string_view ref, const XlsValue& value, bool date1904 = false,
                     std::optional<std::int64_t> style = std::nullopt);
// The element of a cell that keeps its value: what the workbook stores (see
// above), under `style`.
std::string stored_cell_xml(std::string_view ref, const XlsCell& cell, std::int64_t style,
                            bool date1904);
// A fake's raw value as a cell value (the same alternatives).
XlsValue from_raw(const Raw& raw);

// Number text of a cell: integers in decimal; doubles as their shortest
// round-trip text with a trailing ".0" dropped ("3", "2.5", "1e-05", "1e+16").
std::string number_text(const XlsValue& number);

}  // namespace morva::core::formats::sheets::xls
