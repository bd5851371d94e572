// The package part scan: for every part of a workbook package outside its
// grid sheets that has a residual code, the items it holds and, given the
// originals, how many of its texts mention one; plus the mentions of the
// hyperlink targets in the worksheets' relationships. Stage: reader — the
// tallies become findings (findings.hpp).
//
// Returns counts only. Runs on the caller's thread, keeps no state, catches
// nothing: the package reader's errors reach the caller unchanged and no
// partial result is returned. Every part it opens is closed before it moves
// on, also when reading fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

// The largest part whose items are counted by reading it; a larger one counts
// as one item, unread.
inline constexpr std::uint64_t MAX_COUNTED_PART = 67'108'864;

// Residual items and mentions of one code.
struct Tally {
  std::int64_t count = 0;
  std::int64_t mentions = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

std::ostream& operator<<(std::ostream& os, const Tally& tally);

// By residual code. A code is present as soon as one part of its kind was
// visited; "hyperlinks" only when a worksheet relationship part held a
// hyperlink target while originals were given.
using Tallies = std::map<std::string, Tally, std::less<>>;

// `worksheet_parts`: the part names the worksheet scan reads (skipped here).
// `matcher`: the originals, or null; with none (or an empty one) no part is
// read for mentions. `text_chunk` is the read size of the mention pass.
Tallies scan_parts(const OoxmlPackage& pkg,
                   const std::set<std::string, std::less<>>& worksheet_parts,
                   const replace::LeakMatcher* matcher, std::size_t text_chunk = TEXT_CHUNK);

// The residual items of one part of the given code.
std::int64_t part_items(const OoxmlPackage& pkg, std::string_view name, std::string_view code);

}  // namespace morva::core::formats::sheets::xlsx
