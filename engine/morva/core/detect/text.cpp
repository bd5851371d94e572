/*
 * Sorts a text into a value kind by trying tests in a fixed order and returning at the first that
 * fits. classify_text drives it: identifiers, dates with matching marks, numbers, other dates,
 * codes, addresses, names, places, and last a length and word count. The tests overlap, so moving
 * one changes verdicts. The patterns are compiled once and shared, and a pattern that hits its
 * limit counts as no match.
 */
#include "morva/core/detect/text.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/dictionaries.hpp"

namespace morva::core::detect {

namespace {

struct Patterns {
  base::Regex currency{R"((€|\$|£|¥|₹|chf|eur|usd|gbp))", base::RegexFlags::IGNORECASE};
  // Checks only which characters occur: ".," matches without a digit and parentheses need not
  // balance. parse_number_text therefore also asks for a digit.
  base::Regex number_text{R"(^[+-]?\(?[\d.,'\s\u00a0\u202f]+\)?$)"};
  // Groups 1 to 5 hold the form with the year last, with its two marks in 2 and 4; groups 6 to 8
  // hold year, month and day of the ISO form. date_text and day_month_year depend on this
  // numbering.
  base::Regex date_text{
      R"(^(\d{1,2})([/.\-])(\d{1,2})([/.\-])(\d{2}|\d{4})$|^(\d{4})-(\d{2})-(\d{2})$)"};
  base::Regex name_token{"^[A-Za-zÀ-ÖØ-öø-ÿ][A-Za-zÀ-ÖØ-öø-ÿ'\\-]*$"};
  // The closing \s demands something after the street word: "Via Roma" matches, "Viale" alone does
  // not.
  base::Regex address{
      R"(^(via|viale|v\.le|piazza|p\.zza|piazzale|corso|largo|vicolo|strada|contrada|borgo|calle|avenida|avda\.?|plaza|paseo|carrera|rue|avenue|av\.|boulevard|bd|place|chemin|impasse|allee|rua|travessa|praca|street|st\.?|road|rd\.?|lane|drive|way|square)\s)",
      base::RegexFlags::IGNORECASE};
  base::Regex german_street{R"((stra(ss|ß)e|str\.|weg|platz|allee|gasse|ring|damm)\s*\d)",
                            base::RegexFlags::IGNORECASE};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Detection never fails on any text: a pattern that gives up on a hostile
// subject counts as no match.
bool fully(const base::Regex& re, std::string_view text) {
  try {
    return re.matches_fully(text);
  } catch (const base::RegexLimitError&) {
    return false;
  }
}

bool at_start(const base::Regex& re, std::string_view text) {
  try {
    return re.matches_start(text);
  } catch (const base::RegexLimitError&) {
    return false;
  }
}

bool anywhere(const base::Regex& re, std::string_view text) {
  try {
    return re.found_in(text);
  } catch (const base::RegexLimitError&) {
    return false;
  }
}

bool has_decimal_digit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto step = base::decode_utf8_at(text, i);
    if (base::is_decimal(step.cp)) return true;
    i += step.length;
  }
  return false;
}

// Value of a run of decimal digits of any script (at most four here).
int digits_value(std::string_view digits) {
  int value = 0;
  for (std::size_t i = 0; i < digits.size();) {
    const auto step = base::decode_utf8_at(digits, i);
    value = value * 10 + std::max(0, base::decimal_value(step.cp));
    i += step.length;
  }
  return value;
}

bool valid_date(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The range test above keeps the index within kDays. By the century rule 29 February is valid in
  // 2000 but not in 1900.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Runs of ASCII letters and digits joined by single "-", "_", "/", "." or "#",
// with a digit somewhere. Written out rather than as a pattern so that it stays
// linear on texts of any length.
bool is_code(std::string_view text) {
  if (text.empty()) return false;
  bool digit = false;
  // Starting as true rejects a leading separator, and the same flag rejects doubled and trailing
  // ones: "AB-12" passes, while "-12", "AB--12" and "AB-" fail.
  bool after_separator = true;
  for (char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) {
      digit = digit || (c >= '0' && c <= '9');
      after_separator = false;
    } else if (c == '-' || c == '_' || c == '/' || c == '.' || c == '#') {
      if (after_separator) return false;
      after_separator = true;
    } else {
      return false;
    }
  }
  return digit && !after_separator;
}

// Upper-case letters of Latin-1: A-Z, U+00C0-U+00D6, U+00D8-U+00DE.
bool latin1_upper(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xDE);
}

bool is_number_separator(char32_t cp) {
  return base::is_space(cp) || cp == 0xA0 || cp == 0x202F || cp == '\'' || cp == '(' || cp == ')' ||
         cp == '+' || cp == '-';
}

}  // namespace

std::string to_string(const TextClass& c) {
  std::string out = "TextClass(kind=";
  out += to_string(c.kind);
  out += ", id_type=";
  out += c.id_type ? to_string(*c.id_type) : std::string_view("none");
  out += ", confidence=";
  out += to_string(c.confidence);
  out += c.number ? ", number=<redacted>)" : ", number=none)";
  return out;
}

