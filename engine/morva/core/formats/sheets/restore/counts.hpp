// The reverse map and the records of a restore, as this package names them.
// The package's namespace is also called "restore", so inside the
// spreadsheet family "restore::RestoreCounts" must find the same types
// whichever of the two namespaces a lookup reaches first.
#pragma once

#include "morva/core/restore/mapping/reverse_map.hpp"

namespace morva::core::formats::sheets::restore {

using core::restore::RestoreCounts;
using core::restore::RestoreIssue;
using core::restore::ReverseMap;

}  // namespace morva::core::formats::sheets::restore
