// Formulas linked to zones: which formulas of a workbook the anonymisation
// may break, or may make show original data, for one set of zones. Column
// analysis stage; the check before an export calls it with the zones of the
// current plan and the file's formula index (formula_index.hpp).
//
// The copy keeps the formulas and the spreadsheet application recalculates
// them from the fakes, so four findings, in this order of rank:
//   inside  a formula inside a zone reads cells outside every zone: once
//           recalculated it shows original data (any kind, sums included);
//   lookup  a lookup whose key columns (the first column of each range it
//           reads, unless known to hold numbers or dates) lie some inside the
//           zones and some outside: equal originals then no longer match;
//   text    a formula that works on text reads zone cells;
//   match   a formula that compares with fixed text reads zone cells.
// Sums and other arithmetic reading zones are not reported: amounts keep
// their ratios. One finding per sheet, column and kind: the runs of that
// column and kind merge into it.
//
// Coordinates, zone tags, function names and counts only; pure, nothing kept
// between calls, milliseconds per call (runs times references times zone
// rectangles, never the number of formula cells).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/analysis/formulas.hpp"

namespace morva::core::formats::sheets::formulas {

// One zone as the comparison sees it: the caller's tag and its rectangles.
struct Zone {
  std::string tag;
  std::vector<Rect> rects;
};

enum class FindingKind { INSIDE, LOOKUP, TEXT, MATCH };
std::string_view to_string(FindingKind kind);  // "inside", "lookup", "text", "match"
std::ostream& operator<<(std::ostream& os, FindingKind kind);

using SheetColumn = std::pair<std::string, std::int64_t>;  // (sheet id, column)

// A finding of the formula check. Not the residual scan's Finding: this one
// names formula cells and the zones and columns they touch.
struct Finding {
  FindingKind kind = FindingKind::INSIDE;
  std::string sheet;
  std::int64_t col = 0;
  std::int64_t row1 = 0;
  std::int64_t row2 = 0;               // rows between merged runs lie inside the span
  std::int64_t cells = 0;              // formula cells of the merged runs
  std::vector<std::string> zones;      // tags, once each, in order of first addition
  std::vector<std::string> functions;  // listed functions of the merged runs
  std::vector<SheetColumn> partners;   // at most the call's partner limit
  friend bool operator==(const Finding&, const Finding&) = default;
};

std::ostream& operator<<(std::ostream& os, const Finding& finding);

inline constexpr std::size_t PARTNER_LIMIT = 3;

// Whether the first column of `r`, over its rows, overlaps a rectangle of
// `zones`.
bool key_zoned(const Rect& r, const std::vector<Rect>& zones);

// The findings sorted by kind rank, sheet id as text ("s10" before "s2"),
// then column. `numeric`: the columns known to hold numbers, amounts,
// percentages, dates or times, which are never lookup keys.
std::vector<Finding> linked(const FormulaIndex& idx, const std::vector<Zone>& zones,
                            const std::set<SheetColumn>& numeric = {},
                            std::size_t partner_limit = PARTNER_LIMIT);

}  // namespace morva::core::formats::sheets::formulas
