/*
 * Turns fakes found in a returned file back into originals, and counts what came back. Each filed
 * pair goes into a table by the type of its fake (text, number, date-time), where a fake met with
 * two different originals stays found but has no original to give. Exact lookups read these tables
 * directly. Looser ones (rounded numbers or times, texts that read as a number or share a key,
 * fakes inside longer texts) use indexes derived from the tables, built on first need or ahead by
 * prepare(), and dropped as soon as another pair is filed. Values are overwritten before their
 * memory is let go.
 */
#include "morva/core/restore/mapping/reverse_map.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <type_traits>
#include <utility>
#include <variant>

#include "morva/base/dates.hpp"
#include "morva/base/text.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::restore {

namespace {

// Longest fake, in code points, that is split as a composite.
constexpr std::size_t MAX_COMPOSITE_CHARS = 300;

// A bool is an alternative of its own in Raw and does not count as a number here.
bool is_number(const Raw& raw) {
  return std::holds_alternative<std::int64_t>(raw) || std::holds_alternative<double>(raw);
}

// The caller must have checked is_number first: for any other alternative std::get throws
// std::bad_variant_access.
replace::NumKey num_key(const Raw& raw) {
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return replace::NumKey(*i);
  return replace::NumKey(std::get<double>(raw));
}

// Equality of two raw values by value: numbers across integer and float,
// exactly; everything else only within its own alternative (a text never
// equals a number, a date never equals a date-time).
bool same_value(const Raw& a, const Raw& b) {
  if (is_number(a) && is_number(b)) return num_key(a) == num_key(b);
  return a == b;
}

// Whether two originals are the same by their comparison key: texts by their
// exact bytes (a restore gives each cell its own spelling back, so two
// spellings behind one fake leave it ambiguous), other values by value.
bool same_original(const Raw& a, const Raw& b) {
  return same_value(a, b);
}

// Used when a part of a composite is filed, where the new original is only a view. A stored
// original that is not a text never matches it, so an integer 12 and the part "12" behind one fake
// make that fake ambiguous.
bool same_original(const Raw& a, std::string_view b) {
  const auto* ta = std::get_if<std::string>(&a);
  return ta != nullptr && *ta == b;
}

// The one original that every entry met agrees on by its comparison key;
// ambiguous once an entry is, or once two disagree.
class Agreement {
 public:
  // A null original stands for an entry that is itself ambiguous. Meeting A, A gives A; meeting A,
  // B or A, null gives ambiguous, and nothing met later undoes that.
  void meet(const Raw* original) {
    if (!met_) {
      met_ = true;
      original_ = original;
      ambiguous_ = original == nullptr;
    } else if (original == nullptr ||
               (original_ != nullptr && !same_original(*original_, *original))) {
      ambiguous_ = true;
    }
  }
  // Keeps three outcomes apart: nothing met gives a default Restored, agreement gives the
  // original, and disagreement gives a Restored marked as found with a null original.
  Restored answer() const {
    if (!met_) return Restored{};
    return Restored{true, ambiguous_ ? nullptr : original_};
  }

 private:
  bool met_ = false;
  bool ambiguous_ = false;
  const Raw* original_ = nullptr;
};

template <typename Map>
void forget_all(Map& map) {
  // Each Filed overwrites its original as it goes; the nodes and keys are
  // overwritten by the secure allocator when freed.
  map.clear();
}

}  // namespace

// ---- records -------------------------------------------------------------------

std::string to_string(const RestoreIssue& issue) {
  // Gives the cells as a number only and leaves the sheet name out; to_dict is the form that
  // carries both.
  std::ostringstream os;
  os << "RestoreIssue(col=" << issue.col << ", kind=" << issue.kind << ", count=" << issue.count
     << ", cells=" << issue.cells.size() << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const RestoreIssue& issue) {
  return os << to_string(issue);
}

