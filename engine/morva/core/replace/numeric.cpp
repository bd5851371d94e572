#include "morva/core/replace/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/secure.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

// Generator labels (scope, key, attempt) used here and nowhere else; changing
// one changes every fake of that kind in every session:
//   first scale factor   ("scale", scope key, 0)
//   second scale factor  ("scale", scope key, 1)
//   shuffle permutation  ("shuffle", scope key, 0)
//   noise of a value     ("noise", scope key "|" label text, 0)
//   range of a number    ("range", scope key "|" label text, 0)
//   range of a date      ("date_range", scope key "|" ISO text, 0)
//   another number fake  (the method, scope key "|" label text, attempt >= 1)
//   another date fake    ("date_redraw", scope key "|" ISO text, attempt >= 1)

namespace morva::core::replace {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// A double without fraction inside the int64 range, as that integer.
std::optional<std::int64_t> exact_int(double d) {
  if (!(d >= -kTwo63 && d < kTwo63) || d != std::trunc(d)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Lists from which a scope or the ledger sorts and reads them on several
// threads (a number zone holds millions of values), and the items a thread
// takes at a time.
constexpr std::size_t kThreadsFrom = std::size_t{1} << 16;
constexpr std::size_t kRun = std::size_t{1} << 15;

std::size_t threads_for(std::size_t items) {
  return items < kThreadsFrom ? 1 : platform::processor_count();
}

// Sorts `v` by `less`, equal items in their order when `stable`. A long
// list is sorted on several threads (stably) in copies that are overwritten
// when let go: the values are originals.
template <typename T, typename Less>
void sort_values(std::vector<T>& v, Less less, bool stable) {
  const std::size_t threads = threads_for(v.size());
  if (threads == 1) {
    if (stable)
      std::stable_sort(v.begin(), v.end(), less);
    else
      std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<T, base::SecureAllocator<T>> sorted(v.begin(), v.end());
  platform::sort_in_runs(threads, sorted, kRun, less);
  std::copy(sorted.begin(), sorted.end(), v.begin());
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
  values_.push_back(x);
}

void NumericScope::settle_values() {
  // A big number zone adds millions of values, nearly all distinct: sorting
  // them once costs far less than a table of them, and nothing the scope
  // works out depends on the order they came in. The stable sort keeps the
  // first of equal values, as 12 and 12.0 draw differently.
  const auto below = [](const fake::Number& a, const fake::Number& b) {
    return NumKey(a) < NumKey(b);
  };
  const auto same = [](const fake::Number& a, const fake::Number& b) {
    return NumKey(a) == NumKey(b);
  };
  sort_values(values_, below, true);
  values_.erase(std::unique(values_.begin(), values_.end(), same), values_.end());
}

std::vector<std::int8_t> NumericScope::stats() {
  static_assert(fake::MAX_DECIMALS <= INT8_MAX);  // decimals_of's greatest answer
  std::vector<std::int8_t> decimals(values_.size());
  if (values_.empty()) return decimals;
  // Sorted and distinct: the first value is the least, the last the greatest.
  lo_ = NumKey(values_.front()).as_double();
  hi_ = NumKey(values_.back()).as_double();
  platform::run_in_slices(threads_for(values_.size()), values_.size(), kRun,
                          [&](std::size_t from, std::size_t to) {
                            for (std::size_t i = from; i < to; ++i)
                              decimals[i] = static_cast<std::int8_t>(fake::decimals_of(values_[i]));
                          });
  all_unit_ = lo_ >= 0.0 && hi_ <= 1.0;
  decimals_ = *std::max_element(decimals.begin(), decimals.end());
  all_int_ = decimals_ == 0;
  return decimals;
}

void NumericScope::prepare(KeyedSecret& session, bool percent) {
  if (prepared_) return;
  settle_values();
  const std::vector<std::int8_t> decimals = stats();
  percent_ = percent;
  if (method_ == "shuffle" && values_.size() < 2) method_ = "scale";
  if (method_ == "range" && !(lo_ < hi_)) method_ = "scale";  // NaN bounds fall back too
  if (method_ == "scale") {
    prepare_scale(session, percent, decimals);
  } else if (method_ == "shuffle") {
    std::vector<NumKey> sorted(values_.begin(), values_.end());
    fake::Drbg rng = session.rng("shuffle", key_, 0);
    const std::vector<NumKey> order = rng.shuffled(std::move(sorted));
    const std::size_t n = order.size();
    for (std::size_t i = 0; i < n; ++i) shuffle_map_[order[i]] = order[(i + 1) % n].value;
  }
  prepared_ = true;
}

void NumericScope::prepare_scale(KeyedSecret& session, bool percent,
                                 const std::vector<std::int8_t>& decimals) {
  std::optional<double> cap;
  if (percent && all_unit_ && hi_ > 0.0) cap = 1.0 / hi_;
  fake::Drbg first = session.rng("scale", key_, 0);
  double factor = fake::draw_factor(first, cap);
  if (factor < 1.0 && collides(factor, percent, decimals)) {
    fake::Drbg second = session.rng("scale", key_, 1);
    const double other = fake::draw_factor(second, cap, 1.0);
    if (other >= 1.0 || !collides(other, percent, decimals)) factor = other;
  }
  factor_ = factor;
}

bool NumericScope::collides(double factor, bool percent,
                            const std::vector<std::int8_t>& decimals) const {
  // The fakes side by side, sorted: two values collide when neighbours
  // are equal.
  std::vector<NumKey, base::SecureAllocator<NumKey>> results(values_.size());
  const std::size_t threads = threads_for(values_.size());
  platform::run_in_slices(threads, values_.size(), kRun, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      results[i] = NumKey(scaled(values_[i], digits_of(decimals[i]), factor, percent));
  });
  platform::sort_in_runs(threads, results, kRun, std::less<>());
  return std::adjacent_find(results.begin(), results.end()) != results.end();
}

int NumericScope::digits_of(int decimals) const {
  return decimals == 0 ? 0 : std::max(decimals, decimals_);
}

int NumericScope::digits(const fake::Number& x) const {
  return digits_of(fake::decimals_of(x));
}

fake::Number NumericScope::scaled(const fake::Number& x, int digits, double factor,
                                  bool percent) const {
  const double xd = NumKey(x).as_double();
  double y = xd * factor;
  if (!std::isfinite(y)) y = xd / factor;  // only near the double range's end
  int n = digits;
  if (percent && all_unit_) {
    y = std::clamp(y, 0.0, 1.0);
    n += 2;
  }
  return fake::round_to(y, n, false);
}

std::string NumericScope::label(const fake::Number& x) const {
  return key_ + "|" + label_text(x);
}

fake::Number NumericScope::fake(const fake::Number& x, KeyedSecret& session, bool percent) {
  if (!prepared_) {
    // First met in the rewrite pass: derive the scope from what it is asked, so that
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

fake::Number NumericScope::redraw(const fake::Number& x, const fake::Number& first, int attempt,
                                  KeyedSecret& session, bool percent) const {
  const bool unit = percent && all_unit_;
  bool integral = std::holds_alternative<std::int64_t>(x) || (all_int_ && integral_value(x));
  fake::Drbg rng = session.rng(method_, label(x), static_cast<std::uint32_t>(attempt));
  int step = attempt;
  if (method_ == "range" && lo_ < hi_) {
    if (attempt <= REDRAWS_IN_RANGE) {
      double y;
      if (std::isfinite(hi_ - lo_)) {
        y = rng.uniform(lo_, hi_);
      } else {
        const double u = rng.random();
        y = lo_ * (1.0 - u) + hi_ * u;
      }
      return fake::round_to(y, decimals_, all_int_);
    }
    step -= REDRAWS_IN_RANGE;
  }
  int n;  // the decimals the first fake was given
  if (method_ == "range") {
    n = decimals_;
  } else if (method_ == "noise") {
    n = fake::decimals_of(x);
  } else if (method_ == "shuffle") {
    n = fake::decimals_of(first);
  } else {
    n = digits(x) + (unit ? 2 : 0);
  }
  if (integral) n = 0;
  const double u = rng.random();
  const double f = NumKey(first).as_double();
  const double xd = NumKey(x).as_double();
  const double sign = f < 0.0 || (f == 0.0 && xd < 0.0) ? -1.0 : 1.0;
  // A zero fake has no decade of its own: it grows from the smallest step
  // its decimals can show.
  const double m = std::max(std::fabs(f), std::pow(10.0, -n));
  const double e = std::floor(std::log10(m));
  double lo = std::pow(10.0, e);
  double hi = lo * 10.0;
  double y;
  if (step <= ATTEMPTS_PER_BAND) {
    const double spread = 0.1 * step;
    const double a = std::max(lo, m * (1.0 - spread));
    const double b = std::min(hi, m * (1.0 + spread));
    y = a + (b - a) * u;
  } else if (step <= 3 * ATTEMPTS_PER_BAND) {
    y = lo + (hi - lo) * u;
  } else {
    // Past its decade: one decade more (or, for a fraction that cannot pass
    // 1, one decimal more) every ATTEMPTS_PER_BAND attempts.
    const int wider = std::min((step - 1) / ATTEMPTS_PER_BAND - 2, 300);
    if (unit) {
      n = std::min(n + wider, 15);
      integral = false;
      // More decimals do not show in a share written whole ("20%"): past
      // every redraw of its decade, the fraction may take any place of the
      // unit range.
      if (attempt > MAX_REDRAWS) {
        lo = 0.0;
        hi = 1.0;
      }
    } else {
      const double scale = std::pow(10.0, wider);
      lo *= scale;
      hi *= scale;
    }
    y = lo + (hi - lo) * u;
    if (!std::isfinite(y)) y = m;
  }
  if (unit) y = std::clamp(y, 0.0, 1.0);
  return fake::round_to(sign * y, n, integral);
}

void NumericScope::wipe() {
  values_.clear();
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

fake::Calendar DateScope::fake(const fake::Calendar& d, KeyedSecret& session, bool keep_weekday,
                               const fake::DateText* layout) const {
  if (ranged()) {
    fake::Drbg rng = session.rng("date_range", key_ + "|" + iso_text(d), 0);
    return fake::random_between(rng, fake::Calendar(*lo_), fake::Calendar(*hi_), d);
  }
  const std::int64_t offset = session.date_offset(keep_weekday);
  if (layout != nullptr) return fake::shift_for_layout(*layout, d, offset);
  return fake::shift(d, offset);
}

std::string DateScope::redraw_key(const fake::Calendar& d) const {
  return key_ + "|" + iso_text(d);
}

bool DateScope::ranged() const {
  return method_ == "range" && lo_ && hi_ && *lo_ < *hi_;
}

std::int64_t DateScope::redraw_reach(int attempt) const {
  int step = attempt;
  if (ranged()) {
    if (attempt <= REDRAWS_IN_RANGE) return 0;
    step -= REDRAWS_IN_RANGE;
  }
  // The reach doubles every band.
  const int band = std::min((step - 1) / ATTEMPTS_PER_BAND, 12);
  return std::int64_t{30} << band;
}

fake::Calendar DateScope::redraw_with(fake::Drbg& rng, const fake::Calendar& d, int attempt,
                                      KeyedSecret& session, bool keep_weekday,
                                      const fake::DateText* layout) const {
  const std::int64_t reach = redraw_reach(attempt);
  if (reach == 0) return fake::random_between(rng, fake::Calendar(*lo_), fake::Calendar(*hi_), d);
  // Further days, drawn in ±1..reach.
  std::int64_t extra = rng.between(-reach, reach - 1);
  if (extra >= 0) ++extra;
  if (keep_weekday) extra *= 7;
  const std::int64_t offset = session.date_offset(keep_weekday) + extra;
  if (layout != nullptr) return fake::shift_for_layout(*layout, d, offset);
  return fake::shift(d, offset);
}

std::optional<std::pair<std::int64_t, std::int64_t>> DateScope::redraw_days(
    const fake::Calendar& d, int attempt, KeyedSecret& session, bool keep_weekday) const {
  const auto* day = std::get_if<base::Date>(&d);
  if (day == nullptr) return std::nullopt;
  const std::int64_t days = redraw_reach(attempt);
  if (days == 0) return std::make_pair(base::to_ordinal(*lo_), base::to_ordinal(*hi_));
  const std::int64_t reach = days * (keep_weekday ? 7 : 1);
  const std::int64_t centre = base::to_ordinal(*day) + session.date_offset(keep_weekday);
  const std::int64_t first = centre - reach;
  const std::int64_t last = centre + reach;
  if (first < base::to_ordinal(fake::FLOOR) || last >= base::to_ordinal(fake::CEILING))
    return std::nullopt;
  return std::make_pair(first, last);
}

// ---- FakeLedger ------------------------------------------------------------------

namespace {

// A date or date-time as microseconds since 0001-01-01 00:00, a date being
// its midnight.
std::int64_t micros_of(const fake::Calendar& c) {
  base::DateTime dt;
  if (const auto* d = std::get_if<base::Date>(&c))
    dt = base::DateTime{*d, base::Time{}};
  else
    dt = std::get<base::DateTime>(c);
  const std::int64_t seconds = base::to_ordinal(dt.date) * 86400 + dt.time.hour * 3600 +
                               dt.time.minute * 60 + dt.time.second;
  return seconds * 1000000 + dt.time.microsecond;
}

// An original date tells a date from the date-time of its midnight.
std::int64_t original_code(const fake::Calendar& c) {
  return micros_of(c) * 2 + (std::holds_alternative<base::DateTime>(c) ? 1 : 0);
}

template <typename T>
void sort_unique(std::vector<T>& v) {
  // Equal items are alike: a short list needs no stable sort's buffer.
  sort_values(v, std::less<>(), false);
  const auto end = std::unique(v.begin(), v.end());
  // The values past the kept ones are originals too.
  std::fill(end, v.end(), T{});
  v.erase(end, v.end());
}

// Every kFenceStep-th value of a sorted list. A lookup searches the fence,
// small enough to stay in the cache, then one block of the list: a few
// reads from memory instead of one at nearly every halving of a list of
// millions, and the fakes of a number zone look up several values each.
constexpr std::size_t kFenceStep = 64;

std::vector<double> fence_of(const std::vector<double>& sorted) {
  std::vector<double> fence;
  fence.reserve(sorted.size() / kFenceStep + 1);
  for (std::size_t i = 0; i < sorted.size(); i += kFenceStep) fence.push_back(sorted[i]);
  return fence;
}

bool fenced_contains(const std::vector<double>& sorted, const std::vector<double>& fence,
                     double x) {
  const auto above = std::upper_bound(fence.begin(), fence.end(), x);
  if (above == fence.begin()) return false;
  const auto block = static_cast<std::size_t>(above - fence.begin() - 1) * kFenceStep;
  const auto from = sorted.begin() + static_cast<std::ptrdiff_t>(block);
  const auto to =
      sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), block + kFenceStep));
  return std::binary_search(from, to, x);
}

}  // namespace

void FakeLedger::count_zone(double x) {
  if (std::isnan(x)) return;
  if (!zone_filter_.empty()) zone_filter_.wipe();
  ++zone_counts_.at(x)[0];
}

void FakeLedger::zones_counted() {
  std::vector<double> counted;
  counted.reserve(zone_counts_.size());
  zone_counts_.each([&counted](double x, const NumberCounts::Counts&) { counted.push_back(x); });
  zone_filter_ = NumberFilter(counted);
  base::cleanse_capacity(counted);
}

void FakeLedger::forbid(double x, bool outside) {
  if (std::isnan(x)) return;
  if (outside) {
    // A value the zones hold counts as outside only when the files hold it
    // more often (decided by seal).
    NumberCounts::Counts* counts = zone_filter_.may_contain(x) ? zone_counts_.find(x) : nullptr;
    if (counts != nullptr) {
      ++(*counts)[1];
      return;
    }
  }
  keep_forbidden(x, outside);
}

void FakeLedger::forbid_uncounted(double x) {
  if (!std::isnan(x)) keep_forbidden(x, true);
}

void FakeLedger::keep_forbidden(double x, bool outside) {
  std::vector<double>& v = outside ? outside_ : numbers_;
  std::size_t& sorted = outside ? outside_sorted_ : numbers_sorted_;
  v.push_back(x);
  // Kept near its distinct values: compacted whenever it doubles.
  if (v.size() >= 2 * sorted + 4096) {
    sort_unique(v);
    sorted = v.size();
  }
}

bool FakeLedger::counts(double x) const {
  return !std::isnan(x) && zone_filter_.may_contain(x) && zone_counts_.contains(x);
}

void FakeLedger::forbid(const fake::Calendar& d) {
  dates_.push_back(micros_of(d));
  if (dates_.size() >= 2 * dates_sorted_ + 4096) {
    sort_unique(dates_);
    dates_sorted_ = dates_.size();
  }
}

void FakeLedger::seal() {
  zone_counts_.each([this](double x, const NumberCounts::Counts& counts) {
    if (counts[1] > counts[0]) outside_.push_back(x);
  });
  zone_counts_.clear();
  zone_filter_.wipe();
  sort_unique(numbers_);
  sort_unique(outside_);
  sort_unique(dates_);
  // A day is forbidden when a forbidden instant lies within the slack of
  // its midnight, the only one of its midnights near enough.
  constexpr std::int64_t kDayMicros = std::int64_t{86'400} * 1'000'000;
  forbidden_days_.clear();
  for (const std::int64_t at : dates_) {
    const std::int64_t day = at / kDayMicros - (at % kDayMicros < 0 ? 1 : 0);
    if (at - day * kDayMicros <= DATE_SLACK_MICROS) forbidden_days_.push_back(day);
    if ((day + 1) * kDayMicros - at <= DATE_SLACK_MICROS) forbidden_days_.push_back(day + 1);
  }
  sort_unique(forbidden_days_);
  numbers_sorted_ = numbers_.size();
  outside_sorted_ = outside_.size();
  numbers_fence_ = fence_of(numbers_);
  outside_fence_ = fence_of(outside_);
  numbers_filter_ = NumberFilter(numbers_);
  outside_filter_ = NumberFilter(outside_);
  dates_sorted_ = dates_.size();
}

bool FakeLedger::number_free(const NumKey& fake, const NumKey& original,
                             bool may_be_original) const {
  const double f = fake.as_double();
  if (fake == original) {
    // Only zero stays itself; any other original would show through.
    if (f != 0.0) return false;
  } else {
    if (outside_filter_.may_contain(f) && fenced_contains(outside_, outside_fence_, f))
      return false;
    if (!may_be_original && numbers_filter_.may_contain(f) &&
        fenced_contains(numbers_, numbers_fence_, f))
      return false;
  }
  const auto owner = number_owner_.find(fake);
  return owner == number_owner_.end() || owner->second == original;
}

void FakeLedger::claim(const NumKey& fake, const NumKey& original) {
  number_owner_.try_emplace(fake, original);
}

// The restore finds a date-time within DATE_SLACK_MICROS of a fake, so a
// fake keeps that far from every value and from other originals' fakes.
bool FakeLedger::date_open(const fake::Calendar& fake, const fake::Calendar& original) const {
  const std::int64_t f = micros_of(fake);
  if (std::llabs(f - micros_of(original)) <= DATE_SLACK_MICROS) return false;
  const auto near = std::lower_bound(dates_.begin(), dates_.end(), f - DATE_SLACK_MICROS);
  return near == dates_.end() || *near > f + DATE_SLACK_MICROS;
}

namespace {

// A date-time's block for the ledger's claims: wider than date_free's
// window, so that the window touches at most two blocks.
constexpr std::int64_t DATE_BLOCK_MICROS = 16;
static_assert(DATE_BLOCK_MICROS > 2 * DATE_SLACK_MICROS);

std::int64_t date_block(std::int64_t micros) {
  // Rounded down for dates before the epoch too.
  const std::int64_t q = micros / DATE_BLOCK_MICROS;
  return micros % DATE_BLOCK_MICROS < 0 ? q - 1 : q;
}

}  // namespace

bool FakeLedger::days_forbidden(std::int64_t first, std::int64_t last) const {
  if (last < first) return false;
  const auto from = std::lower_bound(forbidden_days_.begin(), forbidden_days_.end(), first);
  const auto to = std::upper_bound(from, forbidden_days_.end(), last);
  return to - from == last - first + 1;
}

bool FakeLedger::date_free(const fake::Calendar& fake, const fake::Calendar& original) const {
  if (!date_open(fake, original)) return false;
  const std::int64_t f = micros_of(fake);
  const std::int64_t low = date_block(f - DATE_SLACK_MICROS);
  const std::int64_t high = date_block(f + DATE_SLACK_MICROS);
  if (!date_blocks_.contains(low) && (high == low || !date_blocks_.contains(high))) return true;
  const std::int64_t code = original_code(original);
  for (std::int64_t delta = -DATE_SLACK_MICROS; delta <= DATE_SLACK_MICROS; ++delta) {
    const auto owner = date_owner_.find(f + delta);
    if (owner != date_owner_.end() && owner->second != code) return false;
  }
  return true;
}

void FakeLedger::claim(const fake::Calendar& fake, const fake::Calendar& original) {
  const std::int64_t f = micros_of(fake);
  date_owner_.try_emplace(f, original_code(original));
  date_blocks_.try_emplace(date_block(f));
}

void FakeLedger::wipe() {
  base::cleanse_capacity(numbers_);
  base::cleanse_capacity(outside_);
  base::cleanse_capacity(numbers_fence_);
  base::cleanse_capacity(outside_fence_);
  numbers_filter_.wipe();
  outside_filter_.wipe();
  base::cleanse_capacity(dates_);
  base::cleanse_capacity(forbidden_days_);
  numbers_sorted_ = outside_sorted_ = dates_sorted_ = 0;
  zone_counts_.clear();
  zone_filter_.wipe();
  number_owner_.clear();
  date_owner_.clear();
  date_blocks_.clear();
}

std::string to_string(const DateScope& scope) {
  return "DateScope(" + scope.method() + ")";
}

std::ostream& operator<<(std::ostream& os, const DateScope& scope) {
  return os << to_string(scope);
}

}  // namespace morva::core::replace
