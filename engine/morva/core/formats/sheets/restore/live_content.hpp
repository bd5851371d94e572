// What in a workbook that comes back from an AI service would run or reach
// outside the machine once it is opened: macro code, links to other files,
// data connections and queries, embedded and ActiveX objects, and formulas
// that fetch from the network or talk to other programs (WEBSERVICE, IMAGE,
// HYPERLINK to anything but a place in the workbook, RTD, DDE, CALL and the
// cube functions). Stage: restore.
//
// The restore puts the real values into such a file; asking the spreadsheet
// program to recalculate everything and refresh its pivot caches on open
// would then run that content against the real values. So, when anything is
// found, the restore forces neither and reports what it found. Removing it is
// the user's choice.
//
// Parts are classed by the residual scan's part codes; formulas are read from
// every worksheet's formula elements and from the workbook's defined names.
// Only kinds, counts, sheet titles and cell references leave the scan, never a
// formula's text. Runs on the caller's thread and keeps no state; the test of
// one cell may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"

namespace morva::core {
class CancelToken;
}

namespace morva::core::formats::sheets::restore {

// The kind of a finding that is a formula (the others are residual codes:
// vba_code, external_links, connections, data_model, embedded_objects).
inline constexpr std::string_view OUTSIDE_FORMULA = "outside_formula";
// The most cell references one finding keeps.
inline constexpr std::size_t LIVE_REFS = 6;

struct LiveFinding {
  std::string kind;
  std::string sheet;  // the sheet's title for formulas; empty otherwise
  std::int64_t count = 0;
  std::vector<std::string> cells;  // A1 references of the first formulas
  friend bool operator==(const LiveFinding&, const LiveFinding&) = default;
};

// Whether a formula's text (decoded, with or without "=") calls something
// that reaches outside the workbook. Text inside string literals is never
// taken for a call.
bool reaches_outside(std::string_view formula);

// Whether a worksheet cell's body holds a formula that reaches outside, as
// scan_live_content judges each formula cell.
bool cell_reaches_outside(std::string_view body);

// The findings of the parts and the defined names alone: the first two
// groups of scan_live_content, without reading any worksheet.
std::vector<LiveFinding> scan_live_parts(const xlsx::OoxmlPackage& pkg,
                                         const xlsx::WorkbookStructure& structure);

// The findings of a package, parts first (by kind, in the residual codes'
// order), then the defined names (empty sheet), then the worksheets in
// workbook order. `titles` maps a worksheet part to the title issues give it.
// Errors of the package reader and the tokenizer (cancellation included)
// pass unchanged.
std::vector<LiveFinding> scan_live_content(const xlsx::OoxmlPackage& pkg,
                                           const xlsx::WorkbookStructure& structure,
                                           const std::map<std::string, std::string>& titles,
                                           CancelToken* cancel = nullptr);

}  // namespace morva::core::formats::sheets::restore