nlohmann::ordered_json to_dict(const RestoreCounts& counts) {
  // An ordered object keeps its keys in the order of insertion, so the order of the lines below is
  // the order in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["cells"] = counts.cells;
  out["inside"] = counts.inside;
  out["ambiguous"] = counts.ambiguous;
  out["formulas"] = counts.formulas;
  out["unverified"] = counts.unverified;
  nlohmann::ordered_json issues = nlohmann::ordered_json::array();
  for (const RestoreIssue& issue : counts.issues) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["sheet"] = issue.sheet;
    one["col"] = issue.col;
    one["kind"] = issue.kind;
    one["count"] = issue.count;
    one["cells"] = issue.cells;
    issues.push_back(std::move(one));
  }
  out["issues"] = std::move(issues);
  // Derived, not stored: whole cells plus fakes replaced inside texts, so 7 cells and 2 inside
  // give 9.
  out["restored"] = counts.cells + counts.inside;
  out["not_restored"] = counts.not_restored;
  out["unencodable"] = counts.unencodable;
  out["ok"] = restored_all(counts);
  return out;
}

bool restored_all(const RestoreCounts& counts) {
  // Only these two counts decide. Formulas, unverified and unencodable values are reported in
  // to_dict but leave "ok" true.
  return counts.ambiguous == 0 && counts.not_restored == 0;
}

// Sums the numbers only. The issues of `from` are not carried over, so a caller that wants them
// joined has to do it itself.
void add_counts(RestoreCounts& into, const RestoreCounts& from) {
  into.cells += from.cells;
  into.inside += from.inside;
  into.ambiguous += from.ambiguous;
  into.formulas += from.formulas;
  into.unverified += from.unverified;
  into.not_restored += from.not_restored;
  into.unencodable += from.unencodable;
}

std::string to_string(const RestoreCounts& counts) {
  std::ostringstream os;
  os << "RestoreCounts(cells=" << counts.cells << ", inside=" << counts.inside
     << ", ambiguous=" << counts.ambiguous << ", formulas=" << counts.formulas
     << ", unverified=" << counts.unverified << ", issues=" << counts.issues.size() << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const RestoreCounts& counts) {
  return os << to_string(counts);
}

base::DateTime as_datetime(const base::Date& d) {
  // Dates and date-times share one table, so a plain date is filed and looked up as the date-time
  // with a default time.
  return base::DateTime{d, base::Time{}};
}

base::DateTime as_datetime(const base::DateTime& d) {
  return d;
}

// ---- ReverseMap ----------------------------------------------------------------

void ReverseMap::Filed::forget() {
  // Overwritten before the reset, since releasing the value alone would leave its characters in
  // freed memory.
  if (original_) {
    cleanse_text(*original_);
    original_.reset();
  }
}

std::size_t ReverseMap::DateTimeHash::operator()(const base::DateTime& d) const noexcept {
  // Unsigned, so that a year far outside the calendar wraps instead of
  // overflowing: a hash needs only to mix the fields.
  const auto field = [](auto v) { return static_cast<std::uint64_t>(v); };
  // 16 is above the 12 months and 32 above the 31 days, so no two calendar dates share a number:
  // 2024-03-05 gives (2024 * 16 + 3) * 32 + 5 = 1036389.
  const std::uint64_t days =
      (field(d.date.year) * 16 + field(d.date.month)) * 32 + field(d.date.day);
  const std::uint64_t micros =
      ((field(d.time.hour) * 60 + field(d.time.minute)) * 60 + field(d.time.second)) * 1000000 +
      field(d.time.microsecond);
  // The time of day stays below 86400000000 microseconds, so scaling the day by that much keeps
  // two calendar date-times from meeting before the hash.
  return std::hash<std::uint64_t>{}(days * 86400000000ULL + micros);
}

ReverseMap::~ReverseMap() {
  wipe();
}

