// The map of a text table: a key's counterpart, or none once the key is
// ambiguous. The pairs of a big export give hundreds of thousands of keys
// per table; a node per key would cost an allocation and a cache miss each
// to fill, to walk when the word finders are built, and again to wipe. So
// the entries lie side by side in one array, in the order they came, and a
// table of their places, open-addressed and at most half full, finds them.
// Each place keeps 32 bits of its key's hash: a probe compares texts only
// where those agree, and growing never hashes a key again. Keys and
// counterparts are overwritten whenever their memory is let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/number_hash.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::restore::text {

class TextMap {
 public:
  using key_type = base::SecretString;
  using mapped_type = std::optional<base::SecretString>;
  using value_type = std::pair<base::SecretString, std::optional<base::SecretString>>;
  using Entries = std::vector<value_type, base::SecureAllocator<value_type>>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  // A new key takes `value`; a key already there keeps its own, and neither
  // argument is moved from.
  template <typename V>
  std::pair<iterator, bool> try_emplace(key_type&& key, V&& value) {
    if (2 * (entries_.size() + 1) > places_.size()) grow(2 * (entries_.size() + 1));
    const std::uint32_t hash = hash_of(key);
    std::size_t at = hash & mask();
    for (; places_[at].entry != 0; at = next(at)) {
      const Place& place = places_[at];
      if (place.hash == hash && entries_[place.entry - 1].first == key)
        return {entries_.begin() + (place.entry - 1), false};
    }
    entries_.emplace_back(std::move(key), std::forward<V>(value));
    places_[at] = Place{static_cast<std::uint32_t>(entries_.size()), hash};
    return {entries_.end() - 1, true};
  }

  const_iterator find(std::string_view key) const {
    if (places_.empty()) return entries_.end();
    const std::uint32_t hash = hash_of(key);
    for (std::size_t at = hash & mask(); places_[at].entry != 0; at = next(at)) {
      const Place& place = places_[at];
      if (place.hash == hash && entries_[place.entry - 1].first == key)
        return entries_.begin() + (place.entry - 1);
    }
    return entries_.end();
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Room for `n` keys: filling the map with them then never grows it.
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (2 * n > places_.size()) grow(2 * n);
  }

  void clear() {
    // Let go of, so overwritten: a cleared map keeps no texts.
    entries_ = Entries();
    places_ = std::vector<Place>();
  }

 private:
  struct Place {
    std::uint32_t entry = 0;  // the entry's index plus one; 0 is free
    std::uint32_t hash = 0;
  };

  static std::uint32_t hash_of(std::string_view text) {
    return static_cast<std::uint32_t>(base::spread_bits(base::SecretHash{}(text)));
  }

  std::size_t mask() const { return places_.size() - 1; }
  std::size_t next(std::size_t at) const { return (at + 1) & mask(); }

  // At least `least` places, a power of two; the entries placed again.
  void grow(std::size_t least) {
    std::size_t size = places_.empty() ? 16 : 2 * places_.size();
    while (size < least) size *= 2;
    std::vector<Place> grown(size);
    for (const Place& place : places_) {
      if (place.entry == 0) continue;
      std::size_t at = place.hash & (size - 1);
      while (grown[at].entry != 0) at = (at + 1) & (size - 1);
      grown[at] = place;
    }
    places_ = std::move(grown);
  }

  Entries entries_;
  std::vector<Place> places_;
};

}  // namespace morva::core::restore::text
