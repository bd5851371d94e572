// Looking up a number met in free text in a number table of the text maps:
// exactly, or rounded to the decimals that the text shows (12.4 written with
// one decimal finds the pair of 12.43), and, for a number of an answer that no
// table holds, whether it may have been computed on the anonymised copy (a
// total, an average) rather than be a real value from unprotected cells.
//
// The caches make a lookup that misses the exact key cheap: a rounded index
// per direction and count of decimals, and the bounds of each direction's
// table, each built on first need and kept until clear(), which the maps call
// whenever their pairs change. The number of rounded indexes kept at once is
// capped, so a hostile text with numbers of many different lengths cannot
// grow them without bound. Not thread-safe: a holder that converts with one
// maps object on several threads serialises the calls.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "morva/base/secure.hpp"
#include "morva/core/restore/text/tables.hpp"

namespace morva::core::restore::text {

// A number table's answer, by value (the caches may be rebuilt between two
// lookups).
struct NumberFound {
  Hit hit = Hit::MISSING;
  double value = 0.0;  // the counterpart when hit is FOUND
};

class NumberLookups {
 public:
  // Rounded indexes kept at once; past that the cache starts again.
  static constexpr std::size_t MAX_ROUNDED = 32;

  // The counterpart of `x` in `table` (the number table of `direction`),
  // looked up exactly and then rounded to `decimals` places on both sides.
  NumberFound number(const NumberTable& table, Direction direction, double x, int decimals);

  // Whether a number missing from `table` may have been computed from its
  // numbers: not when the table holds no number but zero; always for a
  // percentage when the table holds fractions up to 1.5; otherwise when `x`
  // is at least half the smallest non-zero magnitude of the table.
  bool could_derive(const NumberTable& table, Direction direction, double x, bool percent);

  void clear();
  bool empty() const { return rounded_.empty() && bounds_.empty(); }

 private:
  using Index = std::map<double, std::optional<double>, std::less<>,
                         base::SecureAllocator<std::pair<const double, std::optional<double>>>>;
  struct Bounds {
    double smallest = 0.0;
    bool percentages = false;
  };
  std::map<std::pair<Direction, int>, Index> rounded_;
  std::map<Direction, Bounds> bounds_;
};

}  // namespace morva::core::restore::text