ReverseMap& ReverseMap::operator=(ReverseMap&& other) noexcept {
  // Without this test a move onto itself would wipe the very tables it is about to take.
  if (this != &other) {
    wipe();
    containers = std::move(other.containers);
    texts_ = std::move(other.texts_);
    text_filter_ = std::move(other.text_filter_);
    numbers_ = std::move(other.numbers_);
    kept_numbers_ = std::move(other.kept_numbers_);
    kept_texts_ = std::move(other.kept_texts_);
    dates_ = std::move(other.dates_);
    // The derived indexes hold addresses of table entries, so neither side keeps its own across
    // the move. They are made again when a lookup needs them.
    inner_.reset();
    other.inner_.reset();
    rounded_.reset();
    other.rounded_.reset();
    rounded_dates_.reset();
    other.rounded_dates_.reset();
    sorted_numbers_.reset();
    other.sorted_numbers_.reset();
    read_texts_.clear();
    other.read_texts_.clear();
    keyed_texts_.clear();
    other.keyed_texts_.clear();
  }
  return *this;
}

template <typename TableT, typename KeyT, typename Original>
bool ReverseMap::put(TableT& table, const KeyT& key, const Original& original) {
  // try_emplace leaves an entry that is already there untouched. The result tells put_text whether
  // the key is new.
  const auto [entry, added] = table.try_emplace(key, original);
  if (added) return true;
  const Raw* stored = entry->second.original();
  // Ambiguous stays ambiguous; the same original by its comparison key keeps
  // the form filed first.
  if (stored != nullptr && !same_original(*stored, original)) entry->second.make_ambiguous();
  return false;
}

template <typename Original>
void ReverseMap::put_text(std::string_view fake, const Original& original) {
  // A key that was already there is in the filter too, so only a new one goes on.
  if (!put(texts_, fake, original)) return;
  // text() answers "not found" on the filter's word alone, so the hash of each key in the table
  // must be in it. The first function adds the new key, the second goes through the whole table.
  text_filter_.grown(
      texts_.size(), [fake](const auto& add) { add(base::text_hash(fake)); },
      [this](const auto& add) {
        for (const auto& [text, filed] : texts_) add(base::text_hash(text));
      });
}

void ReverseMap::add(const Raw& original, const Raw& fake) {
  // A pair with an empty side says nothing about a replacement and is not filed.
  if (std::holds_alternative<std::monostate>(original) ||
      std::holds_alternative<std::monostate>(fake))
    return;
  // A value that was its own fake goes to the kept sets, not to the tables. The derived indexes
  // are not built from those sets, so they stay valid on this way out. An unchanged bool or date
  // leaves no trace.
  if (same_value(original, fake)) {
    if (is_number(fake)) kept_numbers_.insert(num_key(fake));
    if (const auto* text = std::get_if<std::string>(&fake)) kept_texts_.emplace(*text);
    return;
  }
  // Changed bools are not filed at all, and lookup() answers "not found" for a bool to match.
  if (std::holds_alternative<bool>(original) || std::holds_alternative<bool>(fake)) return;

  // The type of the fake picks the table; the original may be of another type, such as a number
  // behind a text.
  if (const auto* text = std::get_if<std::string>(&fake)) {
    put_text(*text, original);
    if (const auto* original_text = std::get_if<std::string>(&original))
      add_parts(*original_text, *text);
  } else if (is_number(fake)) {
    const replace::NumKey key = num_key(fake);
    // NaN equals nothing, so a NaN fake could never be found again.
    if (!std::isnan(key.as_double())) put(numbers_, key, original);
  } else if (const auto* d = std::get_if<base::Date>(&fake)) {
    put(dates_, as_datetime(*d), original);
  } else if (const auto* dt = std::get_if<base::DateTime>(&fake)) {
    put(dates_, *dt, original);
  }
  // The derived indexes were made without this pair and would miss it, or still give an original
  // that has just become ambiguous. Adding and looking up by turns therefore rebuilds them each
  // time, so file all pairs first.
  inner_.reset();
  rounded_.reset();
  rounded_dates_.reset();
  sorted_numbers_.reset();
  read_texts_.clear();
  keyed_texts_.clear();
}

