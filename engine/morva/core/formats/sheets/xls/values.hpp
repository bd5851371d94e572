// Legacy .xls workbooks as the spreadsheet family sees them: typed cell values
// over the BIFF reader (biff_workbook), the per-sheet context of both passes
// (XlsSheet), the enumeration of a sheet's non-empty cells (iter_xls_cells),
// and the collect pass (iter_xls_values: the located value of every non-empty cell
// inside a zone). Stage: reader/adapter — the rewrite pass (writer) runs the very same enumeration,
// conversion and location, so both passes see the same cells in the same order.
//
// Which numbers are dates, times or durations. A stored number (NUMBER, RK,
// MULRK, or a formula's numeric result) is read through its cell format: the
// XF's number format id, classified like a workbook package's styles
// (xlsx::Styles: the workbook's own FORMAT code for that id when it defines
// one, else the built-in id table, else general). Then, in this order:
//   1. a format whose first section holds an elapsed-time bracket ([h], [mm],
//      [ss], ...; also built-in id 46 when the workbook does not redefine it)
//      gives a duration of that many days;
//   2. kind date: the serial in the workbook's date system (DATEMODE; the 1900
//      system counts the day that never existed, 1900-02-29, as serial 60) gives
//      a date when it falls exactly on midnight, else a date-time;
//   3. kind datetime: a date-time (at midnight too);
//   4. kind time and 0 <= serial < 1: a time of day;
//   5. anything else, and a serial that is not finite or lands outside the years
//      1..9999: a number — an integer when it is integral and below 2^53 in
//      magnitude (-0 gives 0), else the double.
// Texts stay texts whatever their format; booleans are booleans; error cells
// give their error text ("#DIV/0!"), never a number.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xls/biff_workbook.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "morva/core/formats/sheets/zone_lookup.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::xls {

// One cell value as the legacy reader gives it.
using XlsValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, base::Date,
                              base::DateTime, base::Time, base::Duration>;

// The elapsed-time test of rule 1 above, on a format code.
bool is_elapsed_format(std::string_view code);
// Rule 1 on a style of `styles`: its own code when it has one, else built-in id 46.
bool is_elapsed_style(const xlsx::Styles& styles, std::int64_t style);

// Rules 1 to 5 on a stored number whose format has kind `kind` (`elapsed`
// for rule 1). The new package written for a legacy workbook keeps each
// cell's stored number and format, so its validation types the copy's numbers
// with this same function and compares like with like.
XlsValue typed_number(double number, xlsx::FormatKind kind, bool elapsed, bool date1904);

class LegacyWorkbook;

// One sheet of a legacy workbook, loaded. It converts values through its
// workbook, so it must not outlive the LegacyWorkbook that made it (nor see
// that workbook moved).
class LegacySheet {
 public:
  // Zero-based (row, column) of the first and last cell of the used range;
  // nullopt when the sheet has no cells.
  std::optional<std::pair<std::int64_t, std::int64_t>> first_cell() const;
  std::optional<std::pair<std::int64_t, std::int64_t>> last_cell() const;
  // Zero-based merged ranges in the workbook's order.
  const std::vector<xls::BiffRange>& merged() const { return sheet_.merged(); }
  // The stored cells, row-major; value() gives each one's typed value.
  const std::vector<xls::BiffCell>& cells() const { return sheet_.cells(); }
  XlsValue value(const xls::BiffCell& cell) const;

 private:
  friend class LegacyWorkbook;
  LegacySheet(const LegacyWorkbook& wb, xls::BiffSheet sheet)
      : wb_(&wb), sheet_(std::move(sheet)) {}
  const LegacyWorkbook* wb_;
  xls::BiffSheet sheet_;
};

// The legacy workbook reader as the passes, the inventory, preview and find
// use it. Immutable once opened; sheet() may be called from several threads.
class LegacyWorkbook {
 public:
  // A compound file's bytes (see xls::BiffWorkbook::open for the errors).
  static LegacyWorkbook open(std::span<const std::uint8_t> file_bytes,
                             std::optional<std::string_view> password = std::nullopt);
  explicit LegacyWorkbook(xls::BiffWorkbook biff);

