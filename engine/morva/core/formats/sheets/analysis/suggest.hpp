// The column analysis and the zone suggestions drawn from it. When a
// spreadsheet is opened the engine describes every column of every worksheet
// from the top of the sheet only: its header row, where its data start and
// end, what kind of values it holds and how sensitive they are (the column
// profiler's verdict on at most SAMPLE_SIZE data rows). Every column of
// medium or high sensitivity becomes a suggestion: a ready-made target over
// its data range, amount columns of one sheet sharing one scale group so that
// the relations between a sheet's amounts survive the scaling. Stage:
// adapter.
//
// Hidden worksheets are analysed like visible ones; chart, dialog and macro
// sheets never. Nothing is kept here: the adapter keeps the analysis on the
// open file. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/analysis/column_analysis.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/open_file.hpp"

namespace morva::core::formats::sheets {

// The scale-group option of a suggested amount column: "money_" + sheet id.
inline constexpr std::string_view SCALE_GROUP = "scale_group";
inline constexpr std::string_view MONEY_GROUP_PREFIX = "money_";

// A text column whose sampled texts name people of a person-name column of
// the file (in at least this many cells and this share of its texts) is
// suggested too, with this reason.
inline constexpr std::size_t MENTION_MIN_CELLS = 2;
inline constexpr double MENTION_MIN_SHARE = 0.05;
inline constexpr std::string_view MENTIONS_PEOPLE = "values:mentions_people";

// The analyses of one sheet from its sample rows: the header row is
// `header_row` when given (0 included), else find_header_row's; labels are
// the text forms of the header row's values (any kind but EMPTY), else the
// column's letters; at most SAMPLE_SIZE data rows below the header row; a
// column without a non-empty value in them gives no analysis. `last_row` is
// the sheet's extent from the inventory.
std::vector<ColumnAnalysis> analyze_rows(const std::string& sheet_id, RowSample rows,
                                         std::int64_t last_row,
                                         std::optional<std::string_view> decimal = std::nullopt,
                                         std::optional<std::int64_t> header_row = std::nullopt);

// Every worksheet of the file, in inventory order, columns ascending; a text
// column that names the people of a person-name column of the file (any
// sheet) is raised to medium with the reason MENTIONS_PEOPLE. At
// most HEADER_SCAN_ROWS + SAMPLE_SIZE rows are read per sheet (a workbook
// sheet with a table: its top row + SAMPLE_SIZE). Delimited text without a
// dialect is INTERNAL with where "suggest_csv"; the readers' errors end the
// whole analysis.
std::vector<ColumnAnalysis> analyze_file(SheetsFile& sf);

// One suggestion per analysis of medium or high sensitivity, in order, with
// targets "z1", "z2", ... over one cell range each.
std::vector<Suggestion> suggestions(const std::vector<ColumnAnalysis>& analyses);

// The target options of a suggested column: the scale group for an amount
// (NUMBER or CURRENCY) whose header named money, else none.
nlohmann::ordered_json suggestion_options(const ColumnAnalysis& analysis);

}  // namespace morva::core::formats::sheets
