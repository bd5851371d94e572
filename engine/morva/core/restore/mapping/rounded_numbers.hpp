// Number fakes as a tool that keeps 15 significant digits writes them back:
// LibreOffice saves the fake 1490245867211404 as 1490245867211400, and
// 277500817.5069454 as 277500817.506945. The index holds the fakes that need
// more digits than that and finds them again from such a rounded number.
// Stage: restore.
//
// It holds fakes: never print, log or persist them. Built once, then read by
// any number of threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "morva/base/hash_filter.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::restore {

// Whether `x` needs more than 15 significant digits to be written exactly.
bool needs_more_digits(double x);

// Whether `written` lies within half a unit of the 15th significant digit of
// `fake`: what rounding it to 15 digits gives, whichever way a tool breaks a
// tie (LibreOffice rounds the shortest decimal of 1326547787032785 up, where
// a correct rounding goes to the even 1326547787032780).
bool rounds_to(double fake, double written);

// The half-width of the range around a rounded number where its fake can
// lie: rounding to 15 significant digits moves a number by at most half a
// unit of its 15th digit, 5e-15 of its size.
double rounding_reach(double x);

// The filter's bucket of a number: its sign and magnitude bits without the
// lowest seven, so that a number and its 15-digit rounding, at most about 45
// units in the last place apart, lie in one bucket or two neighbouring ones.
std::uint64_t rounding_bucket(double x);

template <typename Entry>
class RoundedNumbers {
 public:
  // Keeps `fake` when it needs more than 15 digits; seal() before reading.
  void add(double fake, const Entry* entry) {
    if (needs_more_digits(fake)) items_.push_back({fake, entry});
  }

  void seal() {
    std::sort(items_.begin(), items_.end(),
              [](const Item& a, const Item& b) { return a.fake < b.fake; });
    filter_ = base::HashFilter(items_.size());
    for (const Item& item : items_) filter_.add(base::spread_bits(rounding_bucket(item.fake)));
  }

  // Calls visit(entry) for every kept fake that `value` is a rounding of.
  template <typename Visit>
  void each_match(double value, Visit&& visit) const {
    if (items_.empty() || !maybe_near(value)) return;
    const double reach = rounding_reach(value);
    auto it = std::lower_bound(items_.begin(), items_.end(), value - reach,
                               [](const Item& item, double x) { return item.fake < x; });
    for (; it != items_.end() && it->fake <= value + reach; ++it) {
      if (rounds_to(it->fake, value)) visit(it->entry);
    }
  }

  bool empty() const { return items_.empty(); }

 private:
  struct Item {
    double fake;
    const Entry* entry;
  };

  bool maybe_near(double value) const {
    const std::uint64_t bucket = rounding_bucket(value);
    for (const std::uint64_t b : {bucket - 1, bucket, bucket + 1})
      if (filter_.may_contain(base::spread_bits(b))) return true;
    return false;
  }

  // Overwritten when freed, as the fakes they hold are.
  std::vector<Item, base::SecureAllocator<Item>> items_;
  base::HashFilter filter_;
};

}  // namespace morva::core::restore
