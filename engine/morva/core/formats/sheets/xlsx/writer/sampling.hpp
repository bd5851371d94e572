// The sampling rule of the collect pass, one copy for every road that applies it (the
// cell tokenizer, the column index, the linked-files count): a target column
// takes every cell until it has counted SAMPLE_SIZE of them, then only cells
// whose key it has not met before. A cell is counted whenever it is taken,
// whatever its value, so empty cells fill the sample too.
//
// The state holds original cell bytes in its keys: they are cleansed when it
// is cleared or dropped. One run on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/detect/columns.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

namespace morva::core::formats::sheets::xlsx {

// How many cells each column of each target has taken. Asked for every
// cell read, so the target asked last is looked at first and a column of a
// sheet's width is a slot of its own; a column past that width (no real
// file has one) is counted apart.
class ColumnCounts {
 public:
  std::size_t& at(std::string_view target_id, std::int64_t col) {
    if (last_ >= targets_.size() || targets_[last_].id != target_id) last_ = find(target_id);
    OfTarget& t = targets_[last_];
    if (col < 0 || col > MAX_COL) return t.beyond[col];
    const auto slot = static_cast<std::size_t>(col);
    if (slot >= t.by_col.size()) t.by_col.resize(slot + 1);
    return t.by_col[slot];
  }

  // Adds the counts of `other`, column by column.
  void add(const ColumnCounts& other) {
    for (const OfTarget& theirs : other.targets_) {
      OfTarget& ours = targets_[find(theirs.id)];
      if (ours.by_col.size() < theirs.by_col.size()) ours.by_col.resize(theirs.by_col.size());
      for (std::size_t slot = 0; slot < theirs.by_col.size(); ++slot)
        ours.by_col[slot] += theirs.by_col[slot];
      for (const auto& [col, n] : theirs.beyond) ours.beyond[col] += n;
    }
  }

  void clear() {
    targets_.clear();
    last_ = 0;
  }

 private:
  struct OfTarget {
    std::string id;
    std::vector<std::size_t> by_col;
    std::map<std::int64_t, std::size_t> beyond;
  };

  std::size_t find(std::string_view target_id) {
    for (std::size_t i = 0; i < targets_.size(); ++i)
      if (targets_[i].id == target_id) return i;
    targets_.push_back(OfTarget{std::string(target_id), {}, {}});
    return targets_.size() - 1;
  }

  std::vector<OfTarget> targets_;
  std::size_t last_ = 0;
};

struct Sampling {
  CacheKeySet seen;
  ColumnCounts per_column;

  // Whether a target cell is taken; counts it when it is.
  bool take(const CacheKeyRef& key) {
    return take_with(key, [&key] { return keep_key(key); });
  }

  // The same for a key the caller no longer needs: a key met for the first
  // time is kept without a copy, and `key` is left empty then.
  bool take(CacheKey&& key) {
    return take_with(CacheKeyRef(key), [&key] { return std::move(key); });
  }

  // The same for a candidate whose part is known to have met its key before
  // (`first_in_part` false) or not: only the keys of earlier parts are looked
  // up, and a new key is copied in only when a later part will look
  // (`remember`). A million distinct cells then cost no table of a million
  // keys.
  bool take_candidate(const CacheKey& key, bool first_in_part, bool remember) {
    std::size_t& count = per_column.at(key.target_id, key.col);
    const bool met = !first_in_part || (!seen.empty() && seen.find(CacheKeyRef(key)) != seen.end());
    if (met) {
      if (count >= detect::SAMPLE_SIZE) return false;
    } else if (remember) {
      seen.insert(keep_key(CacheKeyRef(key)));
    }
    ++count;
    return true;
  }

  void clear() {
    seen.clear();
    per_column.clear();
  }

 private:
  template <typename Keep>
  bool take_with(const CacheKeyRef& key, Keep&& keep) {
    std::size_t& count = per_column.at(key.target_id, key.col);
    if (seen.find(key) != seen.end()) {
      if (count >= detect::SAMPLE_SIZE) return false;
    } else {
      seen.insert(keep());
    }
    ++count;
    return true;
  }
};

}  // namespace morva::core::formats::sheets::xlsx
