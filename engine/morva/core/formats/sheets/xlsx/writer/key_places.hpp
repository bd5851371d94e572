// Where each distinct key sits in a list that holds the keys, found by open
// addressing over the list's own keys. A pool process of a big sheet meets
// hundreds of thousands of keys: a set of copied keys would hold each of them
// twice and add about a hundred bytes to each; this index takes eight or so.
//
// The list is the caller's: `key_at(place)` gives the key at a place (valid
// for the call), for every place recorded so far. Places are 32-bit; a list
// that reaches NONE places is INTERNAL "bad_message" (no message or shard can
// carry one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

class KeyPlaces {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // The place of a key equal to `key`, or NONE.
  template <typename KeyAt>
  std::uint32_t find(const CacheKeyRef& key, const KeyAt& key_at) const {
    if (slots_.empty()) return NONE;
    return slots_[slot_of(key, key_at)];
  }

  // Records `place` for `key` unless an equal key has a place already, and
  // returns the place that counts: `place` when it was recorded.
  template <typename KeyAt>
  std::uint32_t add(const CacheKeyRef& key, std::uint32_t place, const KeyAt& key_at) {
    if (place == NONE) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
    // At most half full, so that probes stay short.
    if ((count_ + 1) * 2 > slots_.size()) grow(key_at);
    std::uint32_t& slot = slots_[slot_of(key, key_at)];
    if (slot != NONE) return slot;
    slot = place;
    ++count_;
    return place;
  }

 private:
  // The slot of an equal key, or the empty slot where it would go.
  template <typename KeyAt>
  std::size_t slot_of(const CacheKeyRef& key, const KeyAt& key_at) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(key);
    while (slots_[at] != NONE && key_at(slots_[at]) != key) at = (at + 1) & mask;
    return at;
  }

  template <typename KeyAt>
  void grow(const KeyAt& key_at) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    bits_ = old.empty() ? 4 : bits_ + 1;
    slots_.assign(std::size_t{1} << bits_, NONE);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t place : old) {
      if (place == NONE) continue;
      std::size_t at = home(key_at(place));
      while (slots_[at] != NONE) at = (at + 1) & mask;
      slots_[at] = place;
    }
  }

  std::size_t home(const CacheKeyRef& key) const noexcept;

  int bits_ = 0;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> slots_;  // NONE, or a place in the list
};

}  // namespace morva::core::formats::sheets::xlsx
