// Where each key of a rewrite task's decision table sits in it, found by
// open addressing over the table's own rows. A pool process of a big sheet
// holds a table of hundreds of thousands of keys; a map of nodes would add
// about a hundred bytes to each, this index eight or so.
#pragma once

#include <cstdint>
#include <vector>

#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"

namespace morva::core::formats::sheets::xlsx {

class DecisionIndex {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // Indexes `table`, which must outlive this index and stay unchanged. Of
  // equal keys the first counts. A table of NONE keys or more is INTERNAL
  // "bad_message" (no message can carry one).
  explicit DecisionIndex(const DecisionTable& table);

  // The key's place in the table, or NONE.
  std::uint32_t find(const CacheKeyRef& key) const;

 private:
  std::size_t home(const CacheKeyRef& key) const noexcept;

  const DecisionTable& table_;
  int bits_ = 0;
  std::vector<std::uint32_t> slots_;  // NONE, or a place in the table
};

}  // namespace morva::core::formats::sheets::xlsx
