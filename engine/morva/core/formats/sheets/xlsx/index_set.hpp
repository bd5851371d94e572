// The shared-string indexes that the cells of a pass refer to: on a big sheet
// millions of references to millions of strings. An index below BIT_LIMIT is
// one bit of a table grown to the largest such index met, so a set takes an
// eighth of a byte per string of the table, whatever the count of
// references; any other index (only a damaged or hostile cell holds one) is
// kept in an ordered set beside it, so that the set is exact for every index.
//
// Thread safety: the const members may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

namespace morva::core::formats::sheets::xlsx {

class IndexSet {
 public:
  // Bits are kept for indexes below this (8 MiB of them at most).
  static constexpr std::int64_t BIT_LIMIT = std::int64_t{1} << 26;

  IndexSet() = default;
  IndexSet(std::initializer_list<std::int64_t> indexes);
  // The set that words() and beyond() describe, as a message carries them:
  // bit i of word i / 64, and the indexes outside the bits in any order.
  IndexSet(std::vector<std::uint64_t> words, std::set<std::int64_t> beyond);

  void insert(std::int64_t index);
  bool contains(std::int64_t index) const;
  // Adds every index of `other`.
  void merge(const IndexSet& other);
  bool empty() const;
  std::size_t size() const;

  // Calls each(index) for every index, ascending.
  template <typename Each>
  void each(Each&& each) const {
    auto high = beyond_.begin();
    for (; high != beyond_.end() && *high < 0; ++high) each(*high);
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        each(static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
      }
    }
    for (; high != beyond_.end(); ++high) each(*high);
  }

  const std::vector<std::uint64_t>& words() const { return words_; }
  // The indexes outside the bits, ascending.
  const std::set<std::int64_t>& beyond() const { return beyond_; }

  friend bool operator==(const IndexSet& a, const IndexSet& b);

 private:
  std::vector<std::uint64_t> words_;
  std::set<std::int64_t> beyond_;
};

}  // namespace morva::core::formats::sheets::xlsx
