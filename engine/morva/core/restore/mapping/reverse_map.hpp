// The way back from fakes to originals during a restore, and what a restore
// reports. Stage: restore — the export replay fills a ReverseMap with every
// pair the Key confirms and the copy's sheet names; the format's restore then
// asks it about every stored value of the file that came back.
//
// A fake filed for two originals that differ (by their comparison key, below)
// is ambiguous: it is never restored, and lookups tell the caller so, to count
// and report it.
//
// Values compare as follows, once for the whole map:
//   - texts by their exact bytes, both as keys and as originals: "Anna
//     Rossi" and " anna  ROSSI" are two originals, so a fake filed for both
//     is ambiguous (the anonymiser spells each fake after its original's case
//     and white space, so that the two keep apart);
//   - numbers by exact value across integers and floats: 12 and 12.0 are one
//     key, -0.0 and 0.0 are one key, but the integer 2^53+1 is not the float
//     2^53 it would round to; NaN is no key;
//   - a text never equals a number ("12" is not 12);
//   - dates and date-times share one table where a date counts as that day at
//     00:00:00, so a fake date finds an entry filed from its midnight
//     date-time and the reverse; as originals, a date and a date-time are
//     different values;
//   - date-times carry no zone in this engine (the readers produce none), so
//     every date-time is naive and compared by its fields.
//
// Memory only: a ReverseMap cannot be copied or serialised, prints as counts,
// and wipe() (also run on destruction) overwrites every fake, original and
// sheet name it held. One thread at a time; lookups of a const map may build
// the word matcher on first use, so a map is never shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/base/flat_map.hpp"
#include "morva/base/hash_filter.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/replace/numeric.hpp"
#include "morva/core/restore/mapping/constants.hpp"
#include "morva/core/restore/mapping/rounded_numbers.hpp"
#include "morva/core/restore/mapping/trie_pattern.hpp"
#include "morva/core/values.hpp"

namespace morva::core::restore {

// One column of a restored file that needs the user's look. `sheet` is the
// user's sheet name: shown by the interface only, never printed or logged.
struct RestoreIssue {
  std::string sheet;
  std::int64_t col = 0;            // 1 for column A
  std::string kind;                // "ambiguous", "partial", "unencodable"
  std::int64_t count = 0;          // cells of that column with the issue
  std::vector<std::string> cells;  // references such as "B12"

  friend bool operator==(const RestoreIssue&, const RestoreIssue&) = default;
};

// "RestoreIssue(col=2, kind=ambiguous, count=3, cells=3)": never the sheet.
std::string to_string(const RestoreIssue& issue);
std::ostream& operator<<(std::ostream& os, const RestoreIssue& issue);

// What one restore did: counts and positions only.
struct RestoreCounts {
  std::int64_t cells = 0;       // cells put back
  std::int64_t inside = 0;      // fakes replaced inside longer texts
  std::int64_t ambiguous = 0;   // values left as they are: their fake is ambiguous
  std::int64_t formulas = 0;    // formula cells handled
  std::int64_t unverified = 0;  // replayed pairs the Key did not confirm
  std::vector<RestoreIssue> issues;
  // Fakes of the Key met in the file and not turned back, those counted in
  // `ambiguous` aside: a value the file's encoding cannot hold (also counted
  // in `unencodable`; neither `cells` nor `inside` counts it).
  std::int64_t not_restored = 0;
  std::int64_t unencodable = 0;

  friend bool operator==(const RestoreCounts&, const RestoreCounts&) = default;
};

// Whether every fake of the Key met in the file was turned back into its
// original: nothing ambiguous, nothing left.
bool restored_all(const RestoreCounts& counts);

// Adds the numbers of `from` to those of `into`, for work counted in parts;
// the issues stay where they are.
void add_counts(RestoreCounts& into, const RestoreCounts& from);

// The plain record for a job's result and the restore API: "cells",
// "inside", "ambiguous", "formulas", "unverified" and "issues", a list of
// {"sheet", "col", "kind", "count", "cells"} in the record's order; then
// "restored" (cells + inside), "not_restored", "unencodable" and "ok"
// (restored_all).
nlohmann::ordered_json to_dict(const RestoreCounts& counts);

// "RestoreCounts(cells=1, inside=0, ambiguous=0, formulas=0, unverified=0,
// issues=0)": the number of issues, never their sheets.
std::string to_string(const RestoreCounts& counts);
std::ostream& operator<<(std::ostream& os, const RestoreCounts& counts);

// How far, in microseconds, a looked-up date-time may lie from a filed fake
// and still find it (a workbook's day serial of ten decimals); the export
// keeps its fakes that far apart.
inline constexpr std::int64_t DATE_SLACK_MICROS = replace::DATE_SLACK_MICROS;

// A date as that day at 00:00:00; a date-time unchanged.
base::DateTime as_datetime(const base::Date& d);
base::DateTime as_datetime(const base::DateTime& d);

// The answer of a lookup: not found; found but ambiguous (not to be
// restored); or found with the original to restore, which points into the
// map and stays valid until the next add() or wipe().
struct Restored {
  bool found = false;
  const Raw* original = nullptr;

