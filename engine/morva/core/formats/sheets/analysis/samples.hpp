// The top of a sheet as rows of core values, and the header row found in
// them. The column analysis, the zone resolution and the zone profiles need
// to know which row of a sheet is its header row and what each column's
// header says; they read it from the first rows of the sheet through the
// lazy row readers here, one per kind of file, which stop reading as soon as
// their row limit is passed (the top 25 rows of a million-row sheet cost 25
// rows). Stage: adapter.
//
// Every cell converts through to_value (convert.hpp), the one conversion that
// the writers share, so analysis and export give every cell the same kind.
// Formula cells of a workbook package never enter a row: analysis sees stored
// values only. No cancel token is asked: the limits keep the work short.
//
// Header texts are user data: returned to the caller, never logged. Nothing
// is kept between calls; the readers share only the open file's readers and
// run on their caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/profiles.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets {

// Only rows 1..HEADER_SCAN_ROWS can be found as a header row.
inline constexpr std::int64_t HEADER_SCAN_ROWS = 20;
// Rows read past the scan rows so that a header near the bottom of them can
// be seen to be followed by data.
inline constexpr std::int64_t HEADER_READ_ROWS = HEADER_SCAN_ROWS + 5;

// One sheet row: 1-based column -> the cell's value (kept cells only).
using Row = std::map<std::int64_t, Value>;
// A sample: (1-based row number, row), in reading order, never an empty row.
using RowSample = base::Pull<std::pair<std::int64_t, Row>>;
// Gathered rows; a later pair with the same number replaces an earlier one.
using Rows = std::map<std::int64_t, Row>;

// A legacy reader's value as a plain cell value (the same alternatives).
CellValue cell_value_of(const xls::XlsValue& value);
// A core value's content as a plain cell value.
CellValue cell_value_of(const Raw& raw);

// The worksheet `part` of an .xlsx/.xlsm, up to row `limit`: cells converted
// by their number format and the workbook's date system, error cells as
// ERROR, formula cells left out (a row of formulas only is not yielded but
// still ends the sample when it lies past the limit). A cell whose stored
// text is empty stays as an EMPTY value. The cell reader's errors and the
// open file's ("file_closed") pass unchanged, at the request they meet.
RowSample rows_xlsx(SheetsFile& sf, std::string part, std::int64_t limit);
// The sheet at 1-based `index` of an .xls, at most `limit` rows counted from
// the first row of its used range (empty rows count); row and column numbers
// are the sheet's own. Empty texts are left out. The sheet is loaded anew;
// the legacy reader's errors pass unchanged.
RowSample rows_legacy(SheetsFile& sf, std::int64_t index, std::int64_t limit);
// At most `limit` records of delimited text (blank ones count), every field
// that is not blank after trimming as an UNKNOWN_TEXT value of its text,
// unchanged. The reader's FILE_CORRUPT "bad_encoding"/"bad_csv" and a
// failure to open the file pass unchanged.
RowSample rows_csv(const std::filesystem::path& path, std::string_view encoding, bool bom,
                   char delimiter, std::int64_t limit);

// Gathers a sample.
Rows gather(RowSample sample);

// The header row of `rows`, 0 when none: the first row numbered at most
// HEADER_SCAN_ROWS that has at least 2 entries, at least half as many as the
// widest such row, only texts (an EMPTY value disqualifies it), and a row
// after it in `rows`; unless that row reads like the data below it
// (detect::header_is_data, judged against the rows up to HEADER_READ_ROWS,
// which every reader of the top of a sheet holds), in which case the sheet
// has none. `decimal`: the mark of numbers written as text, when known.
std::int64_t find_header_row(const Rows& rows,
                             std::optional<std::string_view> decimal = std::nullopt);

// The top row of the first table (inventory order) on the sheet, or nullopt
// when it has none or that table's range is empty. A range that is no A1
// reference is parse_ref's FILE_CORRUPT "bad_cell_ref".
std::optional<std::int64_t> table_header_row(SheetsFile& sf, std::string_view sheet_id);

// The sheet's header row (0: none) and the texts of its text cells: the row
// the plan in hand chose (SheetsFile::header_rows), else the first
// table's top row on a workbook sheet that has a table, else what
// find_header_row finds in the first HEADER_READ_ROWS rows (a table that
// starts lower raises the limit to its top row + 2). Delimited text without
// a dialect: INTERNAL with where "headers_csv".
std::pair<std::int64_t, HeaderLabels> sheet_headers(SheetsFile& sf, const SheetInfo& info);
// The texts of row `row` (1 or more) of the sheet; empty when the row holds
// none. Delimited text without a dialect: INTERNAL with where "row_csv".
HeaderLabels read_row(SheetsFile& sf, const SheetInfo& info, std::int64_t row);

// The two above as the zone profiles take them.
HeaderReader header_reader();

}  // namespace morva::core::formats::sheets
