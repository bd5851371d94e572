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
#include <utility>

#include "morva/core/detect/columns.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"

namespace morva::core::formats::sheets::xlsx {

struct Sampling {
  CacheKeySet seen;
  std::map<std::pair<std::string, std::int64_t>, std::size_t> per_column;

  // Whether a target cell is taken; counts it when it is.
  bool take(const CacheKeyRef& key) {
    return take_with(key, [&key] { return keep_key(key); });
  }

  // The same for a key the caller no longer needs: a key met for the first
  // time is kept without a copy, and `key` is left empty then.
  bool take(CacheKey&& key) {
    return take_with(CacheKeyRef(key), [&key] { return std::move(key); });
  }

  void clear() {
    seen.clear();
    per_column.clear();
  }

 private:
  template <typename Keep>
  bool take_with(const CacheKeyRef& key, Keep&& keep) {
    std::size_t& count = per_column[{std::string(key.target_id), key.col}];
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
