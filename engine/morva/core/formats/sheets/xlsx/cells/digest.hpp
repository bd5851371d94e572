// The cell digest: what a worksheet's cells hold, summed without keeping
// them, so two passes can prove they saw the same cells.
#pragma once

#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"

namespace morva::core::formats::sheets::xlsx {

// An order-independent digest of cells: the sum modulo 2^128 of the unkeyed
// BLAKE2b-128 of attrs + 0x00 + body of each cell. Partial digests combine by
// merge(total). Holds no cell bytes.
class CellDigest {
 public:
  using Total = unsigned __int128;

  explicit CellDigest(Total total = 0) : total_(total) {}
  void add(const CellToken& token);
  void merge(Total other) { total_ += other; }
  Total total() const { return total_; }
  // The total as 16 bytes, most significant first.
  std::string digest() const;
  // The inverse of digest(); INTERNAL "bad_digest_size" unless 16 bytes.
  static Total total_from_bytes(std::string_view bytes);

 private:
  Total total_;
};

}  // namespace morva::core::formats::sheets::xlsx
