// The cell digest: what a worksheet's cells hold, summed without keeping
// them, so two passes can prove they saw the same cells.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/cells/blake2b_four.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"

namespace morva::core::formats::sheets::xlsx {

// An order-independent digest of cells: the sum modulo 2^128 of the unkeyed
// BLAKE2b-128 of attrs + 0x00 + body of each cell. Partial digests combine by
// merge(total). Cells of one block or less wait, at most four at a time, to
// be hashed side by side: it holds the bytes of at most three cells not yet
// hashed, overwritten once they are and when it goes.
class CellDigest {
 public:
  using Total = unsigned __int128;

  explicit CellDigest(Total total = 0) : total_(total) {}
  ~CellDigest();
  CellDigest(const CellDigest&) = default;
  CellDigest& operator=(const CellDigest&) = default;

  void add(const CellToken& token);
  void merge(Total other) { total_ += other; }
  // With the cells still waiting.
  Total total() const;
  // The total as 16 bytes, most significant first.
  std::string digest() const;
  // The inverse of digest(); INTERNAL "bad_digest_size" unless 16 bytes.
  static Total total_from_bytes(std::string_view bytes);

 private:
  // The sum of the waiting cells' digests.
  Total waiting_total() const;

  Total total_;
  std::array<Blake2bBlock, 4> waiting_{};
  std::array<std::size_t, 4> waiting_sizes_{};
  std::size_t waiting_count_ = 0;
};

}  // namespace morva::core::formats::sheets::xlsx
