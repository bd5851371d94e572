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
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/number_hash.hpp"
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

// The hash of a text for a filter: the standard one, its bits spread.
inline std::uint64_t text_hash(std::string_view text) {
  return spread_bits(std::hash<std::string_view>{}(text));
}

// A HashFilter kept in step with a table that grows: made again for twice
// the elements whenever the table outgrows it, so each element is hashed
// about three times in all. Moving it leaves no filter behind.
class GrowingFilter {
 public:
  GrowingFilter() = default;
  GrowingFilter(GrowingFilter&& other) noexcept
      : filter_(std::move(other.filter_)), sized_for_(std::exchange(other.sized_for_, 0)) {
    other.filter_.wipe();
  }
  GrowingFilter& operator=(GrowingFilter&& other) noexcept {
    if (this != &other) {
      filter_ = std::move(other.filter_);
      sized_for_ = std::exchange(other.sized_for_, 0);
      other.filter_.wipe();
    }
    return *this;
  }
  GrowingFilter(const GrowingFilter&) = delete;
  GrowingFilter& operator=(const GrowingFilter&) = delete;

  // After elements joined the table, which now holds `size`: `fresh(add)`
  // calls add with the hash of each element that joined, `all(add)` with the
  // hash of every element, for a filter made again.
  template <typename Fresh, typename All>
  void grown(std::size_t size, Fresh&& fresh, All&& all) {
    const auto add = [this](std::uint64_t h) { filter_.add(h); };
    if (size <= sized_for_) {
      fresh(add);
      return;
    }
    sized_for_ = std::max<std::size_t>(1024, size * 2);
    filter_ = HashFilter(sized_for_);
    all(add);
  }

  bool may_contain(std::uint64_t h) const { return filter_.may_contain(h); }

  void wipe() {
    filter_.wipe();
    sized_for_ = 0;
  }

 private:
  HashFilter filter_;
  std::size_t sized_for_ = 0;
};

}  // namespace morva::base
