// Number and date strategies over a scope: the set of originals whose fakes
// are derived together (a whole zone, one column of it, or a scale group
// spanning zones), so that a column's fakes still look like that column.
//
// A NumericScope collects the numbers of the collect pass (`add`), fixes its secret
// parameters once (`prepare`: statistics, the scale factor, the shuffle
// cycle) and then answers `fake`. Scaling keeps ratios, order, sign and
// decimals. A DateScope only widens its bounds as dates arrive. Every random
// choice comes from KeyedSecret::rng under the labels documented in numeric.cpp,
// so the same secret and originals give the same fakes in every process.
//
// A scope first asked in the rewrite pass, with no collect-pass value, prepares itself from
// the first number it is asked about: an unprepared scope would otherwise
// hand back the original number (or NaN bounds for "range").
//
// Not thread-safe: one anonymiser and its scopes live on one thread. Printed
// forms show the method and counts only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/base/flat_map.hpp"
#include "morva/core/fake/dates.hpp"
#include "morva/core/fake/numeric.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/number_counts.hpp"
#include "morva/core/replace/number_filter.hpp"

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

  // The collect pass: a finite number. A value equal to one already held is ignored
  // (the first one added stays). After prepare, values no longer count.
  void add(const fake::Number& x);

  // Fixes the statistics, the final method, the factor or the shuffle map.
  // `percent`: every number added was a percentage. Runs once; a second call
  // does nothing.
  void prepare(KeyedSecret& session, bool percent);

  // The fake of a finite number. An unprepared scope first prepares itself
  // from x alone. Never returns a non-finite number.
  fake::Number fake(const fake::Number& x, KeyedSecret& session, bool percent);

  // The attempt-th other fake of x (attempt 1, 2, …) for when `first`, the
  // fake `fake` gave, is taken. One draw from the generator (method, scope key
  // "|" label text of x, attempt). The first attempts stay near `first`, then
  // spread over its decade, then every ATTEMPTS_PER_BAND attempts one decade
  // wider (a fraction of a percent scope, which cannot grow past 1, gains a
  // decimal instead, and past MAX_REDRAWS spreads over the whole unit
  // range). Sign and decimals are those of `first`; a range scope
  // draws its first REDRAWS_IN_RANGE attempts between its bounds.
  fake::Number redraw(const fake::Number& x, const fake::Number& first, int attempt,
                      KeyedSecret& session, bool percent) const;

  // Forgets the originals (values and shuffle map).
  void wipe();

  const std::string& key() const { return key_; }
  const std::string& method() const { return method_; }
  double noise_pct() const { return noise_pct_; }
  bool prepared() const { return prepared_; }
  // The distinct values once prepared; before, the values added.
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
  // values_ sorted, each value once.
  void settle_values();
  // The bounds and decimals of the settled values; the decimals of each.
  std::vector<std::int8_t> stats();
  // `decimals`: stats' decimals of each value.
  void prepare_scale(KeyedSecret& session, bool percent, const std::vector<std::int8_t>& decimals);
  bool collides(double factor, bool percent, const std::vector<std::int8_t>& decimals) const;
  // The decimals a fake of a value with `decimals` of its own is given.
  int digits_of(int decimals) const;
  int digits(const fake::Number& x) const;
  // x scaled by `factor`, with `digits` decimals (two more for a percentage
  // of the unit range).
  fake::Number scaled(const fake::Number& x, int digits, double factor, bool percent) const;
  std::string label(const fake::Number& x) const;

  std::string key_;
  std::string method_;
  double noise_pct_;
  std::vector<fake::Number> values_;  // as added; sorted and distinct once prepared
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

inline constexpr std::string_view DATE_REDRAW = "date_redraw";

class DateScope {
 public:
  DateScope(std::string key, std::string method);

  // Widens the bounds with the calendar date of d.
  void add(const fake::Calendar& d);