std::ostream& operator<<(std::ostream& os, const TextClass& c) {
  return os << to_string(c);
}

std::optional<std::pair<double, ValueKind>> parse_number_text(
    std::string_view text, std::optional<std::string_view> decimal) {
  const Patterns& p = patterns();
  std::string raw(base::strip(text));
  if (raw.empty() || base::cp_length(raw) > 40) return std::nullopt;

  ValueKind kind = ValueKind::NUMBER;
  if (anywhere(p.currency, raw)) {
    kind = ValueKind::CURRENCY;
    // The currency pattern is not anchored, so "Europa" gets here too; what is left of it, "opa",
    // then fails number_text.
    raw = std::string(base::strip(p.currency.sub(raw, std::string_view())));
  }
  if (!raw.empty() && raw.back() == '%') {
    kind = ValueKind::PERCENT;
    raw.pop_back();
    raw = std::string(base::strip(raw));
  }
  if (raw.empty() || !fully(p.number_text, raw) || !has_decimal_digit(raw)) return std::nullopt;

  // The sign must be read before the loop below drops signs and parentheses. Accounting style
  // counts as negative: "(12,5)" becomes -12.5.
  const bool negative = raw.front() == '-' || (raw.front() == '(' && raw.back() == ')');

  std::string body;
  std::size_t body_length = 0;
  // Tells codes from fractions: "007" is refused below, while "0,5" passes because its mark clears
  // this flag and "0" passes because it is a single digit.
  bool only_digits = true;
  for (std::size_t i = 0; i < raw.size();) {
    const auto step = base::decode_utf8_at(raw, i);
    if (!is_number_separator(step.cp)) {
      body.append(raw, i, step.length);
      ++body_length;
      if (step.cp == '.' || step.cp == ',') only_digits = false;
    }
    i += step.length;
  }
  // A digit string with a leading zero is a code, not a number.
  if (only_digits && body_length > 1 && body.front() == '0') return std::nullopt;

  const auto dots = std::count(body.begin(), body.end(), '.');
  const auto commas = std::count(body.begin(), body.end(), ',');
  std::optional<char> mark;
  if (dots > 0 && commas > 0) {
    // With both marks present the later one is the decimal mark, whatever `decimal` says:
    // "1.234,56" gives 1234.56 and "1,234.56" the same.
    mark = body.rfind('.') > body.rfind(',') ? '.' : ',';
  } else if (dots > 0 || commas > 0) {
    const char separator = dots > 0 ? '.' : ',';
    const auto count = dots > 0 ? dots : commas;
    const std::size_t last = body.rfind(separator);
    const std::size_t after = base::cp_length(std::string_view(body).substr(last + 1));
    // A declared mark settles the ambiguous case: "1.234" is 1.234 when `decimal` is "." and 1234
    // when it is ",".
    if (decimal) {
      // A lone mark that other than three digits follow groups no thousands
      // in any locale: it is the decimal mark whatever the source declares
      // ('7.99 €' in a file of decimal commas is no 799).
      if (*decimal == std::string_view(&separator, 1) || (count == 1 && after != 3))
        mark = separator;
    } else if (count == 1 && after == 3) {
      // A lone group of three digits reads as thousands, except after a lone
      // "0": no thousands group can follow it ('0.123' is a fraction).
      if (std::string_view(body).substr(0, last) == "0") mark = separator;
    } else if (count == 1) {
      // "12,5" gives 12.5. A mark that occurs more than once leaves `mark` unset here, so
      // "1.234.567" loses its points and reads as 1234567.
      mark = separator;
    }
  }
  std::string ascii;
  ascii.reserve(body.size());
  int points = 0;
  for (std::size_t i = 0; i < body.size();) {
    const auto step = base::decode_utf8_at(body, i);
    i += step.length;
    if (step.cp == '.' || step.cp == ',') {
      // The decimal mark becomes "."; the thousands mark, or any point or
      // comma when there is no decimal mark, goes.
      if (mark && static_cast<char>(step.cp) == *mark) {
        ascii.push_back('.');
        ++points;
      }
      continue;
    }
    // Digits of any script become ASCII, the only digits from_chars reads.
    ascii.push_back(static_cast<char>('0' + base::decimal_value(step.cp)));
  }
  // The decimal mark may occur once only: "1.2.3" with "." declared is no number.
  if (points > 1) return std::nullopt;
  if (!ascii.empty() && ascii.back() == '.') ascii.pop_back();
  if (!ascii.empty() && ascii.front() == '.') ascii.insert(ascii.begin(), '0');
  double value = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  if (negative) value = -value;
  // A percentage is returned as a fraction: "12,5%" gives 0.125.
  if (kind == ValueKind::PERCENT) value /= 100;
  return std::make_pair(value, kind);
}

