// The shared-string indexes that the cells of a pass refer to: on a big sheet
// a million references to a few hundred thousand strings. They are appended
// and, whenever the list has doubled, sorted and made unique, so that no node
// is allocated per reference and the list stays near the distinct count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morva::core::formats::sheets::xlsx {

class IndexSet {
 public:
  void insert(std::int64_t index) {
    items_.push_back(index);
    if (items_.size() >= 2 * unique_ + MIN_BATCH) compact();
  }

  // The distinct indexes, ascending.
  const std::vector<std::int64_t>& sorted() {
    compact();
    return items_;
  }

 private:
  static constexpr std::size_t MIN_BATCH = 4096;
  void compact();

  std::vector<std::int64_t> items_;
  std::size_t unique_ = 0;  // the leading items already sorted and unique
};

}  // namespace morva::core::formats::sheets::xlsx
