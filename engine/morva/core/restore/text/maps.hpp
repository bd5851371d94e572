// The pairs of one export, held both ways for the AI text round trip: every
// (original, fake) that the Key confirmed, so that a question written with
// real values can be sent with the fakes (to_ai) and an answer about the
// anonymised copy can be read with the real values (from_ai).
//
// The replay of the Key feeds add() once per confirmed pair, then hands the
// maps to the text tool. Texts, numbers and dates each have a table per
// direction; name-like values are also known by their last word (a surname
// after a title) and, for two words, in reversed order; phone-like values
// and identifiers by their characters without separators (phones.hpp).
// Texts are keyed by
// their folded form and, apart, by their exact spelling, so that "ROSSI" and
// "Rossi" each convert to the counterpart of their own spelling. The word finders and
// number caches are derived: every add() and wipe() drops them, and the first
// conversion that needs one builds it again (or build_finders() beforehand).
//
// Everything held is user data: kept in memory that is overwritten when
// freed, printed only as a count, never serialised (no JSON conversion), not
// copyable. Not thread-safe: conversions write the derived data, so a holder
// that converts on several threads at once serialises the calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/restore/text/conversion.hpp"
#include "morva/core/restore/text/dates.hpp"
#include "morva/core/restore/text/lookups.hpp"
#include "morva/core/restore/text/tables.hpp"
#include "morva/core/restore/text/word_finder.hpp"
#include "morva/core/values.hpp"

namespace morva::core::restore::text {

// The shortest and longest text, in code points, that becomes a text key.
inline constexpr std::size_t MIN_TEXT = 3;
inline constexpr std::size_t MAX_TEXT = 200;

// The words of a text written like a name (two to four words, each starting
// with an upper-case letter and made of word characters, apostrophes, full
// stops and hyphens), typographic apostrophes made plain; nothing otherwise.
std::optional<std::vector<std::string>> name_words(std::string_view text);

class TextMaps {
 public:
  TextMaps();
  ~TextMaps();
  TextMaps(TextMaps&&) noexcept;
  TextMaps& operator=(TextMaps&&) noexcept;
  TextMaps(const TextMaps&) = delete;
  TextMaps& operator=(const TextMaps&) = delete;

  // Records one confirmed pair in every table where it belongs; a pair that
  // fits none (a boolean, nothing, equal values, a number with a text fake,
  // a time) is skipped without a report.
  void add(const Raw& original, const Raw& fake);
  // Records every pair that `pairs` hands its callback, as add would one
  // after another: the pairs are taken in blocks, each block's entries
  // worked out on several threads, then each table filled with them on a
  // thread of its own, in the pairs' order. `pairs` is called once, on the
  // calling thread.
  using PairVisit = std::function<void(const Raw& original, const Raw& fake)>;
  using PairsOf = std::function<void(const PairVisit& visit)>;
  void add_all(const PairsOf& pairs);

  // Empties everything; the maps can be filled again.
  void wipe();
  // Room for about `pairs` pairs, so that filling the maps with them does
  // not regrow their tables again and again.
  void reserve(std::size_t pairs);

  // True when the backward text, number or date table holds a key.
  explicit operator bool() const;
  // The backward text and number keys: the only figure the printed form shows.
  std::size_t redacted_count() const;

  // Builds the word finders of both directions now, on two threads, rather
  // than in the first conversion of each direction: for the pairs of a big
  // export that takes seconds, better spent while the maps are prepared than
  // while the user waits for a converted question.
  void build_finders();

  // A question with real values, with the fakes instead.
  TextResult to_ai(std::string_view text);
  // An answer about the anonymised copy, with the real values instead.
  TextResult from_ai(std::string_view text);

  // The tables, for the conversion and for tests.
  const TextTable& back_texts() const { return back_texts_; }
  const NumberTable& back_numbers() const { return back_numbers_; }
  const DateTable& back_dates() const { return back_dates_; }
  const TextTable& fwd_texts() const { return fwd_texts_; }
  const NumberTable& fwd_numbers() const { return fwd_numbers_; }
  const DateTable& fwd_dates() const { return fwd_dates_; }
  const TextTable& back_parts() const { return back_parts_; }
  const TextTable& fwd_parts() const { return fwd_parts_; }
  const SpellingTable& back_spellings() const { return back_spellings_; }
  const SpellingTable& fwd_spellings() const { return fwd_spellings_; }
  // Whether a derived word finder or number cache is currently built.
  bool has_derived() const;
  NumberLookups& lookups() { return lookups_; }

 private:
  // The entries that some pairs give each table, in the pairs' order.
  struct Filing;
  // Whether the pair is one the tables take (skipped ones change nothing);
  // its entries go to `into`. Reads nothing of the maps: several threads
  // may file at once, each into its own Filing.
  static bool file(const Raw& original, const Raw& fake, Filing& into);
  static void text_pair(std::string_view original, std::string_view fake, Filing& into);
  static void part_pairs(std::string_view original, std::string_view fake, Filing& into);
  static void grouped_pair(std::string_view original, std::string_view fake, Filing& into);
  static void url_pairs(std::string_view original, std::string_view fake, Filing& into);
  static void number_pair(double original, double fake, Filing& into);
  // Puts the entries of `filings`, in order, into the tables, up to `threads`
  // tables at a time.
  void enter(std::vector<Filing>& filings, std::size_t threads);
  void reset_derived();
  // Files the date pairs that either order of day and month read (see
  // date_texts) in the order the other pairs of dates written as text all
  // tell, once they tell one; asked before the maps are used.
  void settle_dates();
  static std::optional<WordFinder> finder(const TextTable& table, const TextTable& parts);

  TextTable back_texts_;
  NumberTable back_numbers_;
  DateTable back_dates_;
  TextTable fwd_texts_;
  NumberTable fwd_numbers_;
  DateTable fwd_dates_;
  TextTable back_parts_;
  TextTable fwd_parts_;
  SpellingTable back_spellings_;
  SpellingTable fwd_spellings_;
  // Phone-like values by their digits and IBAN-like identifiers by their
  // letters and digits; the parts of phone-like values that a text may write
  // alone: after the country code, without the extension (phones.hpp).
  TextTable back_grouped_;
  TextTable fwd_grouped_;
  TextTable back_phone_parts_;
  TextTable fwd_phone_parts_;
  // The pairs of dates written as text that told their order of day and
  // month, counted by separator ("/", ".", "-") and order (day first, month
  // first), and those that did not, read both ways.
  using EitherDates = std::vector<DateTexts, base::SecureAllocator<DateTexts>>;
  using ToldOrders = std::array<std::array<std::int64_t, 2>, 3>;
  ToldOrders told_orders_{};
  EitherDates either_dates_;
  std::optional<WordFinder> back_words_;
  std::optional<WordFinder> fwd_words_;
  NumberLookups lookups_;
};

// "TextMaps(<N redacted>)".
std::ostream& operator<<(std::ostream& os, const TextMaps& maps);

// The maps are never written anywhere: no JSON conversion exists.
template <typename Json>
void to_json(Json&, const TextMaps&) = delete;

}  // namespace morva::core::restore::text
