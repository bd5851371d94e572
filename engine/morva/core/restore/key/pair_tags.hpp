// A set of pair tags in one open-addressed array, at most half full: an
// export tags a million pairs, a Key holds them all and the replay of a big
// zone looks each of them up, where a node per tag would cost an allocation
// and a cache miss. Tags are keyed digests of originals and fakes: the
// array is overwritten when let go. Iteration follows the array, in no
// order a caller may rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::restore {

class PairTags {
  static_assert(sizeof(replace::PairTag) == sizeof(std::uint64_t));
  using Slots = std::vector<std::uint64_t, base::SecureAllocator<std::uint64_t>>;

 public:
  // The tags of the set, each once: those of the array's slots, then the
  // tag of zero bytes when the set holds it.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = replace::PairTag;
    using difference_type = std::ptrdiff_t;
    using pointer = const replace::PairTag*;
    using reference = const replace::PairTag&;

    const_iterator() = default;
    reference operator*() const { return tag_; }
    pointer operator->() const { return &tag_; }
    const_iterator& operator++() {
      ++at_;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class PairTags;
    // `at` runs over the slots, then one place more for the zero tag.
    const_iterator(const PairTags* set, std::size_t at) : set_(set), at_(at) { settle(); }
    void settle() {
      const std::size_t slots = set_->slots_.size();
      while (at_ < slots && set_->slots_[at_] == 0) ++at_;
      if (at_ < slots) {
        tag_ = tag_of(set_->slots_[at_]);
      } else if (at_ == slots && set_->zero_) {
        tag_ = replace::PairTag{};
      } else {
        at_ = slots + 1;
      }
    }
    const PairTags* set_ = nullptr;
    std::size_t at_ = 0;
    replace::PairTag tag_{};
  };
  using iterator = const_iterator;
  using value_type = replace::PairTag;

  PairTags() = default;
  PairTags(std::initializer_list<replace::PairTag> tags) { insert(tags.begin(), tags.end()); }
  template <typename It>
  PairTags(It first, It last) {
    insert(first, last);
  }

  // Whether `tag` was not in the set before.
  bool insert(const replace::PairTag& tag) {
    const std::uint64_t value = bits(tag);
    // The value 0 marks a free slot, so the tag of all zero bytes is kept apart.
    if (value == 0) return !std::exchange(zero_, true);
    if (2 * (size_ + 1) > slots_.size()) grow(2 * (size_ + 1));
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
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  bool contains(const replace::PairTag& tag) const {
    const std::uint64_t value = bits(tag);
    if (value == 0) return zero_;
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = start(value, mask); slots_[at] != 0; at = (at + 1) & mask) {
      if (slots_[at] == value) return true;
    }
    return false;
  }

  // Drops `tag`; how many were dropped (0 or 1).
  std::size_t erase(const replace::PairTag& tag) {
    const std::uint64_t value = bits(tag);
    if (value == 0) return std::exchange(zero_, false) ? 1 : 0;
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = start(value, mask);
    while (slots_[hole] != value) {
      if (slots_[hole] == 0) return 0;
      hole = (hole + 1) & mask;
    }
    // The slots after the hole in its run move back where their search
    // would still meet them.
    for (std::size_t at = (hole + 1) & mask; slots_[at] != 0; at = (at + 1) & mask) {
      const std::size_t home = start(slots_[at], mask);
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        slots_[hole] = slots_[at];
        hole = at;
      }
    }
    slots_[hole] = 0;
    --size_;
    return 1;
  }

  std::size_t size() const { return size_ + (zero_ ? 1 : 0); }
  bool empty() const { return size() == 0; }
  // Room for `n` tags: adding them then never grows the array.
  void reserve(std::size_t n) {
    if (2 * n > slots_.size()) grow(2 * n);
  }
  // Lets the array go, so overwritten.
  void clear() {
    Slots().swap(slots_);
    size_ = 0;
    zero_ = false;
  }
  void swap(PairTags& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(size_, other.size_);
    std::swap(zero_, other.zero_);
  }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, slots_.size() + 1); }

  friend bool operator==(const PairTags& a, const PairTags& b) {
    if (a.size() != b.size()) return false;
    for (const replace::PairTag& tag : a)
      if (!b.contains(tag)) return false;
    return true;
  }

 private:
  static std::uint64_t bits(const replace::PairTag& tag) {
    std::uint64_t value = 0;
    std::memcpy(&value, tag.data(), sizeof value);
    return value;
  }
  static replace::PairTag tag_of(std::uint64_t value) {
    replace::PairTag tag;
    std::memcpy(tag.data(), &value, sizeof value);
    return tag;
  }

  // A tag is a keyed digest, uniform already; the multiply only spreads
  // tags that differ in few bits.
  static std::size_t start(std::uint64_t value, std::size_t mask) {
    const std::uint64_t h = value * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h ^ (h >> 32)) & mask;
  }

  // At least `least` slots, a power of two; the tags placed again.
  void grow(std::size_t least) {
    std::size_t size = slots_.empty() ? 16 : 2 * slots_.size();
    while (size < least) size *= 2;
    const Slots old = std::exchange(slots_, Slots(size, 0));
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t value : old) {
      if (value == 0) continue;
      std::size_t at = start(value, mask);
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = value;
    }
  }

  Slots slots_;
  std::size_t size_ = 0;  // tags in the slots
  bool zero_ = false;     // whether the tag of zero bytes is in the set
};

}  // namespace morva::core::restore
