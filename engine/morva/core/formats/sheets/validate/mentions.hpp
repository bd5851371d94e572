// The mentions of originals in the package parts that are neither worksheets
// nor the shared-string table: which parts name an original, under which
// residual code, with the texts that do (user data, held in memory only and
// cleansed when the entry is judged).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets {

struct Mention {
  std::string code;                // the part's residual code
  std::vector<std::string> texts;  // its texts that hold an original, in reading order
};

// Part name -> its mention, for every other part (not a folder entry, not in
// `skip`) whose residual code is not binary and whose name ends in ".xml",
// ".rels" or ".vml" (a worksheet's relationships count under "hyperlinks").
// Nothing when the matcher holds no original.
std::map<std::string, Mention> collect_mentions(const xlsx::OoxmlPackage& pkg,
                                                const std::set<std::string, std::less<>>& skip,
                                                const replace::LeakMatcher& matcher);

// Cleanses a mention's texts.
void wipe(Mention& mention);

}  // namespace morva::core::formats::sheets
