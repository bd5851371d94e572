// The cell digest of a worksheet taken beside its rewrite: each segment's
// untouched cells (outside every zone, holding no formula) hashed on a
// helper thread from a copy of the segment, while the rewrite goes on with
// the next. The digest is the one the rewrite's own cells would have given.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets::xlsx {

class DigestBeside {
 public:
  // `zones` (none: every cell is outside) must outlive the digest; at most
  // `helpers` segments are hashed at once.
  DigestBeside(const SheetZones* zones, std::size_t helpers);
  // Waits for the helpers still at work.
  ~DigestBeside();
  DigestBeside(const DigestBeside&) = delete;
  DigestBeside& operator=(const DigestBeside&) = delete;

  // The next segment of the sheet data, whose cells start from `start`.
  void add(std::string_view segment, const Cursor& start);
  // The digest of every segment added; raises what a helper raised.
  CellDigest::Total total();

 private:
  void land_oldest();

  const SheetZones* zones_;
  std::size_t helpers_;
  std::deque<std::future<CellDigest::Total>> flying_;
  CellDigest::Total total_ = 0;
};

}  // namespace morva::core::formats::sheets::xlsx