bool date_text(std::string_view text) {
  std::optional<base::Match> m;
  try {
    m = patterns().date_text.full_match(text);
  } catch (const base::RegexLimitError&) {
    return false;
  }
  if (!m) return false;
  // Group 6 is set only for the ISO form, where the order is known and the full calendar can be
  // checked.
  if (m->matched(6)) {
    return valid_date(digits_value(m->group(6)), digits_value(m->group(7)),
                      digits_value(m->group(8)));
  }
  const int a = digits_value(m->group(1));
  const int b = digits_value(m->group(3));
  // Day and month may stand either way round, so one of them must fit a month: "13/05/1980" and
  // "05/13/1980" pass, "13/13/1980" fails.
  return a >= 1 && a <= 31 && b >= 1 && b <= 31 && (a <= 12 || b <= 12);
}

bool day_month_year(std::string_view text) {
  if (!date_text(text)) return false;
  const auto m = patterns().date_text.full_match(text);
  // Group 1 excludes ISO dates, whose groups 2 and 4 are both unset. "12/05-1980" passes date_text
  // but fails here because its marks differ.
  return m && m->matched(1) && m->group(2) == m->group(4);
}

bool looks_like_address(std::string_view text) {
  const std::string_view raw = base::strip(text);
  const Patterns& p = patterns();
  return at_start(p.address, raw) || anywhere(p.german_street, raw);
}

std::pair<int, int> name_score(std::string_view text) {
  std::string spaced(text);
  // Lets "Rossi, Mario" split into the same tokens as "Rossi Mario".
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  // The limit lets a fifth token show up, which is enough to refuse the text, without splitting a
  // long one to its end.
  const auto tokens = base::split(spaced, 5);
  if (tokens.empty() || tokens.size() > 4) return {0, 0};
  for (std::string_view token : tokens) {
    if (!fully(patterns().name_token, token)) return {0, 0};
    // Each token must start with a capital, so "mario rossi" scores (0, 0). The pattern above
    // guarantees a first character to decode.
    if (!latin1_upper(base::decode_utf8_at(token, 0).cp)) return {0, 0};
  }
  const WordSet& first = first_names();
  const WordSet& last = last_names();
  int found = 0;
  for (std::string_view token : tokens) {
    const std::string folded = fold(token);
    // A token found in both lists counts once, so `found` never exceeds the number of tokens.
    if (first.count(folded) || last.count(folded)) ++found;
  }
  return {found, static_cast<int>(tokens.size())};
}

TextClass classify_text(std::string_view text, std::optional<std::string_view> decimal) {
  const std::string_view raw = base::strip(text);
  if (raw.empty()) return {ValueKind::EMPTY, std::nullopt, Confidence::LOW, std::nullopt};

  if (const auto id = best_identifier(raw))
    return {kind_of(id->type), id->type, id->confidence, std::nullopt};

  // '12.05.1980' must not read as the number 12051980 where "," is (or may
  // be) the decimal mark: a true day.month.year date is settled first.
  if (day_month_year(raw)) return {ValueKind::DATE, std::nullopt, Confidence::MEDIUM, std::nullopt};

  if (const auto number = parse_number_text(raw, decimal))
    return {number->second, std::nullopt, Confidence::MEDIUM, number->first};

  // ISO dates are settled here: day_month_year refuses them, and number_text allows no "-" between
  // digits.
  if (date_text(raw)) return {ValueKind::DATE, std::nullopt, Confidence::MEDIUM, std::nullopt};

  // Must follow the number and date steps, because is_code also accepts "12" and "1980-05-12".
  // Digit strings refused as numbers for a leading zero, such as "007", can end here.
  if (raw.find(' ') == std::string_view::npos && is_code(raw))
    return {ValueKind::CODE, std::nullopt, Confidence::LOW, std::nullopt};

  // Comes before the name step because an address such as "Corso Mario Rossi" is name-shaped too.
  if (looks_like_address(raw))
    return {ValueKind::PLACE, std::nullopt, Confidence::MEDIUM, std::nullopt};

  const auto [found, tokens] = name_score(raw);
  // `tokens >= 1` keeps out the (0, 0) of a text that is not name-shaped, which would otherwise
  // pass as all found. One unknown token is enough to refuse the name.
  if (tokens >= 1 && found == tokens) {
    return {ValueKind::PERSON_NAME, std::nullopt,
            tokens >= 2 ? Confidence::MEDIUM : Confidence::LOW, std::nullopt};
  }

  // A word in both the name and the place lists has already returned as a low-confidence
  // PERSON_NAME if it is capitalised; in lower case it fails the name shape and is a PLACE here.
  if (places().count(fold(raw)))
    return {ValueKind::PLACE, std::nullopt, Confidence::MEDIUM, std::nullopt};

  if (base::cp_length(raw) >= FREE_TEXT_MIN_LEN ||
      base::split(raw, static_cast<int>(FREE_TEXT_MIN_WORDS)).size() >= FREE_TEXT_MIN_WORDS)
    return {ValueKind::FREE_TEXT, std::nullopt, Confidence::MEDIUM, std::nullopt};

  return {ValueKind::UNKNOWN_TEXT, std::nullopt, Confidence::LOW, std::nullopt};
}

}  // namespace morva::core::detect
