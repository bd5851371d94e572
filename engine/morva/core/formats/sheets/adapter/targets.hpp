// From a plan's targets to what the passes of the three kinds of file read:
// the per-sheet zone lookups, the header rows of the worksheets the targets
// touch, and the per-sheet records of the workbook, legacy workbook and
// delimited-text readers and writers. The collect pass, the rewrite pass, the residual scan and
// the validation all build their input here from the same targets, so every
// pass sees exactly the same cells of every zone. Also the targets that
// cover a whole file and the report's text of where a target lies. Stage:
// adapter.
//
// Header texts and sheet names are user data: kept in memory, never logged.
// Nothing is kept between calls; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/profiles.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets {

// Sheet id -> (header row, 0 for none; column -> header text).
using Headers = std::map<std::string, std::pair<std::int64_t, HeaderLabels>>;

// The targets resolved on one file.
struct Resolved {
  std::map<std::string, SheetZones> zones;  // by sheet id, the sheets the targets touch
  Headers headers;                          // the worksheets among them
};

// The sheet ids the targets' locators name (a table's sheet for table
// columns; a table the inventory lacks adds nothing).
std::set<std::string> target_sheets(SheetsFile& sf, const std::vector<Target>& targets);
// Header rows of the touched worksheets (other sheets get none), then the
// zone lookups; resolve()'s INVALID_PLAN errors pass unchanged.
Resolved resolve_targets(SheetsFile& sf, const std::vector<Target>& targets);
// A sheet's header row and labels; (0, none) for a sheet without entry.
std::pair<std::int64_t, HeaderLabels> header_of(const Headers& headers,
                                                const std::string& sheet_id);
// Sheet id -> new name, re-keyed by the sheet's current name; empty for
// delimited text and without renames. Ids the file lacks and empty names are
// dropped.
std::map<std::string, std::string> renames_by_name(SheetsFile& sf, const NameMap* renames);

// One context per worksheet, macro sheet and dialog sheet, workbook order.
std::vector<xlsx::SheetContext> xlsx_contexts(SheetsFile& sf, const Resolved& resolved);
// One record per sheet of an .xls, whatever its kind, workbook order.
std::vector<xls::XlsSheet> xls_sheets(SheetsFile& sf, const Resolved& resolved);
// The dialect and the one sheet of delimited text; INTERNAL
// "no_csv_dialect" when the inventory has no dialect or no sheet.
std::pair<csv::CsvDialect, csv::CsvSheet> csv_sheet(SheetsFile& sf, const Resolved& resolved);

// "w1", "w2", ...: one target per worksheet with rows, over its whole used
// extent (header rows included), workbook order.
std::vector<Target> whole_targets(SheetsFile& sf);

}  // namespace morva::core::formats::sheets