// Files the parts of a composite on their own, so that a single part standing alone in a cell can
// be restored too.
void ReverseMap::add_parts(const std::string& original, const std::string& fake) {
  if (!replace::has_composite_separator(fake) || base::cp_length(fake) > MAX_COMPOSITE_CHARS)
    return;
  const base::Regex& separator = replace::composite_separator();
  const std::vector<std::string_view> originals = separator.split(base::strip(original));
  const std::vector<std::string_view> fakes = separator.split(base::strip(fake));
  // Parts are paired by position, so both splits must give equally many pieces. Fewer than three
  // means there is no second part, and the whole pair is filed already.
  if (originals.size() != fakes.size() || fakes.size() < 3) return;
  // Pieces 0, 2, 4 and so on are the parts; the odd ones between them are the separators and are
  // skipped.
  for (std::size_t i = 0; i < fakes.size(); i += 2) {
    // Parts go into the same table as whole fakes, so a part that stood for two originals, or that
    // equals a whole fake with another original, becomes ambiguous through put(). Empty and
    // unchanged parts are left out.
    if (!fakes[i].empty() && fakes[i] != originals[i]) put_text(fakes[i], originals[i]);
  }
}

// A null `filed` means no entry. An entry without an original still answers as found, which is how
// callers tell an ambiguous fake from an unknown one.
Restored ReverseMap::answer(const Filed* filed) {
  if (filed == nullptr) return Restored{};
  return Restored{true, filed->original()};
}

Restored ReverseMap::text(std::string_view fake) const {
  // A "no" from the filter is final and spares the table lookup; a "maybe" still has to be looked
  // up.
  if (!text_filter_.may_contain(base::text_hash(fake))) return Restored{};
  auto found = texts_.find(fake);
  return answer(found == texts_.end() ? nullptr : &found->second);
}

Restored ReverseMap::number(std::int64_t fake) const {
  auto found = numbers_.find(replace::NumKey(fake));
  return answer(found == numbers_.end() ? nullptr : &found->second);
}

Restored ReverseMap::number(double fake) const {
  if (std::isnan(fake)) return Restored{};
  auto found = numbers_.find(replace::NumKey(fake));
  return answer(found == numbers_.end() ? nullptr : &found->second);
}

namespace {

constexpr std::int64_t kMicrosPerDay = 86400000000LL;

// `d` moved by `micros` microseconds; nullopt off the calendar.
std::optional<base::DateTime> moved(const base::DateTime& d, std::int64_t micros) {
  // With the offset added this may be negative or run past one day; the lines below bring it back
  // into range.
  const std::int64_t time =
      ((static_cast<std::int64_t>(d.time.hour) * 60 + d.time.minute) * 60 + d.time.second) *
          1000000 +
      d.time.microsecond + micros;
  std::int64_t days = base::to_ordinal(d.date);
  std::int64_t in_day = time % kMicrosPerDay;
  days += time / kMicrosPerDay;
  // C++ division rounds toward zero, so a negative time leaves a negative remainder. Midnight
  // moved by -3 gives 0 days and -3, which becomes 86399999997 microseconds of the day before,
  // 23:59:59.999997.
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    --days;
  }
  const std::optional<base::Date> date = base::from_ordinal(days);
  if (!date) return std::nullopt;
  const auto seconds = static_cast<int>(in_day / 1000000);
  return base::DateTime{*date, base::Time{seconds / 3600, seconds / 60 % 60, seconds % 60,
                                          static_cast<int>(in_day % 1000000)}};
}

// Microseconds from the calendar's start (0001-01-01 00:00) to `d`.
std::int64_t micros_of(const base::DateTime& d) {
  const std::int64_t seconds =
      (static_cast<std::int64_t>(d.time.hour) * 60 + d.time.minute) * 60 + d.time.second;
  return base::to_ordinal(d.date) * kMicrosPerDay + seconds * 1000000 + d.time.microsecond;
}

// Half a millisecond: how far a tool that keeps times to the millisecond
// moves a date-time.
constexpr std::int64_t kMillisRoundingMicros = 500;

}  // namespace

