// A filter over a set of numbers that tells for sure when a number is not
// in it: about ten bits per number, four of them set in one 64-bit word the
// number's hash picks. A fake is nearly never among the numbers of a file,
// so most questions end at one word instead of a search of millions of
// numbers; a "maybe" is then settled by the search. -0.0 and 0.0 are one
// number, as they compare equal; a NaN may answer either way. The words are
// derived from the numbers, so they are overwritten when let go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "morva/base/number_hash.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::replace {

class NumberFilter {
 public:
  NumberFilter() = default;

  explicit NumberFilter(const std::vector<double>& numbers)
      : words_(std::max<std::size_t>(1, numbers.size() * kBitsPerNumber / 64), 0) {
    for (const double x : numbers) {
      const std::uint64_t h = base::number_hash(x);
      words_[word_of(h)] |= bits_of(h);
    }
  }

  bool may_contain(double x) const {
    if (words_.empty()) return true;
    const std::uint64_t h = base::number_hash(x);
    const std::uint64_t bits = bits_of(h);
    return (words_[word_of(h)] & bits) == bits;
  }

  // No filter made, or wiped: every number may be in the set.
  bool empty() const { return words_.empty(); }
  void wipe() { base::cleanse_capacity(words_); }

 private:
  static constexpr std::size_t kBitsPerNumber = 10;

  // The word: the hash's high half scaled to the number of words.
  std::size_t word_of(std::uint64_t h) const {
    return static_cast<std::size_t>(((h >> 32) * words_.size()) >> 32);
  }

  // Four bits of the word, from four six-bit pieces of the hash's low half.
  static std::uint64_t bits_of(std::uint64_t h) {
    return (std::uint64_t{1} << (h & 63)) | (std::uint64_t{1} << ((h >> 6) & 63)) |
           (std::uint64_t{1} << ((h >> 12) & 63)) | (std::uint64_t{1} << ((h >> 18) & 63));
  }

  std::vector<std::uint64_t, base::SecureAllocator<std::uint64_t>> words_;
};

}  // namespace morva::core::replace
