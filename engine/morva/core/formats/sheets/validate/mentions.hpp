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
#include "morva/core/io/source.hpp"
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

// The residual code of the mentions in a member that no relationship reaches.
inline constexpr std::string_view UNREACHED_MEMBER = "unreached_member";
// Read size, and the longest run without a cut that is carried over, when a
// member that no relationship reaches is searched.
inline constexpr std::size_t PLAIN_CHUNK = 1'048'576;
inline constexpr std::size_t PLAIN_RUN = 65'536;

// Part name -> its mention, for every member in `names` (those no
// relationship reaches), under the residual code of its name when it has one
// (xlsx::part_code), else UNREACHED_MEMBER: never parsed, their bytes are
// searched as plain text. The bytes are cut into texts at markup and quote characters and at
// controls (anything but tab, line feed and carriage return); a run longer
// than PLAIN_RUN without a cut is searched and carried on by an overlap that
// the longest original cannot straddle unseen. Each text has its character
// references resolved and invalid UTF-8 replaced before it is searched.
// Nothing when the matcher holds no original.
std::map<std::string, Mention> collect_plain_mentions(const xlsx::OoxmlPackage& pkg,
                                                      const std::vector<std::string>& names,
                                                      const replace::LeakMatcher& matcher);
// The texts of `src` that hold an original, searched as above, in `chunk`
// reads (tests use small ones).
std::vector<std::string> plain_mentions(io::ByteSource& src, const replace::LeakMatcher& matcher,
                                        std::size_t chunk = PLAIN_CHUNK);

// Cleanses a mention's texts.
void wipe(Mention& mention);

}  // namespace morva::core::formats::sheets
