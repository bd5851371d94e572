#include "morva/core/replace/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"

// Generator labels (scope, key, attempt) used here and nowhere else; changing
// one changes every fake of that kind in every session:
//   first scale factor   ("scale", scope key, 0)
//   second scale factor  ("scale", scope key, 1)
//   shuffle permutation  ("shuffle", scope key, 0)
//   noise of a value     ("noise", scope key "|" label text, 0)
//   range of a number    ("range", scope key "|" label text, 0)
//   range of a date      ("date_range", scope key "|" ISO text, 0)

namespace morva::core::replace {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// A double without fraction inside the int64 range, as that integer.
std::optional<std::int64_t> exact_int(double d) {
  if (!(d >= -kTwo63 && d < kTwo63) || d != std::trunc(d)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace

double NumKey::as_double() const {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  return std::get<double>(value);
}

int compare(const NumKey& a, const NumKey& b) {
  const auto* ai = std::get_if<std::int64_t>(&a.value);
  const auto* bi = std::get_if<std::int64_t>(&b.value);
  if (ai != nullptr && bi != nullptr) return *ai < *bi ? -1 : (*ai > *bi ? 1 : 0);
  if (ai == nullptr && bi == nullptr) {
    const double x = std::get<double>(a.value);
    const double y = std::get<double>(b.value);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // One integer, one double: compare exactly, never through a rounded double.
  const bool flipped = ai == nullptr;
  const std::int64_t i = flipped ? *bi : *ai;
  const double d = flipped ? std::get<double>(a.value) : std::get<double>(b.value);
  int r;
  if (std::isnan(d)) {
    r = -1;  // only memo keys ever hold NaN; it equals no integer
  } else if (d >= kTwo63) {
    r = -1;
  } else if (d < -kTwo63) {
    r = 1;
  } else {
    const double floor_d = std::floor(d);
    const auto t = static_cast<std::int64_t>(floor_d);
    if (i < t)
      r = -1;
    else if (i > t)
      r = 1;
    else
      r = d > floor_d ? -1 : 0;
  }
  return flipped ? -r : r;
}

bool operator==(const NumKey& a, const NumKey& b) {
  return compare(a, b) == 0;
}

std::size_t NumKeyHash::operator()(const NumKey& k) const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&k.value)) return std::hash<std::int64_t>{}(*i);
  const double d = std::get<double>(k.value);
  if (auto i = exact_int(d)) return std::hash<std::int64_t>{}(*i);
  return std::hash<double>{}(d);
}

std::string label_text(const fake::Number& x) {
  if (const auto* i = std::get_if<std::int64_t>(&x)) return std::to_string(*i);
  return base::repr_float(std::get<double>(x));
}

bool integral_value(const fake::Number& x) {
  if (std::holds_alternative<std::int64_t>(x)) return true;
  const double d = std::get<double>(x);
  return std::isfinite(d) && d == std::trunc(d);
}

// ---- NumericScope ---------------------------------------------------------

NumericScope::NumericScope(std::string key, std::string method, double noise_pct)
    : key_(std::move(key)),
      method_(std::move(method)),
      noise_pct_(noise_pct),
      lo_(std::nan("")),
      hi_(std::nan("")) {}

void NumericScope::add(const fake::Number& x) {
  if (index_.insert(NumKey(x)).second) values_.push_back(x);
}

void NumericScope::stats() {
  if (values_.empty()) return;
  NumKey lo = values_.front();
  NumKey hi = values_.front();
  int decimals = 0;
  for (const auto& v : values_) {
    if (NumKey(v) < lo) lo = v;
    if (hi < NumKey(v)) hi = v;
    decimals = std::max(decimals, fake::decimals_of(v));
  }
  lo_ = lo.as_double();
  hi_ = hi.as_double();
  all_unit_ = lo_ >= 0.0 && hi_ <= 1.0;
  decimals_ = decimals;
  all_int_ = decimals == 0;
}

void NumericScope::prepare(Session& session, bool percent) {
  if (prepared_) return;
  stats();
  percent_ = percent;
  if (method_ == "shuffle" && values_.size() < 2) method_ = "scale";
  if (method_ == "range" && !(lo_ < hi_)) method_ = "scale";  // NaN bounds fall back too
  if (method_ == "scale") {
    prepare_scale(session, percent);
  } else if (method_ == "shuffle") {
    std::vector<NumKey> sorted(values_.begin(), values_.end());
    std::sort(sorted.begin(), sorted.end());
    fake::Drbg rng = session.rng("shuffle", key_, 0);
    const std::vector<NumKey> order = rng.shuffled(std::move(sorted));
    const std::size_t n = order.size();
    for (std::size_t i = 0; i < n; ++i) shuffle_map_[order[i]] = order[(i + 1) % n].value;
  }
  prepared_ = true;
}

void NumericScope::prepare_scale(Session& session, bool percent) {
  std::optional<double> cap;
  if (percent && all_unit_ && hi_ > 0.0) cap = 1.0 / hi_;
  fake::Drbg first = session.rng("scale", key_, 0);
  double factor = fake::draw_factor(first, cap);
  if (factor < 1.0 && collides(factor, percent)) {
    fake::Drbg second = session.rng("scale", key_, 1);
    const double other = fake::draw_factor(second, cap, 1.0);
    if (other >= 1.0 || !collides(other, percent)) factor = other;
  }
  factor_ = factor;
}

bool NumericScope::collides(double factor, bool percent) const {
  std::unordered_set<NumKey, NumKeyHash> results;
  results.reserve(values_.size());
  for (const auto& v : values_)
    if (!results.insert(NumKey(scaled(v, factor, percent))).second) return true;
  return false;
}

int NumericScope::digits(const fake::Number& x) const {
  const int d = fake::decimals_of(x);
  return d == 0 ? 0 : std::max(d, decimals_);
}

fake::Number NumericScope::scaled(const fake::Number& x, double factor, bool percent) const {
  const double xd = NumKey(x).as_double();
  double y = xd * factor;
  if (!std::isfinite(y)) y = xd / factor;  // only near the double range's end
  int n = digits(x);
  if (percent && all_unit_) {
    y = std::clamp(y, 0.0, 1.0);
    n += 2;
  }
  return fake::round_to(y, n, false);
}

std::string NumericScope::label(const fake::Number& x) const {
  return key_ + "|" + label_text(x);
}

fake::Number NumericScope::fake(const fake::Number& x, Session& session, bool percent) {
  if (!prepared_) {
    // First met in pass B: derive the scope from what it is asked, so that
    // it never answers with the original itself or with NaN bounds.
    add(x);
    prepare(session, percent);
  }
  const double xd = NumKey(x).as_double();
  const bool integral = std::holds_alternative<std::int64_t>(x) || (all_int_ && integral_value(x));

  if (method_ == "shuffle") {
    const auto found = shuffle_map_.find(NumKey(x));
    const fake::Number y = found == shuffle_map_.end() ? x : found->second;
    if (integral && !std::holds_alternative<std::int64_t>(y)) {
      if (auto i = exact_int(std::get<double>(y))) return *i;
    }
    return y;
  }
  if (method_ == "noise") {
    fake::Drbg rng = session.rng("noise", label(x), 0);
    const double u = rng.uniform(-1.0, 1.0);
    const double e = u * noise_pct_ / 100.0;
    const double m = 1.0 + e;
    double y = xd * m;
    if (!std::isfinite(y)) y = xd / m;
    return fake::round_to(y, fake::decimals_of(x), integral);
  }
  if (method_ == "range") {
    fake::Drbg rng = session.rng("range", label(x), 0);
    double y;
    if (std::isfinite(hi_ - lo_)) {
      y = rng.uniform(lo_, hi_);
    } else {
      const double u = rng.random();
      y = lo_ * (1.0 - u) + hi_ * u;
    }
    return fake::round_to(y, decimals_, all_int_);
  }
  double y = xd * factor_;
  if (!std::isfinite(y)) y = xd / factor_;
  int n = digits(x);
  if (percent && all_unit_) {
    y = std::clamp(y, 0.0, 1.0);
    n += 2;
  }
  return fake::round_to(y, n, integral);
}

void NumericScope::wipe() {
  values_.clear();
  index_.clear();
  shuffle_map_.clear();
}

std::string to_string(const NumericScope& scope) {
  return "NumericScope(" + scope.method() + ", n=" + std::to_string(scope.size()) + ")";
}

std::ostream& operator<<(std::ostream& os, const NumericScope& scope) {
  return os << to_string(scope);
}

// ---- DateScope -------------------------------------------------------------

namespace {
base::Date day_of(const fake::Calendar& d) {
  if (const auto* date = std::get_if<base::Date>(&d)) return *date;
  return std::get<base::DateTime>(d).date;
}
}  // namespace

std::string iso_text(const fake::Calendar& d) {
  if (const auto* date = std::get_if<base::Date>(&d)) return base::isoformat(*date);
  return base::isoformat(std::get<base::DateTime>(d), 'T');
}

DateScope::DateScope(std::string key, std::string method)
    : key_(std::move(key)), method_(std::move(method)) {}

void DateScope::add(const fake::Calendar& d) {
  const base::Date day = day_of(d);
  if (!lo_ || day < *lo_) lo_ = day;
  if (!hi_ || day > *hi_) hi_ = day;
}

fake::Calendar DateScope::fake(const fake::Calendar& d, Session& session, bool keep_weekday,
                               const fake::DateText* layout) const {
  if (method_ == "range" && lo_ && hi_ && *lo_ < *hi_) {
    fake::Drbg rng = session.rng("date_range", key_ + "|" + iso_text(d), 0);
    return fake::random_between(rng, fake::Calendar(*lo_), fake::Calendar(*hi_), d);
  }
  const std::int64_t offset = session.date_offset(keep_weekday);
  if (layout != nullptr) return fake::shift_for_layout(*layout, d, offset);
  return fake::shift(d, offset);
}

std::string to_string(const DateScope& scope) {
  return "DateScope(" + scope.method() + ")";
}

std::ostream& operator<<(std::ostream& os, const DateScope& scope) {
  return os << to_string(scope);
}

}  // namespace morva::core::replace
