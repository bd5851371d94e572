// A filter over a set of 64-bit hashes that tells for sure when a hash is
// not among them: about ten bits per hash it was sized for, four of them
// set in one 64-bit word the hash picks. A question about a value outside a
// big table then mostly ends at one word in cache instead of a search of the
// table; a "maybe" is settled by the search. The hashes must spread their
// bits (see number_hash.hpp). The words are derived from the values, so
// they are overwritten when let go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "morva/base/secure.hpp"

namespace morva::base {

class HashFilter {
 public:
  // No filter: every hash may be in the set.
  HashFilter() = default;
  // Room for about `count` hashes, none added yet.
  explicit HashFilter(std::size_t count)
      : words_(std::max<std::size_t>(1, count * kBitsPerHash / 64), 0) {}

  // Without a filter (default-made, wiped or moved from) nothing is kept:
  // every hash may be in the set anyway.
  void add(std::uint64_t h) {
    if (!words_.empty()) words_[word_of(h)] |= bits_of(h);
  }

  bool may_contain(std::uint64_t h) const {
    if (words_.empty()) return true;
    const std::uint64_t bits = bits_of(h);
    return (words_[word_of(h)] & bits) == bits;
  }

  bool empty() const { return words_.empty(); }
  // Back to no filter.
  void wipe() { cleanse_capacity(words_); }

 private:
  static constexpr std::size_t kBitsPerHash = 10;

  // The word: the hash's high half scaled to the number of words.
  std::size_t word_of(std::uint64_t h) const {
    return static_cast<std::size_t>(((h >> 32) * words_.size()) >> 32);
  }

  // Four bits of the word, from four six-bit pieces of the hash's low half.
  static std::uint64_t bits_of(std::uint64_t h) {
    return (std::uint64_t{1} << (h & 63)) | (std::uint64_t{1} << ((h >> 6) & 63)) |
           (std::uint64_t{1} << ((h >> 12) & 63)) | (std::uint64_t{1} << ((h >> 18) & 63));
  }

  // Freed through the secure allocator, which overwrites them.
  std::vector<std::uint64_t, SecureAllocator<std::uint64_t>> words_;
};

}  // namespace morva::base
