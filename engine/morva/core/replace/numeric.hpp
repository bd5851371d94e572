// Number and date strategies over a scope: the set of originals whose fakes
// are derived together (a whole zone, one column of it, or a scale group
// spanning zones), so that a column's fakes still look like that column.
//
// A NumericScope collects the numbers of pass A (`add`), fixes its secret
// parameters once (`prepare`: statistics, the scale factor, the shuffle
// cycle) and then answers `fake`. Scaling keeps ratios, order, sign and
// decimals. A DateScope only widens its bounds as dates arrive. Every random
// choice comes from Session::rng under the labels documented in numeric.cpp,
// so the same secret and originals give the same fakes in every process.
//
// A scope first asked in pass B, with no pass-A value, prepares itself from
// the first number it is asked about: an unprepared scope would otherwise
// hand back the original number (or NaN bounds for "range").
//
// Not thread-safe: one anonymiser and its scopes live on one thread. Printed
// forms show the method and counts only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/core/fake/dates.hpp"
#include "morva/core/fake/numeric.hpp"
#include "morva/core/replace/session.hpp"

namespace morva::core::replace {

// A number as a map key: an integer and a double of equal value are one key
// (1 == 1.0), the exact values compared, while the held alternative is kept
// so that draws can still tell 12 from 12.0. NaN never becomes a key.
struct NumKey {
  fake::Number value;

  NumKey() : value(std::int64_t{0}) {}
  NumKey(fake::Number v) : value(v) {}  // NOLINT: implicit on purpose
  NumKey(std::int64_t v) : value(v) {}  // NOLINT
  NumKey(double v) : value(v) {}        // NOLINT

  double as_double() const;
  bool is_int() const { return std::holds_alternative<std::int64_t>(value); }
};

// Exact numeric comparison across the two alternatives.
int compare(const NumKey& a, const NumKey& b);
bool operator==(const NumKey& a, const NumKey& b);
inline bool operator<(const NumKey& a, const NumKey& b) {
  return compare(a, b) < 0;
}

struct NumKeyHash {
  std::size_t operator()(const NumKey& k) const noexcept;
};

// The shortest round-trip decimal text of a number: "12", "-3", "12.0",
// "1e-05", "1.5e+16". Part of generator labels, so never changes.
std::string label_text(const fake::Number& x);

// Whether a number has no fractional part.
bool integral_value(const fake::Number& x);

class NumericScope {
 public:
  NumericScope(std::string key, std::string method, double noise_pct);

  // Pass A: a finite number. A value equal to one already held is ignored
  // (the first one added stays). After prepare, values no longer count.
  void add(const fake::Number& x);

  // Fixes the statistics, the final method, the factor or the shuffle map.
  // `percent`: every number added was a percentage. Runs once; a second call
  // does nothing.
  void prepare(Session& session, bool percent);

  // The fake of a finite number. An unprepared scope first prepares itself
  // from x alone. Never returns a non-finite number.
  fake::Number fake(const fake::Number& x, Session& session, bool percent);

  // Forgets the originals (values and shuffle map).
  void wipe();

  const std::string& key() const { return key_; }
  const std::string& method() const { return method_; }
  double noise_pct() const { return noise_pct_; }
  bool prepared() const { return prepared_; }
  std::size_t size() const { return values_.size(); }
  bool all_int() const { return all_int_; }
  bool all_unit() const { return all_unit_; }
  int decimals() const { return decimals_; }
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  double factor() const { return factor_; }
  const std::unordered_map<NumKey, fake::Number, NumKeyHash>& shuffle_map() const {
    return shuffle_map_;
  }

 private:
  void stats();
  void prepare_scale(Session& session, bool percent);
  bool collides(double factor, bool percent) const;
  int digits(const fake::Number& x) const;
  fake::Number scaled(const fake::Number& x, double factor, bool percent) const;
  std::string label(const fake::Number& x) const;

  std::string key_;
  std::string method_;
  double noise_pct_;
  std::vector<fake::Number> values_;  // distinct, in order of arrival
  std::unordered_set<NumKey, NumKeyHash> index_;
  bool all_int_ = true;
  bool all_unit_ = true;
  int decimals_ = 0;
  double lo_;
  double hi_;
  double factor_ = 1.0;
  bool percent_ = false;
  bool prepared_ = false;
  std::unordered_map<NumKey, fake::Number, NumKeyHash> shuffle_map_;
};

// "NumericScope(scale, n=3)".
std::string to_string(const NumericScope& scope);
std::ostream& operator<<(std::ostream& os, const NumericScope& scope);

class DateScope {
 public:
  DateScope(std::string key, std::string method);

  // Widens the bounds with the calendar date of d.
  void add(const fake::Calendar& d);

  // The fake of d, of d's type (a date-time keeps its time of day). With
  // `layout`, the date was written as text: a shift keeps a two-digit year
  // inside the window it reads back in.
  fake::Calendar fake(const fake::Calendar& d, Session& session, bool keep_weekday,
                      const fake::DateText* layout = nullptr) const;

  const std::string& key() const { return key_; }
  const std::string& method() const { return method_; }
  const std::optional<base::Date>& lo() const { return lo_; }
  const std::optional<base::Date>& hi() const { return hi_; }

 private:
  std::string key_;
  std::string method_;
  std::optional<base::Date> lo_;
  std::optional<base::Date> hi_;
};

// "DateScope(shift)".
std::string to_string(const DateScope& scope);
std::ostream& operator<<(std::ostream& os, const DateScope& scope);

// The ISO text of a date ("2024-03-01") or date-time ("2024-03-01T08:30:00",
// with ".ffffff" when there are microseconds).
std::string iso_text(const fake::Calendar& d);

}  // namespace morva::core::replace

template <>
struct std::hash<morva::core::replace::NumKey> {
  std::size_t operator()(const morva::core::replace::NumKey& k) const noexcept {
    return morva::core::replace::NumKeyHash{}(k);
  }
};