  std::size_t sheet_count() const { return biff_.sheets().size(); }
  // The sheet's name (user text) and visibility ("visible", "hidden", "veryHidden");
  // INTERNAL "no_such_sheet" past the end.
  const std::string& sheet_name(std::size_t index) const;
  std::string_view sheet_state(std::size_t index) const;
  // The sheet at a zero-based position, loaded anew; INTERNAL "no_such_sheet" past the end.
  LegacySheet sheet(std::size_t index) const;
  bool date1904() const { return biff_.date1904(); }
  const xls::BiffWorkbook& biff() const { return biff_; }
  // The number formats of the cell formats, as a package's styles: style
  // index = XF index, with the workbook's own format codes.
  const xlsx::Styles& styles() const { return styles_; }

 private:
  friend class LegacySheet;
  XlsValue number_value(double number, std::uint16_t xf) const;

  xls::BiffWorkbook biff_;
  xlsx::Styles styles_;
  std::vector<bool> elapsed_;  // by XF index
};

// The per-sheet context of both passes. `labels` and `name` are user data and
// never printed.
struct XlsSheet {
  std::string sheet_id;    // "s1", "s2", ...
  std::int64_t index = 0;  // 1-based position in the workbook
  std::string state = "visible";
  std::shared_ptr<const ZoneLookup> zones;  // null when no target touches the sheet
  std::int64_t header_row = 0;
  std::map<std::int64_t, std::string> labels;  // by 1-based column
  std::string name;
};
// "XlsSheet(sheet_id=s1, index=1, state=visible, zones=<set>, header_row=0)".
std::string to_string(const XlsSheet& sheet);
std::ostream& operator<<(std::ostream& os, const XlsSheet& sheet);

// One non-empty cell, 1-based, with what the workbook stores for it: its cell
// format and, for a number, the stored number itself (the typed value may be
// a date or time worked out of it).
struct XlsCell {
  std::int64_t row = 0;
  std::int64_t col = 0;
  XlsValue value;
  std::uint16_t xf = 0;
  xls::BiffCellType type = xls::BiffCellType::NUMBER;
  double number = 0.0;
};

// The non-empty cells of one sheet, top to bottom and left to right (empty
// texts are skipped; 0, false and texts of spaces are not). Every CHECK_EVERY-th
// cell, before it is handed out, `cancel->check()` runs when a token is given.
// The sheet is loaded when the sequence is made; `wb` must outlive it.
base::Pull<XlsCell> iter_xls_cells(const LegacyWorkbook& wb, const XlsSheet& sheet,
                                   CancelToken* cancel);

// A cell value as a Value: a text that is empty once stripped of white space
// (str.isspace) gives the empty value; otherwise booleans, date-times (DATE
// kind at exactly midnight), dates, times and numbers keep their type with the
// matching kind, and anything else (texts, durations) becomes UNKNOWN_TEXT of
// its text form.
Value as_value(const XlsValue& value);

// The value of a zone cell: as as_value, except that a number shown as
// elapsed time is the number it stores. Faked and restored as a number, it
// keeps its elapsed format in the copy and comes back as the number it was,
// where its text form would come back as a text.
Value zone_value(const XlsCell& cell);

// The text form of a value that is not a number, date or boolean: the text
// itself, str() of a duration.
std::string text_form(const XlsValue& value);

// The LocatedValue of one cell of sheet `s` that belongs to target `tid`.
LocatedValue located(const XlsSheet& s, const std::string& tid, std::int64_t row, std::int64_t col,
                     Value value);

// The collect pass over an .xls: every non-empty cell inside a zone, sheet after sheet in
// the list's order. Sheets without zones (or with an empty lookup) are not
// loaded at all. Failures of the reader and cancellation pass unchanged.
// `wb` and `sheets` must outlive the sequence.
base::Pull<LocatedValue> iter_xls_values(const LegacyWorkbook& wb,
                                         const std::vector<XlsSheet>& sheets, CancelToken* cancel);

}  // namespace morva::core::formats::sheets::xls
