// Findings: the last step of the residual scan. Merges the package tallies,
// the worksheet scans and the caller's own counts into one Finding per
// residual code that has anything to report, in ORDER, each marked cleanable,
// recommended and always. Stage: adapter.
//
// Pure: reads only its arguments and changes none of them.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/part_scan.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"

namespace morva::core::formats::sheets::xlsx {

// The counts a caller measures itself, passed by name.
struct CallerCounts {
  // Sheets + defined names + tables (0 when none of them mentions an
  // original).
  std::int64_t names = 0;
  // Mentions among names that the tallies do not cover.
  std::int64_t names_mentions = 0;
  // Sheets whose state is not "visible".
  std::int64_t hidden_sheets = 0;
  // Sensitive columns that no zone covers.
  std::int64_t outside = 0;
};

// `sheets` in ascending order of part name: example cells are taken in that
// order. A tally whose code is not a residual code is ignored.
std::vector<Finding> findings(const Tallies& tallies, const std::vector<SheetScan>& sheets,
                              const CallerCounts& counts);

}  // namespace morva::core::formats::sheets::xlsx
