// The one-direction tables of the AI text round trip: for each key its
// counterpart, or the mark that the key has several different counterparts.
// Text keys are always in their comparison form (fold), so whoever looks a
// text up folds it first. Keys and counterparts are user data: every table
// keeps them in memory that is overwritten when it is freed, and nothing here
// prints them. Not thread-safe for writing; reading from several threads is.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/base/flat_map.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/restore/text/number_map.hpp"

namespace morva::core::restore::text {

// The direction of a conversion: BACK turns an answer about the anonymised
// copy into real values (fakes to originals), FORWARD a question with real
// values into one with the fakes.
enum class Direction { BACK, FORWARD };

// "b" or "f".
std::string_view to_string(Direction direction);

// The result of a lookup: the key is absent, stands for several different
// counterparts, or has one counterpart.
enum class Hit { MISSING, AMBIGUOUS, FOUND };

template <typename V>
struct Lookup {
  Hit hit = Hit::MISSING;
  const V* value = nullptr;  // set only when hit is FOUND; points into the table
};

// The comparison form of a text: its words joined by single spaces, then NFC,
// then full case folding. Not the session's normalize, which skips NFC.
std::string fold(std::string_view text);

// Whether two counterparts are one value: texts after the session's
// normalize (letter case and white space aside), numbers and dates as equal.
bool same_value(std::string_view a, std::string_view b);
inline bool same_value(double a, double b) {
  return a == b;
}
inline bool same_value(const base::Date& a, const base::Date& b) {
  return a == b;
}

// How a table tells one counterpart from another: the same value up to
// letter case and white space, or the same bytes.
struct SameValue {
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return same_value(a, b);
  }
};
struct SameBytes {
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

template <typename Map, typename Same = SameValue>
class Table {
 public:
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type::value_type;

  // Records one counterpart for a key: a new key takes it; a key whose
  // counterpart is a different value becomes ambiguous for good; the same
  // value again (by `Same`: up to case and white space, or byte for byte)
  // keeps the first form.
  template <typename K, typename V>
  void put(K&& key, V&& value) {
    // One look into the table: a new key takes the value at once; for a
    // key met before, the value is left as it was given (try_emplace moves
    // nothing then) and only compared.
    const auto [found, inserted] =
        map_.try_emplace(Key(std::forward<K>(key)), std::forward<V>(value));
    if (!inserted && found->second && !Same{}(*found->second, value)) found->second.reset();
  }

  template <typename K>
  Lookup<Value> get(const K& key) const {
    const auto found = map_.find(key);
    if (found == map_.end()) return {};
    if (!found->second) return {Hit::AMBIGUOUS, nullptr};
    return {Hit::FOUND, &*found->second};
  }

  // Every key with its counterpart; an empty optional marks an ambiguous key.
  const Map& items() const { return map_; }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() { map_.clear(); }
  // Room for `n` keys, for a hashed table: filling it then never regrows it.
  void reserve(std::size_t n) {
    if constexpr (requires { map_.reserve(n); }) map_.reserve(n);
  }

 private:
  Map map_;
};

// The texts of a big export: hundreds of thousands of keys per table.
using TextMap = base::FlatSecretMap<std::optional<base::SecretString>>;
using TextTable = Table<TextMap>;
// Keyed by a text's exact trimmed spelling: each spelling of a value with its
// own counterpart.
using SpellingTable = Table<TextMap, SameBytes>;
// Hashed, not ordered: every reader finds a key or walks them all, and a
// table of a big number zone holds a million of them.
using NumberTable = Table<NumberMap>;
using DateTable =
    Table<std::map<base::Date, std::optional<base::Date>, std::less<>,
                   base::SecureAllocator<std::pair<const base::Date, std::optional<base::Date>>>>>;

}  // namespace morva::core::restore::text