  // The fake of d, of d's type (a date-time keeps its time of day). With
  // `layout`, the date was written as text: a shift keeps a two-digit year
  // inside the window it reads back in.
  fake::Calendar fake(const fake::Calendar& d, KeyedSecret& session, bool keep_weekday,
                      const fake::DateText* layout = nullptr) const;

  // The attempt-th other fake of d (attempt 1, 2, …) for when the first is
  // taken, in two halves, so that callers key many generators at once: the
  // generator of attempt k is session.rng(DATE_REDRAW, redraw_key(d), k),
  // and redraw_with draws the attempt from it. A range scope draws between
  // its bounds for the first REDRAWS_IN_RANGE attempts; otherwise d moves by
  // the session's offset and a drawn number of further days that grows with
  // the attempt (whole weeks with keep_weekday). d's type and time of day are
  // kept.
  std::string redraw_key(const fake::Calendar& d) const;
  fake::Calendar redraw_with(fake::Drbg& rng, const fake::Calendar& d, int attempt,
                             KeyedSecret& session, bool keep_weekday,
                             const fake::DateText* layout = nullptr) const;
  // The days (ordinals, both ends included) where redraw_with's attempt of
  // the date `d` without a layout lands, whatever its generator draws;
  // nullopt for a date-time, or when the span reaches an end of the
  // calendar, where shift turns back. Lets a caller pass over an attempt
  // that can only land on forbidden days without keying its generator.
  std::optional<std::pair<std::int64_t, std::int64_t>> redraw_days(const fake::Calendar& d,
                                                                   int attempt,
                                                                   KeyedSecret& session,
                                                                   bool keep_weekday) const;

  const std::string& key() const { return key_; }
  const std::string& method() const { return method_; }
  const std::optional<base::Date>& lo() const { return lo_; }
  const std::optional<base::Date>& hi() const { return hi_; }

 private:
  // A range scope with two different bounds: its fakes and first redraws
  // lie between them.
  bool ranged() const;
  // How many days the attempt-th redraw may move beyond the session's
  // offset, either way (before whole weeks); 0 for a redraw between the
  // range's bounds.
  std::int64_t redraw_reach(int attempt) const;

  std::string key_;
  std::string method_;
  std::optional<base::Date> lo_;
  std::optional<base::Date> hi_;
};

// The numbers and dates one job's fakes must keep clear of, and the fakes it
// has issued, so that a fake stands for one original only and the restore
// never takes an untouched value for a fake:
//   - two different originals never share a fake;
//   - a fake never equals a zone original (an original's own zero excepted,
//     which stays zero) nor a value that stands anywhere in the job's files.
// Numbers compare by value across integers and floats, dates and date-times
// as date-times (a date is its midnight), as the restore compares them. The
// forbidden values are kept as sorted plain numbers, 8 bytes each, and are
// overwritten when the ledger is wiped.
class FakeLedger {
 public:
  // The collect pass: a value no fake may equal: a zone original, or (`outside`) a
  // value read anywhere in the job's files, zones included. NaN is ignored.
  void forbid(double x, bool outside);
  // The collect pass: one reading of a zone cell. A value the files hold more often
  // than the zones do stands outside them, even for a shuffle, whose fakes
  // are the zones' own values.
  void count_zone(double x);
  void forbid(const fake::Calendar& d);
  // Whether forbid(x, true) counts x rather than keeping it: x is a number
  // read in the zones, before seal. It reads only which numbers are counted,
  // which forbid never changes, so other threads may ask while one forbids.
  bool counts(double x) const;
  // The zones are all read: counts() and forbid() first ask a filter of
  // their numbers, small enough to stay in the cache, since nearly every
  // number of the files is none of them. A later count_zone drops it.
  void zones_counted();
  // forbid(x, true) for an x the caller knows counts() is false for: the
  // counts are not searched for it.
  void forbid_uncounted(double x);
  // Ends the collect pass: the forbidden values sorted once for lookups.
  void seal();

