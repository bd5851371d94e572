// The map of a number table: a key's counterpart, or none once the key is
// ambiguous. A big number zone gives a million keys per direction; a node
// per key would cost an allocation and a cache miss each to fill and again
// to wipe, so the entries lie side by side in one array, in the order they
// came, and a table of their places, open-addressed and at most half full,
// finds them. -0.0 and 0.0 are one key, as they compare equal. The entries
// are overwritten whenever their memory is let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "morva/base/number_hash.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::restore::text {

class NumberMap {
 public:
  using key_type = double;
  using mapped_type = std::optional<double>;
  using value_type = std::pair<double, std::optional<double>>;
  using Entries = std::vector<value_type, base::SecureAllocator<value_type>>;
  using iterator = Entries::iterator;
  using const_iterator = Entries::const_iterator;

  // A new key takes `value`; a key already there keeps its own.
  template <typename V>
  std::pair<iterator, bool> try_emplace(double key, V&& value) {
    if (2 * (entries_.size() + 1) > places_.size()) grow();
    std::size_t at = start(key);
    for (; places_[at] != 0; at = next(at)) {
      value_type& entry = entries_[places_[at] - 1];
      if (entry.first == key) return {entries_.begin() + (places_[at] - 1), false};
    }
    entries_.emplace_back(key, std::forward<V>(value));
    places_[at] = static_cast<std::uint32_t>(entries_.size());
    return {entries_.end() - 1, true};
  }

  const_iterator find(double key) const {
    if (places_.empty()) return entries_.end();
    for (std::size_t at = start(key); places_[at] != 0; at = next(at)) {
      if (entries_[places_[at] - 1].first == key) return entries_.begin() + (places_[at] - 1);
    }
    return entries_.end();
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void clear() {
    // Let go of, so overwritten: a cleared table keeps no numbers.
    entries_ = Entries();
    places_ = std::vector<std::uint32_t>();
  }

 private:
  std::size_t start(double key) const {
    return static_cast<std::size_t>(base::number_hash(key)) & (places_.size() - 1);
  }

  std::size_t next(std::size_t at) const { return (at + 1) & (places_.size() - 1); }

  void grow() {
    places_.assign(places_.empty() ? 16 : 2 * places_.size(), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t at = start(entries_[i].first);
      while (places_[at] != 0) at = next(at);
      places_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  Entries entries_;
  // Each slot the place of an entry plus one; 0 is free.
  std::vector<std::uint32_t> places_;
};

}  // namespace morva::core::restore::text
