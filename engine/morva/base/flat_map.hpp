// A hashed map for the tables of a big job that hold a key per distinct
// value: hundreds of thousands, millions in a big workbook. A node per key
// would cost an allocation and a cache miss each to fill, to walk, and again
// to wipe; here the entries lie side by side in one array, in the order they
// came, and a table of their places, open-addressed and at most half full,
// finds them. Each place keeps 32 bits of its key's hash: a probe compares
// keys only where those agree, and growing never hashes a key again. The
// entries are overwritten whenever their memory is let go.
//
// Keys are looked up as `Lookup` (a text as a view, a number as itself);
// `Hash` spreads a lookup over 64 bits, and keys are equal when their
// lookups are.
//
// Unlike a node-based map, adding a key may move every entry: iterators and
// references into the map hold only until the next try_emplace or erase.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "morva/base/number_hash.hpp"
#include "morva/base/secure.hpp"

namespace morva::base {

template <typename Key, typename Value, typename Lookup, typename Hash>
class FlatMap {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;
  using Entries = std::vector<value_type, SecureAllocator<value_type>>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;

  // A new key takes a value made of `args`; a key already there keeps its
  // own, and nothing is moved from the arguments.
  template <typename... Args>
  requires(!std::same_as<Key, Lookup>) std::pair<iterator, bool> try_emplace(Key&& key,
                                                                             Args&&... args) {
    return emplace_with(
        Lookup(key), [&] { return std::move(key); }, std::forward<Args>(args)...);
  }
  // The same with the key's lookup: the key is made only when it is new.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(Lookup key, Args&&... args) {
    return emplace_with(
        key, [&] { return Key(key); }, std::forward<Args>(args)...);
  }

  // The same with the key made by `make_key`, called only when the key is
  // new: for a key whose lookup is no constructor argument of its own.
  template <typename MakeKey, typename... Args>
  std::pair<iterator, bool> emplace_with(Lookup key, MakeKey&& make_key, Args&&... args) {
    if (2 * (entries_.size() + 1) > places_.size()) grow(2 * (entries_.size() + 1));
    const std::uint32_t hash = hash_of(key);
    std::size_t at = hash & mask();
    for (; places_[at].entry != 0; at = next(at)) {
      const Place& place = places_[at];
      if (place.hash == hash && Lookup(entries_[place.entry - 1].first) == key)
        return {entries_.begin() + (place.entry - 1), false};
    }
    if (entries_.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(make_key()),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    places_[at] = Place{static_cast<std::uint32_t>(entries_.size()), hash};
    return {entries_.end() - 1, true};
  }

  const_iterator find(Lookup key) const {
    const std::size_t at = place_of(key);
    return at == NOWHERE ? entries_.end() : entries_.begin() + (places_[at].entry - 1);
  }
  iterator find(Lookup key) {
    const std::size_t at = place_of(key);
    return at == NOWHERE ? entries_.end() : entries_.begin() + (places_[at].entry - 1);
  }
  bool contains(Lookup key) const { return place_of(key) != NOWHERE; }

  // Drops one entry; the last entry takes its place in the order.
  void erase(const_iterator it) {
    const auto index = static_cast<std::size_t>(it - entries_.begin());
    remove_place(place_of(Lookup(entries_[index].first)));
    const std::size_t last = entries_.size() - 1;
    if (index != last) {
      places_[place_of(Lookup(entries_[last].first))].entry = static_cast<std::uint32_t>(index + 1);
      entries_[index] = std::move(entries_[last]);
    }
    entries_.pop_back();
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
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
    // Let go of, so overwritten: a cleared map keeps no keys.
    entries_ = Entries();
    places_ = std::vector<Place>();
  }

 private:
  struct Place {
    std::uint32_t entry = 0;  // the entry's index plus one; 0 is free
    std::uint32_t hash = 0;
  };
  static constexpr std::size_t NOWHERE = std::numeric_limits<std::size_t>::max();

  static std::uint32_t hash_of(Lookup key) { return static_cast<std::uint32_t>(Hash{}(key)); }

  std::size_t mask() const { return places_.size() - 1; }
  std::size_t next(std::size_t at) const { return (at + 1) & mask(); }

  // The place of `key`, or NOWHERE.
  std::size_t place_of(Lookup key) const {
    if (places_.empty()) return NOWHERE;
    const std::uint32_t hash = hash_of(key);
    for (std::size_t at = hash & mask(); places_[at].entry != 0; at = next(at)) {
      const Place& place = places_[at];
      if (place.hash == hash && Lookup(entries_[place.entry - 1].first) == key) return at;
    }
    return NOWHERE;
  }

  // Frees place `hole`: the places after it in its run move back where
  // their search would still meet them.
  void remove_place(std::size_t hole) {
    for (std::size_t at = next(hole); places_[at].entry != 0; at = next(at)) {
      const std::size_t home = places_[at].hash & mask();
      if (((at - home) & mask()) >= ((at - hole) & mask())) {
        places_[hole] = places_[at];
        hole = at;
      }
    }
    places_[hole] = Place{};
  }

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

// `Hash` spread over all 64 bits: the table places a key by its low bits,
// which a hash made for buckets counted by primes need not mix well.
template <typename Hash>
struct Spread {
  template <typename Lookup>
  std::uint64_t operator()(const Lookup& key) const {
    return spread_bits(Hash{}(key));
  }
};

// The spread hash of a secret text.
using SpreadTextHash = Spread<SecretHash>;

// Secret texts to values, found by their view.
template <typename Value>
using FlatSecretMap = FlatMap<SecretString, Value, std::string_view, SpreadTextHash>;

// A set of secret texts: the map's keys, with nothing beside them.
using FlatSecretSet = FlatSecretMap<std::monostate>;

}  // namespace morva::base
