// What of the zones' data can survive outside the cells, for one input: the
// residual scan's findings (codes and counts, never content), with the
// counts only the adapter knows (hidden sheets, sensitive columns no zone
// covers, names that mention an original). Stage: adapter.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"

namespace morva::core::formats::sheets {

// The suggested columns of the file's analysis whose first data cell no
// target covers (a sheet without lookup counts all its suggested columns).
std::int64_t outside_zones(const SheetsAdapter& adapter, SheetsFile& sf,
                           const std::vector<Target>& targets);

}  // namespace morva::core::formats::sheets
