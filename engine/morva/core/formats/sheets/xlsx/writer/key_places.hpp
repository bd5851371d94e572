// Where each distinct key sits in a list that holds the keys, found by open
// addressing over the list's own keys. A pool process of a big sheet meets
// hundreds of thousands of keys: a set of copied keys would hold each of them
// twice and add about a hundred bytes to each; this index takes sixteen or so.
// Each slot keeps the high half of its key's hash beside the place, so that
// a probe reads the list's key only when the hashes agree, and growing reads
// no key at all: reading keys scattered over a big list cost the pool's
// collect pass most of its time.
//
// The list is the caller's: `key_at(place)` gives the key at a place (valid
// for the call), for every place recorded so far. Places are 32-bit; a list
// that reaches NONE places is INTERNAL "bad_message" (no message or shard can
// carry one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

class KeyPlaces {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  KeyPlaces() = default;
  // The slots hold halves of the keys' hashes, which are of cell values:
  // overwritten as they go.
  ~KeyPlaces() { clear(); }
  KeyPlaces(KeyPlaces&& other) noexcept { take(other); }
  KeyPlaces& operator=(KeyPlaces&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  KeyPlaces(const KeyPlaces&) = delete;
  KeyPlaces& operator=(const KeyPlaces&) = delete;

  // Forgets every key.
  void clear() noexcept {
    base::cleanse(slots_.data(), slots_.size() * sizeof(std::uint64_t));
    std::vector<std::uint64_t>().swap(slots_);
    bits_ = 0;
    count_ = 0;
  }

  // A key's hash, as add takes it.
  static std::uint64_t hash_of(const CacheKeyRef& key) noexcept;

  // Asks the processor for the slot where the probes of a key whose hash_of
  // is `h` begin: a caller that knows its next keys has the slots of a big
  // table in the cache by the time it adds them.
  void prefetch(std::uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(h)]);
  }

  // The place of a key equal to `key`, or NONE.
  template <typename KeyAt>
  std::uint32_t find(const CacheKeyRef& key, const KeyAt& key_at) const {
    if (slots_.empty()) return NONE;
    return place_of(slots_[slot_of(key, hash_of(key), key_at)]);
  }

  // Records `place` for `key` unless an equal key has a place already, and
  // returns the place that counts: `place` when it was recorded.
  template <typename KeyAt>
  std::uint32_t add(const CacheKeyRef& key, std::uint32_t place, const KeyAt& key_at) {
    return add(key, hash_of(key), place, key_at);
  }
  // The same for a key whose hash_of is `h`.
  template <typename KeyAt>
  std::uint32_t add(const CacheKeyRef& key, std::uint64_t h, std::uint32_t place,
                    const KeyAt& key_at) {
    if (place == NONE) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
    // At most half full, so that probes stay short.
    if ((count_ + 1) * 2 > slots_.size()) grow(key_at);
    std::uint64_t& slot = slots_[slot_of(key, h, key_at)];
    if (slot != EMPTY) return place_of(slot);
    slot = (h & HIGH) | place;
    ++count_;
    return place;
  }

 private:
  static constexpr std::uint64_t EMPTY = UINT64_MAX;  // no place is NONE
  static constexpr std::uint64_t HIGH = 0xFFFFFFFF00000000ull;

  void take(KeyPlaces& other) noexcept {
    bits_ = std::exchange(other.bits_, 0);
    count_ = std::exchange(other.count_, 0);
    slots_ = std::move(other.slots_);
    other.slots_.clear();
  }

  static std::uint32_t place_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
  // The slot where a hash's run of probes starts: its top bits.
  std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h >> (64 - bits_)); }

  // The slot of an equal key, or the empty slot where it would go; `h` is
  // the key's hash.
  template <typename KeyAt>
  std::size_t slot_of(const CacheKeyRef& key, std::uint64_t h, const KeyAt& key_at) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(h);
    for (std::uint64_t slot = slots_[at]; slot != EMPTY; slot = slots_[at]) {
      if ((slot & HIGH) == (h & HIGH) && key_at(place_of(slot)) == key) break;
      at = (at + 1) & mask;
    }
    return at;
  }

  template <typename KeyAt>
  void grow(const KeyAt& key_at) {
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    bits_ = old.empty() ? 4 : bits_ + 1;
    slots_.assign(std::size_t{1} << bits_, EMPTY);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == EMPTY) continue;
      // The half of the hash a slot keeps places it in tables of up to 2^32
      // slots; a bigger one (never met in practice) asks the key.
      std::size_t at = bits_ <= 32 ? home(slot & HIGH) : home(hash_of(key_at(place_of(slot))));
      while (slots_[at] != EMPTY) at = (at + 1) & mask;
      slots_[at] = slot;
    }
    base::cleanse(old.data(), old.size() * sizeof(std::uint64_t));
  }

  int bits_ = 0;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> slots_;  // EMPTY, or the key's hash's high half and its place
};

}  // namespace morva::core::formats::sheets::xlsx
