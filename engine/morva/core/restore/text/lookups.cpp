/*
 * Finds a number's counterpart by exact key, then by rounded key, and judges whether an unknown
 * number could stem from the table's numbers. Both methods build a cache on first need. The caches
 * are keyed by direction, not by table, so a direction must keep the same unchanged table until
 * clear().
 */
#include "morva/core/restore/text/lookups.hpp"

#include <cmath>

#include "morva/base/numbers.hpp"

namespace morva::core::restore::text {

namespace {

double rounded(double x, int decimals) {
  // Never empty for decimals >= 0: only a negative count can overflow.
  return base::round_half_even(x, decimals).value_or(x);
}

}  // namespace

NumberFound NumberLookups::number(const NumberTable& table, Direction direction, double x,
                                  int decimals) {
  if (const auto exact = table.get(x); exact.hit != Hit::MISSING) {
    return {exact.hit, exact.hit == Hit::FOUND ? *exact.value : 0.0};
  }
  const auto slot = std::make_pair(direction, decimals);
  auto index = rounded_.find(slot);
  if (index == rounded_.end()) {
    if (rounded_.size() >= MAX_ROUNDED) rounded_.clear();
    Index built;
    for (const auto& [key, value] : table.items()) {
      // Keys that round alike share one slot, which is emptied for good once their counterparts
      // differ. At one decimal 12.41 and 12.43 both become 12.4, found if their counterparts are
      // equal and ambiguous otherwise.
      auto [it, added] = built.try_emplace(rounded(key, decimals), value);
      if (!added && (!it->second || !value || *it->second != *value)) it->second.reset();
    }
    index = rounded_.emplace(slot, std::move(built)).first;
  }
  const auto found = index->second.find(rounded(x, decimals));
  if (found == index->second.end()) return {};
  if (!found->second) return {Hit::AMBIGUOUS, 0.0};
  return {Hit::FOUND, *found->second};
}

bool NumberLookups::could_derive(const NumberTable& table, Direction direction, double x,
                                 bool percent) {
  auto bounds = bounds_.find(direction);
  if (bounds == bounds_.end()) {
    Bounds built;
    bool any = false;
    for (const auto& entry : table.items()) {
      const double magnitude = std::fabs(entry.first);
      if (magnitude == 0.0) continue;
      built.smallest = any ? std::min(built.smallest, magnitude) : magnitude;
      any = true;
      built.percentages = built.percentages || magnitude <= 1.5;
    }
    bounds = bounds_.emplace(direction, built).first;
  }
  const Bounds& b = bounds->second;
  // Zeros were skipped above, so a zero here means that no other number exists.
  if (b.smallest == 0.0) return false;
  if (percent && b.percentages) return true;
  // With a smallest magnitude of 10, 5 passes and 4.9 does not.
  return std::fabs(x) >= b.smallest / 2;
}

void NumberLookups::clear() {
  rounded_.clear();
  bounds_.clear();
}

}  // namespace morva::core::restore::text
