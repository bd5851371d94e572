// Fakes a tool wrote back otherwise than the copy did: a phone number or an
// identifier grouped its own way, a text in another case, a number grouped,
// an amount or a percentage in a cell's format, a date in ISO form or with
// digits, a date cell of a date the copy held as text. Each is found by the
// value it writes and its original written back the way the text wrote the
// fake. Stage: restore.
//
// Pure functions of their arguments on the caller's thread, reading indexes
// of the reverse map that are built before threads share it (CELL_KEYINGS);
// no value ever reaches an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morva/base/datetime_types.hpp"
#include "morva/core/fake/dates.hpp"
#include "morva/core/fake/numeric.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/restore/text/numbers.hpp"
#include "morva/core/restore/text/phones.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::restore {

// The keys by which a text fake grouped otherwise is found: a phone or
// account number by its digits, an IBAN-like identifier by its letters and
// digits. Made for every restore before its threads share the map.
inline constexpr core::restore::ReverseMap::TextKeying GROUPINGS[] = {
    core::restore::text::phone_digits, core::restore::text::identifier_key};

// The key under which a text fake that writes a date with digits (a day and
// a month, in either order, joined and followed by one of "/", "." and "-",
// before a four-digit year) is found whatever its separator and leading
// zeros: "12|1|1988" for "12/01/1988" and "12.1.1988"; an ISO date's key is
// "iso|" and the date ("iso|1988-12-01"); nothing for any other text.
std::optional<std::string> date_text_key(std::string_view text);

// The keys by which every restore of cells or fields looks text fakes up.
inline constexpr core::restore::ReverseMap::TextKeying CELL_KEYINGS[] = {
    core::restore::text::phone_digits, core::restore::text::identifier_key, date_text_key};

// The fake of a trimmed text that writes a phone number or an identifier
// grouped otherwise than its fake ("+393311261287" for "+39 331 1261287");
// not found for any other text.
core::restore::Restored grouped_fake(std::string_view trimmed,
                                     const core::restore::ReverseMap& reverse);
// The original of such a text in the grouping the text has, or as it was
// when the two do not fit.
std::string grouped_like(std::string_view seen, const Raw& original);

// The fake of a trimmed text that is one number written with a group mark
// ("14,282.65", "14.282,65", "1'234"), as a tool writes the number fields of
// a copy it formats: looked up as a number in plain form is, a number fake or
// a text fake that reads as that number; not found for any other text.
// `style` is the reading that found it.
core::restore::Restored grouped_number_fake(std::string_view trimmed,
                                            const core::restore::ReverseMap& reverse,
                                            core::restore::text::NumStyle& style);
// The original number, or a text original that is one, written in `style`;
// any other original as it shows.
std::string number_written_like(const Raw& original, const core::restore::text::NumStyle& style);

// The number fake of a trimmed text that writes one amount with a currency
// sign or code, a percentage, or a negative amount in parentheses
// ("15,205.86 €", "USD 99.00", "12,5 %", "(1,234.00)"), as a tool writes the
// number cells of a copy it turns into text in their formats: found by the
// value the text shows, to its decimals; `layout` is the text's. Not found
// for any other text.
core::restore::Restored amount_fake(std::string_view trimmed,
                                    const core::restore::ReverseMap& reverse,
                                    fake::NumberLayout& layout);
// The value of a text that writes one amount, as amount_fake reads it: the
// reading by which it finds a text fake written so ("41.978,08 €" for
// "41,978.08 €").
std::optional<double> amount_as_number(std::string_view text);
// The original number, or a text original that is one, in `layout` with the
// decimals it needs; any other original as it shows.
std::string amount_written_like(const Raw& original, const fake::NumberLayout& layout);

// How a text wrote a date with digits, and the order of day and month of the
// text fake that date_text_fake found for it.
struct DigitDate {
  fake::DateText layout;
  bool month_first = false;
};
// The fake of a trimmed text that writes one date with digits in an order it
// tells ("09.06.1988", "6/19/88"), as a tool writes the date cells of a copy
// as text in their formats, or the dates the copy held as text in its own
// layout: read day first where a full stop joins the fields, else in the one
// order that makes a date; a date fake, or a text fake as date_text_fake
// finds it. Not found for a text that either order reads ("6/9/1988").
core::restore::Restored date_digits_fake(std::string_view trimmed,
                                         const core::restore::ReverseMap& reverse,
                                         DigitDate& written);
// The original's date in the text's layout; an original that is no date as
// it shows.
std::string date_written_in(const Raw& original, const DigitDate& written);

// The fake of a trimmed text that writes it in upper or lower case
// throughout, as a tool that changed a column's case does ("EVIE FARRELL"
// for "Evie Farrell"): looked up with each word capitalised, and in the
// other case throughout; not found for a text in mixed case.
core::restore::Restored cased_fake(std::string_view trimmed,
                                   const core::restore::ReverseMap& reverse);
// The original in the case of `seen`: upper or lower case throughout.
std::string cased_like(std::string_view seen, const Raw& original);

// The date fake of a trimmed text in ISO date or date-time form, as a tool
// writes the date cells of a copy it turns into texts ("2023-01-08",
// "2023-01-08 14:30:00"); not found for any other text (dates written with
// digits: date_digits_fake).
core::restore::Restored iso_date_fake(std::string_view trimmed,
                                      const core::restore::ReverseMap& reverse);

// The original date's text as `field` wrote its fake: a space before the
// time where the field had one.
std::string date_written_like(std::string_view field, const Raw& original);

// The text fake that writes date `d` in ISO form or with digits, day or
// month first, as a copy's dates held as text are written, which a tool read
// as dates and wrote back otherwise: with digits in an order that the fake's
// pair does not contradict, `month_first` telling which. Ambiguous when fakes
// of different originals write it.
core::restore::Restored date_text_fake(const base::Date& d,
                                       const core::restore::ReverseMap& reverse, bool& month_first);
// The date that a text original writes in ISO form, or with digits in that
// order.
std::optional<base::Date> date_of_text(const Raw& original, bool month_first);
// The text fake of a trimmed ISO date text ("1988-12-01"), as date_text_fake
// finds it; not found for any other text.
core::restore::Restored iso_date_text_fake(std::string_view trimmed,
                                           const core::restore::ReverseMap& reverse,
                                           bool& month_first);
// A text original that writes a date with digits in that order, as an ISO
// date; any other original as it shows.
std::string iso_date_of(const Raw& original, bool month_first);

// The fake of a trimmed text that a tool wrote back otherwise than the copy
// did, by the readings above, and the original written as the text wrote
// its fake (empty when the fake is ambiguous); not found for any other text.
struct Rewritten {
  core::restore::Restored found;
  std::string written;  // user data
};
Rewritten rewritten_fake(std::string_view trimmed, const core::restore::ReverseMap& reverse);

}  // namespace morva::core::formats::sheets::restore
