// Zone profiles against an open spreadsheet: a profile's zones, described by
// structure (a sheet and its header texts, a table and its column names, all
// of a sheet below its header row, an A1 range), resolved into targets of
// this file; and the other way, the column analysis's suggestions written as
// profile zones. Adapter stage, for the apply-profile operation.
//
// Cell values play no part: names and headers are matched exactly first,
// then normalised (white space runs as one blank, trimmed, case-folded).
// What a file lacks becomes an Unmatched record (zone id, reason code, count)
// and the rest of the zone, and every other zone, still resolves.
//
// Header detection is the column analysis's: it reaches this module as a
// HeaderReader, so that the module depends on no detector.
//
// No state, no lock; runs on the caller's thread (the file API holds the
// open file's lock around it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/model.hpp"
#include "morva/core/profile.hpp"

namespace morva::core::formats::sheets {

// Column (1-based) -> the text of its cell, as stored (untrimmed).
using HeaderLabels = std::map<std::int64_t, std::string>;

struct HeaderReader {
  // The detected header row of a sheet (0: none) and its labels (text cells
  // only; empty when the row is 0).
  std::function<std::pair<std::int64_t, HeaderLabels>(SheetsFile&, const SheetInfo&)> sheet_headers;
  // The text cells of one chosen row.
  std::function<HeaderLabels(SheetsFile&, const SheetInfo&, std::int64_t)> read_row;
};

// Unmatched reasons.
namespace unmatched {
inline constexpr const char* OTHER_FAMILY = "other_family";
inline constexpr const char* TABLE_NOT_FOUND = "table_not_found";
inline constexpr const char* COLUMN_NOT_FOUND = "column_not_found";
inline constexpr const char* SHEET_NOT_FOUND = "sheet_not_found";
inline constexpr const char* SHEET_EMPTY = "sheet_empty";
inline constexpr const char* BAD_RANGE = "bad_range";
inline constexpr const char* HEADER_NOT_FOUND = "header_not_found";
inline constexpr const char* NOTHING_SELECTED = "nothing_selected";
}  // namespace unmatched

struct ResolvedZones {
  std::vector<Target> targets;       // one per zone that found something, zone order
  std::vector<Unmatched> unmatched;  // at most one per zone, zone order
};

// Every zone of family "sheets" is resolved; a zone partly found gives a
// target and an Unmatched. A "range" zone is clipped to the worksheet limits;
// one whose reference does not read as one cell or two joined by ":", names
// row or column 0, or lies wholly beyond the limits is "bad_range". Errors of
// the inventory, of the header reader and of the target's own checks
// (INVALID_PLAN "bad_target_id") end the call.
ResolvedZones targets_from_zones(SheetsFile& sf, const std::vector<ZoneSpec>& zones,
                                 const HeaderReader& headers);

// The sheet called `name` (exactly, else normalised; first in workbook
// order), or nullptr.
const SheetInfo* find_sheet(SheetsFile& sf, const std::string& name);

// One zone per suggestion whose locator is a cell range: by the text of its
// column's header cell when the sheet has a header row and that cell holds
// text, else by its A1 range ("B1:B40", both ends always). Headers are
// detected once per sheet per call. A suggestion without exactly one
// locator, or on a sheet the inventory lacks, is INTERNAL
// ("bad_suggestion", "unknown_sheet").
std::vector<ZoneSpec> zones_from_suggestions(SheetsFile& sf,
                                             const std::vector<Suggestion>& suggestions,
                                             const HeaderReader& headers);

// "C2" for row 2, column 3.
std::string a1(std::int64_t row, std::int64_t col);

}  // namespace morva::core::formats::sheets
