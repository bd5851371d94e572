// Shared-string index sets.
#include "morva/core/formats/sheets/xlsx/index_set.hpp"

#include <algorithm>

namespace morva::core::formats::sheets::xlsx {

void IndexSet::compact() {
  if (items_.size() == unique_) return;
  std::sort(items_.begin(), items_.end());
  items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
  unique_ = items_.size();
}

}  // namespace morva::core::formats::sheets::xlsx
