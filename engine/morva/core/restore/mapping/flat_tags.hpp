// A set of pair tags in one open-addressed array, at most half full: the
// replay of a big zone files a million of them, and a node each would cost
// an allocation and a cache miss. The array is overwritten when let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::restore {

class FlatTags {
  static_assert(sizeof(replace::PairTag) == sizeof(std::uint64_t));

 public:
  // Whether `tag` was not in the set before.
  bool insert(const replace::PairTag& tag) {
    const std::uint64_t value = bits(tag);
    // The value 0 marks a free slot, so the tag of all zero bytes is kept apart.
    if (value == 0) return !std::exchange(zero_, true);
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = start(value, mask);; at = (at + 1) & mask) {
      if (slots_[at] == value) return false;
      if (slots_[at] == 0) {
        slots_[at] = value;
        ++size_;
        return true;
      }
    }
  }

  std::size_t size() const { return size_ + (zero_ ? 1 : 0); }

 private:
  static std::uint64_t bits(const replace::PairTag& tag) {
    std::uint64_t value = 0;
    std::memcpy(&value, tag.data(), sizeof value);
    return value;
  }

  // A tag is a keyed digest, uniform already; the multiply only spreads
  // tags that differ in few bits.
  static std::size_t start(std::uint64_t value, std::size_t mask) {
    const std::uint64_t h = value * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h ^ (h >> 32)) & mask;
  }

  void grow() {
    const Slots old = std::exchange(slots_, Slots(slots_.empty() ? 16 : 2 * slots_.size(), 0));
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t value : old) {
      if (value == 0) continue;
      std::size_t at = start(value, mask);
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = value;
    }
  }

  using Slots = std::vector<std::uint64_t, base::SecureAllocator<std::uint64_t>>;
  Slots slots_;
  std::size_t size_ = 0;
  bool zero_ = false;
};

}  // namespace morva::core::restore
