// A filter over a set of numbers that tells for sure when a number is not
// in it (see base::HashFilter). A fake is nearly never among the numbers of
// a file, so most questions end at one word instead of a search of millions
// of numbers; a "maybe" is then settled by the search. -0.0 and 0.0 are one
// number, as they compare equal; a NaN may answer either way.
#pragma once

#include <vector>

#include "morva/base/hash_filter.hpp"
#include "morva/base/number_hash.hpp"

namespace morva::core::replace {

class NumberFilter {
 public:
  NumberFilter() = default;

  explicit NumberFilter(const std::vector<double>& numbers) : filter_(numbers.size()) {
    for (const double x : numbers) filter_.add(base::number_hash(x));
  }

  bool may_contain(double x) const { return filter_.may_contain(base::number_hash(x)); }

  // No filter made, or wiped: every number may be in the set.
  bool empty() const { return filter_.empty(); }
  void wipe() { filter_.wipe(); }

 private:
  base::HashFilter filter_;
};

}  // namespace morva::core::replace