  bool ambiguous() const { return found && original == nullptr; }
};

struct ReverseMap {
 public:
  ReverseMap() = default;
  ~ReverseMap();
  ReverseMap(ReverseMap&&) noexcept = default;
  ReverseMap& operator=(ReverseMap&& other) noexcept;
  ReverseMap(const ReverseMap&) = delete;
  ReverseMap& operator=(const ReverseMap&) = delete;

  // Files one (original, fake) pair of raw values. Nothing is filed when
  // either side is no value or a boolean, or when the two are equal (then a
  // number or text is remembered as kept, see kept()). A text
  // fake goes to the texts (and, for a text original, so do the parts of a
  // composite, see below); an integer or float fake to the numbers; a date or
  // date-time fake to the dates; any other fake (a time of day) nowhere.
  // A fake already filed keeps its first original when the new one has the
  // same comparison key, and becomes ambiguous for good otherwise.
  //
  // Composites: when a text fake of at most 300 code points holds the
  // separator of composite values (white space, one of - – — / |, white
  // space) and the trimmed original and fake split at it into the same
  // number (at least 3) of pieces, each fake part that differs from its
  // original part and is not empty is filed too, so a fake the AI split is
  // still restored part by part.
  void add(const Raw& original, const Raw& fake);

  // Lookups by exact key: the text as stored (no trimming, no folding); a
  // number by exact value (an integer finds the entry of the equal float);
  // a date or date-time as its date-time, or else the nearest filed one
  // within DATE_SLACK_MICROS, or else, for a value on a whole millisecond
  // (give or take that slack), the one fake within half a millisecond and
  // that slack: what a tool that keeps times to the millisecond writes back
  // (ambiguous when the fakes of two originals lie there).
  Restored text(std::string_view fake) const;
  Restored number(std::int64_t fake) const;
  Restored number(double fake) const;
  // The one original whose number fake needs more than 15 significant
  // digits and rounds to `value` at 15 (what a tool that keeps 15 digits
  // writes back): for a number the exact lookup missed.
  // Ambiguous when the fakes of two originals read so. Its index, and that
  // of the dates a tool rounded to the millisecond, are built on first need:
  // a caller whose threads share the map builds them first with
  // prepare_rounded().
  Restored number_rounded(double value) const;
  void prepare_rounded() const;
  // The one original whose number fake, rounded to `decimals` decimals
  // (0..10), is `value`: a number as a text shows the cell that held it
  // ("2,176.41" for 2176.4123). Ambiguous when the fakes of two originals
  // round so. Its index is one of prepare_rounded()'s.
  Restored number_shown(double value, int decimals) const;
  // The one original whose text fake `reading` takes as `value`: a tool that
  // reads text fields as numbers writes the fake "+393263167409" back as
  // 393263167409. For a field in number form that neither the texts nor the
  // numbers hold. `reading` gives a text's number or nullopt; the index each
  // reading makes is kept until the next add() or wipe(). Ambiguous when the
  // fakes of two originals read so. Whether any text fake reads as a number
  // also makes that reading's index: a caller whose threads share the map
  // asks it first, for each reading they use.
  using NumberReading = std::optional<double> (*)(std::string_view);
  Restored text_read_as(double value, NumberReading reading) const;
  bool any_text_reads_as_number(NumberReading reading) const;
  // The one original whose text fake `keying` gives `key`: a tool that
  // writes a phone number or an IBAN grouped its own way ("+393311261287"
  // for the fake "+39 331 1261287") still finds it. `keying` gives a text's
  // key or nullopt; the index each keying makes is kept as the readings'
  // are, and is made the same way (any_text_keyed) before threads share the
  // map. Ambiguous when the fakes of two originals have that key.
  using TextKeying = std::optional<std::string> (*)(std::string_view);
  Restored text_keyed(std::string_view key, TextKeying keying) const;
  bool any_text_keyed(TextKeying keying) const;
  // Makes the matcher, the rounded indexes and the indexes of `readings` and
  // `keyings` that are not made yet, side by side on up to `threads`
  // threads: each reads the whole map, and one after another they hold up a
  // big restore before its threads share the map.
  void prepare(std::span<const NumberReading> readings, std::span<const TextKeying> keyings,
               std::size_t threads) const;
  Restored date(const base::Date& fake) const;
  Restored date(const base::DateTime& fake) const;
  // The lookup of the table a raw value belongs to; not found for a boolean,
  // a time of day or no value.
  Restored lookup(const Raw& fake) const;

  // Whether a value is one that the export left as it was and no original's
  // fake: an original that is its own fake (as zero is under a scale), or a
  // text the replay files as its own pair because it stands above a zone in
  // its column (a header, a title). A cell that holds one has nothing to
  // restore and lost nothing. A text by its exact bytes, a number by value.
  bool kept(std::string_view text) const;
  bool kept(double number) const;

  // The whole-word matcher of the text fakes that are not ambiguous, are
  // MIN_INNER..MAX_INNER code points long and have no white space at either
  // end; nullptr when there is none. Built on first need and kept until the
  // next add() or wipe().
  const WordMatcher* inner() const;

