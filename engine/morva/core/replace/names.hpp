// Zone values inside sheet names: a sheet named after a customer or a project
// code gets, in the anonymised copy, the same fakes those values get in the
// cells, word for word, the rest of the name unchanged.
//
// NameFakes is fed during the collect pass (observe), asked once after
// Anonymizer::prepare and before the rewrite pass (fake), and wiped. Because it asks
// first, the values found in names take the first placeholder numbers, so the
// export and the Key's replay must ask in one order: the values found in a
// name are asked in the order of their first occurrence in the normalized
// name, then by text, the same in every process.
//
// Memory only; prints as "NameFakes(<N redacted>)". wipe (also run on
// destruction) overwrites the names and every original derived from them.
// One thread.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/model.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::replace {

// Key flags a restore Key carries in its map of names (value "1").
inline constexpr std::string_view AUTO_NAMES_OFF = "names:auto-off";
inline constexpr std::string_view SHARED_TEXT = "fakes:shared-text";
// Text fakes follow their original's spelling (Anonymizer::follow_spelling).
inline constexpr std::string_view SPELLED_TEXT = "fakes:spelled-text";
// Text fakes avoid the texts of the job's files (Anonymizer::avoid_outside_text).
inline constexpr std::string_view OUTSIDE_TEXT = "fakes:outside-text";
// Spellings of one value never share a fake (Anonymizer::spellings_apart).
inline constexpr std::string_view SPELLINGS_APART = "fakes:spellings-apart";

// The id prefix of the file at `index` in a job: "" for the first, then
// "f2_", "f3_"...
std::string member_prefix(std::size_t index);

using NameMap = std::vector<std::pair<std::string, std::string>>;  // id -> name, in order

class NameFakes {
 public:
  // Container id to name (sheet id to sheet name), in order. An empty map
  // turns renaming off: observe ignores everything and fake returns nothing.
  explicit NameFakes(NameMap texts);
  ~NameFakes();
  NameFakes(const NameFakes&) = delete;
  NameFakes& operator=(const NameFakes&) = delete;

  void observe(const LocatedValue& lv);

  // Container id to new name, only for names that change. `anon` must be
  // prepared (its E_INTERNAL "not_prepared" passes through otherwise).
  NameMap fake(Anonymizer& anon, const SecretValueSet& originals);

  void wipe();

  std::size_t size() const { return texts_.size(); }

 private:
  NameMap texts_;
  // Normalized word runs of the names, and the first cell met for each: both
  // keyed by originals, in containers that cleanse their memory.
  base::SecretSet candidates_;
  base::SecretMap<LocatedValue> first_;
};

std::string to_string(const NameFakes& names);
std::ostream& operator<<(std::ostream& os, const NameFakes& names);

}  // namespace morva::core::replace