// Fills members of a const object on first use, as inner() and the text indexes do. Threads that
// share a map must therefore have called prepare() before their lookups.
void ReverseMap::prepare_rounded() const {
  if (!rounded_) {
    rounded_.emplace();
    for (const auto& [fake, filed] : numbers_) rounded_->add(fake.as_double(), &filed);
    rounded_->seal();
  }
  if (!sorted_numbers_) {
    sorted_numbers_.emplace();
    sorted_numbers_->reserve(numbers_.size());
    for (const auto& [fake, filed] : numbers_)
      sorted_numbers_->emplace_back(fake.as_double(), &filed);
    // Ordered by value alone, which the binary search in number_shown relies on; equal values may
    // stand in any order.
    std::sort(sorted_numbers_->begin(), sorted_numbers_->end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  if (!rounded_dates_) {
    rounded_dates_.emplace();
    rounded_dates_->reserve(dates_.size());
    for (const auto& [fake, filed] : dates_) rounded_dates_->emplace_back(micros_of(fake), &filed);
    std::sort(rounded_dates_->begin(), rounded_dates_->end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
}

Restored ReverseMap::number_shown(double value, int decimals) const {
  // Infinite and NaN values, and decimals outside 0 to 10, answer "not found" rather than search
  // with a meaningless reach.
  if (numbers_.empty() || !std::isfinite(value) || decimals < 0 || decimals > 10) return Restored{};
  prepare_rounded();
  // Half a unit of the last decimal shown, a tie either way, and a few units
  // in the last place of the binary forms.
  const double size = std::fabs(value);
  // For 12.35 shown with 2 decimals the reach is 0.005 and a hair more, so fakes from 12.345 to
  // 12.355 count. If 12.3461 and 12.3512 are both fakes, their originals must agree or the answer
  // is ambiguous.
  const double reach =
      0.5 * std::pow(10.0, -decimals) + 4.0 * (std::nextafter(size, INFINITY) - size);
  auto it = std::lower_bound(sorted_numbers_->begin(), sorted_numbers_->end(), value - reach,
                             [](const auto& entry, double x) { return entry.first < x; });
  Agreement agreed;
  for (; it != sorted_numbers_->end() && it->first <= value + reach; ++it)
    agreed.meet(it->second->original());
  return agreed.answer();
}

Restored ReverseMap::number_rounded(double value) const {
  if (numbers_.empty() || !std::isfinite(value)) return Restored{};
  prepare_rounded();
  Agreement agreed;
  // All fakes that the index matches to the value must agree, since the rounding may have brought
  // several of them together.
  rounded_->each_match(value, [&agreed](const Filed* filed) { agreed.meet(filed->original()); });
  return agreed.answer();
}

namespace {

// The index of `indexes` that `made_by` made, and whether it was made just
// now (then empty, for the caller to fill).
template <typename Indexes, typename MadeBy>
std::pair<typename Indexes::value_type::second_type&, bool> index_of(Indexes& indexes,
                                                                     MadeBy made_by) {
  // A plain search through the list, with function pointers or the like compared for identity: the
  // same reading asked for twice finds the index made the first time.
  for (auto& [by, index] : indexes)
    if (by == made_by) return {index, false};
  return {indexes.emplace_back(made_by, typename Indexes::value_type::second_type()).second, true};
}

// Texts below which one thread walks the whole table.
constexpr std::size_t TEXTS_PER_SLICE = 16384;

}  // namespace

ReverseMap::ReadTexts ReverseMap::make_read_texts(NumberReading reading) const {
  ReadTexts read;
  for (const auto& [fake, filed] : texts_) {
    // A NaN has no place in an order and would break the sort below and the search in
    // text_read_as.
    if (const std::optional<double> number = reading(fake))
      if (!std::isnan(*number)) read.emplace_back(*number, &filed);
  }
  std::sort(read.begin(), read.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return read;
}

// The reference stays good only until the next pair is filed, because add() clears the list it
// points into.
const ReverseMap::ReadTexts& ReverseMap::read_texts(NumberReading reading) const {
  auto [read, fresh] = index_of(read_texts_, reading);
  if (fresh) read = make_read_texts(reading);
  return read;
}

bool ReverseMap::any_text_reads_as_number(NumberReading reading) const {
  return !read_texts(reading).empty();
}

Restored ReverseMap::text_read_as(double value, NumberReading reading) const {
  // Several fakes can read as one number: if `reading` gives 1.5 for both "1.5" and "1.50", a
  // value of 1.5 meets both, and they must agree on the original.
  if (texts_.empty() || std::isnan(value)) return Restored{};
  const ReadTexts& read = read_texts(reading);
  // Only the first members are compared; the nullptr just gives the searched pair a second one.
  const auto [first, last] =
      std::equal_range(read.begin(), read.end(), std::make_pair(value, nullptr),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  Agreement agreed;
  for (auto it = first; it != last; ++it) agreed.meet(it->second->original());
  return agreed.answer();
}

ReverseMap::KeyedTexts ReverseMap::make_keyed_texts(TextKeying keying) const {
  KeyedTexts keyed;
  for (const auto& [fake, filed] : texts_) {
    // Texts for which `keying` gives no key stay out of the index and cannot be found through it.
    if (std::optional<std::string> key = keying(fake)) {
      // The key is made from a fake, so it is copied into memory that is overwritten when freed,
      // and the plain string is overwritten right after the copy.
      keyed.emplace_back(base::SecretString(*key), &filed);
      base::cleanse_capacity(*key);
    }
  }
  // Plain byte order, the same as in the search of text_keyed; the two must change together.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::string_view(a.first) < std::string_view(b.first);
  });
  return keyed;
}

const ReverseMap::KeyedTexts& ReverseMap::keyed_texts(TextKeying keying) const {
  auto [keyed, fresh] = index_of(keyed_texts_, keying);
  if (fresh) keyed = make_keyed_texts(keying);
  return keyed;
}

bool ReverseMap::any_text_keyed(TextKeying keying) const {
  return !keyed_texts(keying).empty();
}

// Builds ahead what the lookups would otherwise build one after another on first use. Filing
// another pair afterwards drops it all again.
void ReverseMap::prepare(std::span<const NumberReading> readings,
                         std::span<const TextKeying> keyings, std::size_t threads) const {
  // The ones asked for that neither the map nor an earlier ask made.
  const auto not_made = [](const auto& indexes, const auto& asked) {
    std::vector<std::decay_t<decltype(asked.front())>> out;
    for (const auto by : asked) {
      const auto made_by = [by](const auto& index) { return index.first == by; };
      // Leaves out those with an index already and those named twice in one ask; a repeat would
      // otherwise put two indexes for one function into the list.
      if (std::none_of(indexes.begin(), indexes.end(), made_by) &&
          std::find(out.begin(), out.end(), by) == out.end())
        out.push_back(by);
    }
    return out;
  };
  const std::vector<NumberReading> new_readings = not_made(read_texts_, readings);
  const std::vector<TextKeying> new_keyings = not_made(keyed_texts_, keyings);
  // Each task writes only its own member or its own slot: the indexes enter
  // their lists once every task is done.
  std::vector<ReadTexts> read(new_readings.size());
  std::vector<KeyedTexts> keyed(new_keyings.size());
  // The matcher and the rounded indexes, then one task per index.
  const std::size_t fixed = 2;
  // With 2 readings and 1 keying there are 5 tasks: 0 the matcher, 1 the rounded indexes, 2 and 3
  // the readings, and 4 the keying, whose slot is 4 - 2 - 2 = 0. The tasks share the tables but
  // only read them.
  platform::run_parts(threads, fixed + read.size() + keyed.size(), [&](std::size_t task) {
    if (task == 0) {
      // This task splits its own walk over the texts with run_parts again, so the calls are
      // nested.
      inner();
    } else if (task == 1) {
      prepare_rounded();
    } else if (task < fixed + read.size()) {
      read[task - fixed] = make_read_texts(new_readings[task - fixed]);
    } else {
      const std::size_t k = task - fixed - read.size();
      keyed[k] = make_keyed_texts(new_keyings[k]);
    }
  });
  // Back on the caller's thread, where the shared lists can grow without a lock.
  for (std::size_t i = 0; i < read.size(); ++i)
    read_texts_.emplace_back(new_readings[i], std::move(read[i]));
  for (std::size_t i = 0; i < keyed.size(); ++i)
    keyed_texts_.emplace_back(new_keyings[i], std::move(keyed[i]));
}

Restored ReverseMap::text_keyed(std::string_view key, TextKeying keying) const {
  if (texts_.empty()) return Restored{};
  const KeyedTexts& keyed = keyed_texts(keying);
  const auto below = [](const auto& entry, std::string_view k) {
    return std::string_view(entry.first) < k;
  };
  Agreement agreed;
  // Equal keys stand side by side after the sort, so the walk starts at the first and ends at the
  // first different one.
  for (auto it = std::lower_bound(keyed.begin(), keyed.end(), key, below);
       it != keyed.end() && std::string_view(it->first) == key; ++it) {
    agreed.meet(it->second->original());
  }
  return agreed.answer();
}

bool ReverseMap::kept(std::string_view text) const {
  if (kept_texts_.empty()) return false;
  // A text left unchanged in one place may also be the fake of another value. It then counts as a
  // fake, not as kept, because the table has an answer for it.
  return kept_texts_.contains(text) && !texts_.contains(text);
}

bool ReverseMap::kept(double number) const {
  if (kept_numbers_.empty() || std::isnan(number)) return false;
  const replace::NumKey key(number);
  return kept_numbers_.contains(key) && !numbers_.contains(key);
}

Restored ReverseMap::date(const base::Date& fake) const {
  return date(as_datetime(fake));
}

Restored ReverseMap::date(const base::DateTime& fake) const {
  // The exact fake comes first, so a close neighbour cannot make a value ambiguous that was
  // returned untouched.
  if (auto found = dates_.find(fake); found != dates_.end()) return answer(&found->second);
  // A date-time stored as a day serial comes back a few microseconds off the
  // fake written: ten decimals of a day are 8.64 microseconds. The nearest
  // fake within DATE_SLACK_MICROS stands for it.
  for (std::int64_t step = 1; step <= DATE_SLACK_MICROS; ++step) {
    // Goes outward one microsecond at a time, the earlier side first. With fakes 3 before and 2
    // after the value, the one 2 after answers, and the farther one is not asked to agree.
    for (const std::int64_t delta : {-step, step}) {
      const std::optional<base::DateTime> near = moved(fake, delta);
      // Past one end of the calendar the other direction may still hold a fake, so the search goes
      // on.
      if (!near) continue;
      if (auto found = dates_.find(*near); found != dates_.end()) return answer(&found->second);
    }
  }
  return date_rounded(fake);
}

Restored ReverseMap::date_rounded(const base::DateTime& value) const {
  if (dates_.empty()) return Restored{};
  // Only a value on a whole millisecond, give or take a day serial's slack,
  // is one that such a tool wrote.
  const std::int64_t at = micros_of(value);
  // The remainder runs from 0 to 999, so a time 3 microseconds short of a millisecond shows as
  // 997. That is why the test below looks at both ends.
  const std::int64_t past_milli = at % 1000;
  if (past_milli > DATE_SLACK_MICROS && past_milli < 1000 - DATE_SLACK_MICROS) return Restored{};
  prepare_rounded();
  // The two errors can add up: half a millisecond from the rounding and the slack of the day
  // serial. A fake ending in .123456 kept as .123 is 456 microseconds away and is still found.
  constexpr std::int64_t reach = kMillisRoundingMicros + DATE_SLACK_MICROS;
  auto it = std::lower_bound(rounded_dates_->begin(), rounded_dates_->end(), at - reach,
                             [](const auto& entry, std::int64_t x) { return entry.first < x; });
  Agreement agreed;
  for (; it != rounded_dates_->end() && it->first <= at + reach; ++it)
    agreed.meet(it->second->original());
  return agreed.answer();
}

Restored ReverseMap::lookup(const Raw& fake) const {
  return std::visit(
      [this](const auto& v) -> Restored {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return text(v);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return number(v);
        } else if constexpr (std::is_same_v<T, base::Date> || std::is_same_v<T, base::DateTime>) {
          return date(v);
        } else {
          // Bools and empty values end here; add() files no pair with such a fake.
          return Restored{};
        }
      },
      fake);
}

// Gives null when no fake is fit to be searched for inside a text. The words come from the keys of
// texts_, so filing a pair drops the matcher.
const WordMatcher* ReverseMap::inner() const {
  if (inner_) return &*inner_;
  // A big table's texts are read in slices side by side (each a cache miss
  // to reach). The matcher takes its words in any order.
  const std::size_t slices =
      std::min(platform::processor_count(), 1 + texts_.size() / TEXTS_PER_SLICE);
  const std::size_t count = texts_.size();
  std::vector<std::vector<std::string_view>> found(slices);
  platform::run_parts(slices, slices, [&](std::size_t slice) {
    // Each slice ends where the next begins, so none is skipped or read twice: 10 texts in 3
    // slices give 0 to 3, 3 to 6 and 6 to 10.
    const auto from = texts_.begin() + static_cast<std::ptrdiff_t>(slice * count / slices);
    const auto to = texts_.begin() + static_cast<std::ptrdiff_t>((slice + 1) * count / slices);
    for (auto it = from; it != to; ++it) {
      // An ambiguous fake has nothing to put in its place, so it is not searched for inside texts.
      if (it->second.original() == nullptr) continue;
      const std::string_view word(it->first);
      const std::size_t length = base::cp_length(word);
      // Lengths are in code points, not bytes. A fake with white space at either end is left out
      // of the search inside texts and can only be restored as a whole value.
      if (length < MIN_INNER || length > MAX_INNER || base::strip(word).size() != word.size())
        continue;
      // Each slice has a list of its own, so the threads need no lock; the lists are joined once
      // all are done.
      found[slice].push_back(word);
    }
  });
  std::vector<std::string_view> words;
  for (const auto& some : found) words.insert(words.end(), some.begin(), some.end());
  if (words.empty()) return nullptr;
  inner_.emplace(words);
  return &*inner_;
}

// Goes through the input once from left to right. What is put in goes to `out` and is not searched
// again, so an original that happens to contain another fake stays as it is.
std::string ReverseMap::replace_inside(std::string_view text, RestoreCounts& counts) const {
  const WordMatcher* matcher = inner();
  if (matcher == nullptr) return std::string(text);
  // Built in memory that is overwritten as it grows: it holds originals.
  base::SecretString out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (auto hit = matcher->find(text, pos)) {
    const std::string_view word = text.substr(hit->begin, hit->end - hit->begin);
    const Restored restored = this->text(word);
    // The text between the last hit and this one is copied unchanged.
    out.append(text.substr(pos, hit->begin - pos));
    // The matcher holds only fakes with an original, so the entry is there.
    if (restored.original != nullptr) {
      std::string shown = display(*restored.original);
      out += shown;
      // `shown` is an ordinary string holding an original, so it is overwritten once its text has
      // been appended.
      base::cleanse_capacity(shown);
      // Counts replacements, not cells: one text with three fakes in it adds 3.
      ++counts.inside;
    } else {
      out.append(word);
    }
    pos = hit->end;
  }
  out.append(text.substr(pos));
  // The result is an ordinary string with originals in it, no longer overwritten on its own when
  // freed.
  return std::string(out);
}

// Also run by the destructor and before a move assignment. The tables go first and leave the
// indexes with addresses of entries that are gone, so nothing may look anything up until the end.
// The map is then empty and can be filled again.
void ReverseMap::wipe() {
  forget_all(texts_);
  text_filter_.wipe();
  forget_all(numbers_);
  forget_all(kept_numbers_);
  forget_all(kept_texts_);
  forget_all(dates_);
  forget_all(containers);
  inner_.reset();
  rounded_.reset();
  rounded_dates_.reset();
  sorted_numbers_.reset();
  read_texts_.clear();
  keyed_texts_.clear();
}

std::string to_string(const ReverseMap& map) {
  std::ostringstream os;
  // Sizes only: the fakes and originals are user data and stay out of any printed form.
  os << "ReverseMap(texts=" << map.text_count() << ", numbers=" << map.number_count()
     << ", dates=" << map.date_count() << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ReverseMap& map) {
  return os << to_string(map);
}

}  // namespace morva::core::restore