  // `text` with every whole-word fake the matcher finds replaced by display()
  // of its original, scanning left to right, the longest fake winning at a
  // position, replaced text never scanned again; adds one to counts.inside
  // per replacement.
  std::string replace_inside(std::string_view text, RestoreCounts& counts) const;

  // Empties texts, numbers, dates and containers, overwriting what they held,
  // and drops the matcher.
  void wipe();

  std::size_t text_count() const { return texts_.size(); }
  std::size_t number_count() const { return numbers_.size(); }
  std::size_t date_count() const { return dates_.size(); }

  // A sheet name as the anonymised copy has it -> the original sheet's name.
  // Only the replay fills it; add() never touches it.
  base::SecretMap<base::SecretString> containers;

 private:
  // One filed original, or the ambiguous marker. The original's text, if any,
  // is overwritten when the entry changes or goes away.
  class Filed {
   public:
    explicit Filed(const Raw& original) : original_(original) {}
    explicit Filed(std::string_view text)
        : original_(std::in_place, std::in_place_type<std::string>, text) {}
    ~Filed() { forget(); }
    Filed(const Filed&) = delete;
    Filed& operator=(const Filed&) = delete;
    // Moved as its flat table grows; the moved-from entry holds nothing.
    Filed(Filed&& other) noexcept : original_(std::exchange(other.original_, std::nullopt)) {}
    Filed& operator=(Filed&& other) noexcept {
      if (this != &other) {
        forget();
        original_ = std::exchange(other.original_, std::nullopt);
      }
      return *this;
    }

    const Raw* original() const { return original_ ? &*original_ : nullptr; }
    void make_ambiguous() { forget(); }

   private:
    void forget();
    std::optional<Raw> original_;  // nullopt: ambiguous
  };

  struct DateTimeHash {
    std::size_t operator()(const base::DateTime& d) const noexcept;
  };
  // Each table's entries lie side by side in the order they were filed.
  template <typename Key, typename Hash>
  using Table = base::FlatMap<Key, Filed, Key, base::Spread<Hash>>;

  // Files `original` under `key`: true when the key is new; a key filed
  // before for another original becomes ambiguous.
  template <typename TableT, typename KeyT, typename Original>
  static bool put(TableT& table, const KeyT& key, const Original& original);
  template <typename Original>
  void put_text(std::string_view fake, const Original& original);
  void add_parts(const std::string& original, const std::string& fake);
  static Restored answer(const Filed* filed);

  // The matcher and the indexes below walk every text, and the filing
  // thread of a big replay adds hundreds of thousands.
  base::FlatSecretMap<Filed> texts_;
  // Nearly every text a restore looks up (a workbook's every shared string)
  // is no fake: the filter answers those without a search of the texts.
  base::GrowingFilter text_filter_;
  Table<replace::NumKey, replace::NumKeyHash> numbers_;
  std::unordered_set<replace::NumKey, replace::NumKeyHash, std::equal_to<>,
                     base::SecureAllocator<replace::NumKey>>
      kept_numbers_;
  base::SecretSet kept_texts_;
  Table<base::DateTime, DateTimeHash> dates_;
  mutable std::optional<WordMatcher> inner_;
  mutable std::optional<RoundedNumbers<Filed>> rounded_;
  // Every date fake as microseconds from the calendar's start, in order.
  using RoundedDates = std::vector<std::pair<std::int64_t, const Filed*>,
                                   base::SecureAllocator<std::pair<std::int64_t, const Filed*>>>;
  mutable std::optional<RoundedDates> rounded_dates_;
  // Every number fake, in order.
  using SortedNumbers = std::vector<std::pair<double, const Filed*>,
                                    base::SecureAllocator<std::pair<double, const Filed*>>>;
  mutable std::optional<SortedNumbers> sorted_numbers_;
  Restored date_rounded(const base::DateTime& value) const;
  using ReadTexts = std::vector<std::pair<double, const Filed*>,
                                base::SecureAllocator<std::pair<double, const Filed*>>>;
  // By reading (a restore uses one or two); a deque, so that making one
  // moves none made before.
  mutable std::deque<std::pair<NumberReading, ReadTexts>> read_texts_;
  const ReadTexts& read_texts(NumberReading reading) const;
  ReadTexts make_read_texts(NumberReading reading) const;
  using KeyedTexts =
      std::vector<std::pair<base::SecretString, const Filed*>,
                  base::SecureAllocator<std::pair<base::SecretString, const Filed*>>>;
  mutable std::deque<std::pair<TextKeying, KeyedTexts>> keyed_texts_;
  const KeyedTexts& keyed_texts(TextKeying keying) const;
  KeyedTexts make_keyed_texts(TextKeying keying) const;
};

// "ReverseMap(texts=2, numbers=0, dates=1)": counts only.
std::string to_string(const ReverseMap& map);
std::ostream& operator<<(std::ostream& os, const ReverseMap& map);

// A reverse map has no serialised form.
void to_json(nlohmann::json&, const ReverseMap&) = delete;
void to_json(nlohmann::ordered_json&, const ReverseMap&) = delete;

}  // namespace morva::core::restore
