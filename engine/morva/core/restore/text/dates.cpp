/*
 * Recognises written dates in running text and in whole cell values, and writes a counterpart date
 * back in the form it replaces. For running text, each match of date_pattern goes to date_hit,
 * which picks a reader by the named groups that took part; the DateHit it returns holds the
 * possible dates and a render function with its own copies of what it needs from the match. For
 * the two texts of a pair, date_texts parses both and works out which order of day and month fits
 * them. Both paths check numeric dates through valid_date. The pattern and helper expressions are
 * function-local statics, built on first use.
 */
#include "morva/core/restore/text/dates.hpp"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/restore/text/months.hpp"

namespace morva::core::restore::text {

namespace {

int number(std::string_view digits) {
  // The pattern admits one to four digits of any script: always in range.
  return static_cast<int>(base::parse_int(digits).value_or(0));
}

std::string two_digits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

// The English ordinal suffix of a day ("st" of 21, "th" of 11), in the case
// of the suffix `seen`.
std::string ordinal_suffix(int day, std::string_view seen) {
  const int last = day % 10;
  const bool teen = day % 100 >= 11 && day % 100 <= 13;
  // The teen test comes first because 12 ends in 2 and would otherwise get "nd"; 22 passes it and
  // does.
  std::string suffix = teen || last > 3 || last == 0 ? "th"
                       : last == 1                   ? "st"
                       : last == 2                   ? "nd"
                                                     : "rd";
  return base::isupper(seen) ? base::upper(suffix) : suffix;
}

std::optional<DateHit> iso_hit(const base::Match& m) {
  const auto date = valid_date(number(m.group("iy")), number(m.group("im")), number(m.group("id")));
  if (!date) return std::nullopt;
  // Nothing is taken from the match here, so 2021-3-5 and 2021-03-05 get the same form of
  // counterpart.
  return DateHit{{*date}, [](const base::Date&, const base::Date& counterpart) {
                   return base::isoformat(counterpart);
                 }};
}

std::optional<DateHit> numeric_hit(const base::Match& m) {
  const int first = number(m.group("nd"));
  const int second = number(m.group("nm"));
  const int year = number(m.group("ny"));
  // Day first is the preferred reading: 05/03/2021 yields 5 March, then 3 May. 31/05/2021 has a
  // single reading, and 05/05/2021 gives the same date twice, which is kept once.
  const auto day_first = valid_date(year, second, first);
  const auto month_first = valid_date(year, first, second);
  DateHit hit;
  if (day_first) hit.candidates.push_back(*day_first);
  if (month_first && month_first != day_first) hit.candidates.push_back(*month_first);
  if (hit.candidates.empty()) return std::nullopt;
  const std::string sep(m.group("ns"));
  // Two digits in either field make both fields two digits wide; 5.3.2021 has none and is written
  // without leading zeros.
  const bool padded = base::cp_length(m.group("nd")) == 2 || base::cp_length(m.group("nm")) == 2;
  hit.render = [day_first, sep, padded](const base::Date& found, const base::Date& counterpart) {
    // The candidate that found the counterpart decides the order. For 05/03/2021 and a counterpart
    // of 9 June 2022, a hit on 5 March writes 09/06/2022 and a hit on 3 May writes 06/09/2022.
    const bool as_day_first = day_first && found == *day_first;
    const int a = as_day_first ? counterpart.day : counterpart.month;
    const int b = as_day_first ? counterpart.month : counterpart.day;
    const auto write = [padded](int n) { return padded ? two_digits(n) : std::to_string(n); };
    return write(a) + sep + write(b) + sep + std::to_string(counterpart.year);
  };
  return hit;
}

// Settles a month word that several languages share by the wording around it. `langs` must not be
// empty, since the fallback is its first entry.
Lang choose_language(const std::vector<Lang>& langs, std::string_view matched) {
  const auto has = [&](Lang lang) {
    return std::find(langs.begin(), langs.end(), lang) != langs.end();
  };
  if (langs.size() == 1) return langs.front();
  const std::string lowered = base::lower(matched);
  // A digit, a full stop and a space, as in "3. März 2021", is taken as German and tested before
  // the other clues.
  static const base::Regex german_day("\\d\\.\\s");
  if (has(Lang::DE) && german_day.found_in(lowered)) return Lang::DE;
  if (lowered.find(" de ") != std::string::npos) {
    if (has(Lang::ES)) return Lang::ES;
    if (has(Lang::PT)) return Lang::PT;
    return langs.front();
  }
  // Without " de ", a word shared by Spanish and Italian, as in "3 marzo 2021", is read as
  // Italian.
  if (has(Lang::IT)) return Lang::IT;
  return langs.front();
}

std::optional<DateHit> named_hit(const base::Match& m) {
  const bool day_first = m.matched("tm");
  const std::string word(day_first ? m.group("tm") : m.group("em"));
  const std::string lowered = base::lower(word);
  const auto month = month_index(lowered);
  if (!month) return std::nullopt;
  const auto date = valid_date(number(day_first ? m.group("ty") : m.group("ey")), *month,
                               number(day_first ? m.group("td") : m.group("ed")));
  if (!date) return std::nullopt;
  // A word that is a full month name in any language is treated as one, even if it is also an
  // abbreviation, so the counterpart's month is then written in full.
  bool full_name = false;
  for (Lang lang : LANGS) full_name = full_name || in_table(MonthTable::NAMES, lang, lowered);
  const MonthTable table = full_name ? MonthTable::NAMES : MonthTable::ABBREVIATIONS;
  std::vector<Lang> langs;
  for (Lang lang : LANGS) {
    if (in_table(table, lang, lowered)) langs.push_back(lang);
  }
  const Lang lang = choose_language(langs, m.group());
  std::string matched(m.group());
  return DateHit{
      {*date}, [word, table, lang, matched](const base::Date&, const base::Date& counterpart) {
        static const base::Regex year_digits("\\d{4}");
        static const base::Regex day_digits("(?<!\\d)\\d{1,2}(st|nd|rd|th)?(?!\\d)",
                                            base::RegexFlags::IGNORECASE);
        // The match is edited in place, which keeps its punctuation and small words. With 21 June
        // 2022 as counterpart, "March 3rd, 2021" becomes "June 3rd, 2021", then "June 3rd, 2022",
        // then "June 21st, 2022".
        const std::string name = match_name_case(word, month_word(table, lang, counterpart.month));
        std::string out = base::replace(matched, word, name, 1);
        out = year_digits.sub(
            out, [&](const base::Match&) { return std::to_string(counterpart.year); }, 1);
        // The lookarounds refuse digits next to other digits, so no part of the four-digit year
        // can be taken for the day.
        return day_digits.sub(
            out,
            [&](const base::Match& day) {
              std::string written = std::to_string(counterpart.day);
              if (day.matched(1)) written += ordinal_suffix(counterpart.day, day.group(1));
              return written;
            },
            1);
      }};
}

}  // namespace

std::optional<base::Date> iso_date_text(std::string_view text) {
  // The length is tested first, which keeps both index reads in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  return base::parse_iso_date(text);
}

std::optional<NumericDate> numeric_date_text(std::string_view text) {
  // Reads up to `most` ASCII digits from `at` and moves it past them; -1 means fewer than `least`
  // were there. A longer run leaves a digit behind, which the separator or end check then rejects.
  const auto digits = [&](std::size_t& at, std::size_t least, std::size_t most) {
    const std::size_t from = at;
    while (at < text.size() && at - from < most && text[at] >= '0' && text[at] <= '9') ++at;
    if (at - from < least) return -1;
    return number(text.substr(from, at - from));
  };
  std::size_t at = 0;
  const int first = digits(at, 1, 2);
  if (first < 0 || at >= text.size()) return std::nullopt;
  const char sep = text[at++];
  if (sep != '/' && sep != '.' && sep != '-') return std::nullopt;
  const int second = digits(at, 1, 2);
  if (second < 0 || at >= text.size() || text[at++] != sep) return std::nullopt;
  const int year = digits(at, 4, 4);
  if (year < 0 || at != text.size()) return std::nullopt;
  return NumericDate{first, second, year, sep};
}

const base::Regex& date_pattern() {
  // The lookbehind and lookahead keep a match from starting or ending inside a longer number, word
  // or slash path, while a full stop or comma may follow it. The back-reference `ns` demands the
  // same separator twice, so 05/03-2021 does not match.
  static const base::Regex pattern(
      "(?<![\\w/.\\-])(?:(?P<iy>\\d{4})-(?P<im>\\d{1,2})-(?P<id>\\d{1,2})"
      "|(?P<nd>\\d{1,2})(?P<ns>[/.\\-])(?P<nm>\\d{1,2})(?P=ns)(?P<ny>\\d{4})"
      "|(?P<td>\\d{1,2})(?:st|nd|rd|th)?\\.?\\s+(?:de\\s+|of\\s+)?(?P<tm>" +
          month_alternation() + ")\\.?\\s+(?:de\\s+)?(?P<ty>\\d{4})|(?P<em>" + month_alternation() +
          ")\\.?\\s+(?P<ed>\\d{1,2})(?:st|nd|rd|th)?,?\\s+(?P<ey>\\d{4}))(?![\\w/])",
      base::RegexFlags::IGNORECASE);
  return pattern;
}

std::optional<DateHit> date_hit(const base::Match& m) {
  if (m.matched("iy")) return iso_hit(m);
  if (m.matched("ny")) return numeric_hit(m);
  return named_hit(m);
}

std::optional<base::Date> valid_date(int year, int month, int day) {
  // The month is checked before days_in_month is asked about it.
  if (month < 1 || month > 12) return std::nullopt;
  if (year < base::kMinYear || year > base::kMaxYear) return std::nullopt;
  if (day < 1 || day > base::days_in_month(year, month)) return std::nullopt;
  return base::Date{year, month, day};
}

std::string match_name_case(std::string_view word, std::string_view name) {
  if (base::isupper(word)) return base::upper(name);
  if (!word.empty() && !name.empty()) {
    // The first letter is measured as a whole code point, because an accented capital takes more
    // than one byte. Both texts must be non-empty for this.
    const auto first = base::decode_utf8_at(word, 0);
    if (base::isupper(word.substr(0, first.length))) {
      const std::size_t head = base::decode_utf8_at(name, 0).length;
      return base::upper(name.substr(0, head)) + std::string(name.substr(head));
    }
  }
  return std::string(name);
}

std::optional<base::Date> as_date(const Raw& raw) {
  if (const auto* value = std::get_if<base::DateTime>(&raw)) {
    if (value->time == base::Time{}) return value->date;
    // A date-time with a time of day is refused rather than cut to its date, which would lose the
    // time.
    return std::nullopt;
  }
  if (const auto* value = std::get_if<base::Date>(&raw)) return *value;
  return std::nullopt;
}

std::optional<DateTexts> date_texts(std::string_view original, std::string_view fake) {
  using Order = DateTexts::Order;
  original = base::strip(original);
  fake = base::strip(fake);
  const auto o_iso = iso_date_text(original);
  const auto f_iso = iso_date_text(fake);
  // If just one text is ISO, the result is nothing: numeric_date_text takes "20" of "2022-11-02"
  // and finds no separator after it.
  if (o_iso && f_iso) return DateTexts{Order::ISO, '-', {*o_iso, *f_iso}, {}};
  const auto o = numeric_date_text(original);
  const auto f = numeric_date_text(fake);
  if (!o || !f) return std::nullopt;
  const auto day_first_o = valid_date(o->year, o->second, o->first);
  const auto day_first_f = valid_date(f->year, f->second, f->first);
  const auto month_first_o = valid_date(o->year, o->first, o->second);
  const auto month_first_f = valid_date(f->year, f->first, f->second);
  // An order counts only when it makes real dates of both texts. 5/31/2022 with 7/04/2022 is month
  // first, because the original has no month 31, although the fake fits both orders.
  const bool day_first = day_first_o && day_first_f;
  const bool month_first = month_first_o && month_first_f;
  if (day_first && month_first) {
    // Both readings are handed on; TextMaps::settle_dates picks one once other pairs have told the
    // order for this separator.
    return DateTexts{Order::EITHER,
                     o->separator,
                     {*day_first_o, *day_first_f},
                     {*month_first_o, *month_first_f}};
  }
  if (day_first) return DateTexts{Order::DAY_FIRST, o->separator, {*day_first_o, *day_first_f}, {}};
  if (month_first) {
    return DateTexts{Order::MONTH_FIRST, o->separator, {*month_first_o, *month_first_f}, {}};
  }
  // Reached when no order fits both texts, as with 31/05/2022 and 05/31/2022.
  return std::nullopt;
}

std::string shown(const Raw& raw) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<T, double>) {
          // Infinity equals its own floor, so the finite test is what sends it to repr_float with
          // the fractions.
          if (std::isfinite(value) && value == std::floor(value)) {
            // Exact digits of the whole value; zero of either sign is "0".
            return value == 0 ? std::string("0") : base::format_fixed(value, 0);
          }
          return base::repr_float(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "True" : "False";
        } else if constexpr (std::is_same_v<T, base::Date>) {
          return base::isoformat(value);
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          return base::str(value);
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return base::isoformat(value);
        } else {
          return "None";
        }
      },
      raw);
}

}  // namespace morva::core::restore::text