  // Whether `fake` may stand for `original`; claim records that it does.
  // `may_be_original`: a shuffle, whose fakes are the scope's originals.
  bool number_free(const NumKey& fake, const NumKey& original, bool may_be_original) const;
  void claim(const NumKey& fake, const NumKey& original);
  bool date_free(const fake::Calendar& fake, const fake::Calendar& original) const;
  // The part of date_free that no claim changes: `fake` keeps clear of
  // `original` and of every forbidden date. Reads only what seal left, so
  // several threads may ask it at once while nothing else changes the ledger.
  bool date_open(const fake::Calendar& fake, const fake::Calendar& original) const;
  // Whether every day from `first` to `last` (ordinals, both included) is
  // forbidden at its midnight, so that no date there is open for any
  // original. Reads only what seal left, as date_open does.
  bool days_forbidden(std::int64_t first, std::int64_t last) const;
  void claim(const fake::Calendar& fake, const fake::Calendar& original);

  // Whether the collect pass met a zone number or date: only then do outside values
  // matter.
  bool has_values() const { return !numbers_.empty() || !dates_.empty(); }
  void wipe();

 private:
  // x into the zone originals or (`outside`) the values of the files.
  void keep_forbidden(double x, bool outside);

  std::vector<double> numbers_;  // zone originals
  std::vector<double> outside_;
  // Every few values of each list once sealed, for number_free's lookups,
  // and the filters that answer most of them first.
  std::vector<double> numbers_fence_;
  std::vector<double> outside_fence_;
  NumberFilter numbers_filter_;
  NumberFilter outside_filter_;
  std::vector<std::int64_t> dates_;           // microseconds since 0001-01-01, both kinds
  std::vector<std::int64_t> forbidden_days_;  // ordinals whose midnight dates_ holds, once sealed
  std::size_t numbers_sorted_ = 0;
  std::size_t outside_sorted_ = 0;
  std::size_t dates_sorted_ = 0;
  // Per number read in the zones: cells of the zones, cells of the files.
  NumberCounts zone_counts_;
  NumberFilter zone_filter_;  // empty until zones_counted
  // The claims, one per distinct zone value: flat tables, since the
  // rewrite pass asks them on its one deciding thread for every fake, and
  // they hold originals, overwritten when let go.
  using Micros = base::FlatMap<std::int64_t, std::int64_t, std::int64_t,
                               base::Spread<std::hash<std::int64_t>>>;
  base::FlatMap<NumKey, NumKey, NumKey, base::Spread<NumKeyHash>> number_owner_;
  Micros date_owner_;  // fake -> original's code
  // The blocks of DATE_BLOCK_MICROS that hold a claimed date: date_free's
  // window lies in one or two of them, so a fake near no claim is answered
  // by those one or two lookups instead of one per microsecond of slack.
  base::FlatMap<std::int64_t, std::monostate, std::int64_t, base::Spread<std::hash<std::int64_t>>>
      date_blocks_;
};

// How far, in microseconds, a date-time read back may lie from a fake and
// still be taken for it: a day serial rounded to ten decimals (as workbooks
// store date-times) reads back within 4.32 microseconds of the value written,
// plus the half microsecond of reading it.
inline constexpr std::int64_t DATE_SLACK_MICROS = 5;

// Redraws tried near a fake and in its decade before the band widens, and
// how many of a range scope's redraws stay between its bounds.
inline constexpr int ATTEMPTS_PER_BAND = 8;
inline constexpr int REDRAWS_IN_RANGE = 16;
// Redraws in a value's widening bands; by then a band has widened by dozens
// of decades, while a share's band (a fraction shown as a percentage) has
// only grown its decimals, which may not show. So as many again follow, a
// share's over the whole unit range, before the value is given up on
// (E_INTERNAL "fake_space_exhausted"). Values that found a fake within the
// first MAX_REDRAWS keep the fakes they always had.
inline constexpr int MAX_REDRAWS = 400;
inline constexpr int LAST_REDRAW = 2 * MAX_REDRAWS;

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
