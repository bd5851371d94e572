#include "morva/core/restore/text/conversion.hpp"

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/restore/text/dates.hpp"
#include "morva/core/restore/text/numbers.hpp"
#include "morva/core/restore/text/phones.hpp"

namespace morva::core::restore::text {

namespace {

// Digits ending a code written as letters, an underscore and digits.
const base::Regex& code_tail() {
  static const base::Regex pattern("(?<=[A-Za-z]_)\\d{2,}$");
  return pattern;
}

// A second code written short after a first one: a slash and its last one to
// three digits.
const base::Regex& short_next() {
  static const base::Regex pattern("/(\\d{1,3})(?![\\w/])");
  return pattern;
}

// The rest of a name written surname first with a comma, right after the
// surname: ", Mario" in "Rossi, Mario".
const base::Regex& comma_given_name() {
  static const base::Regex pattern("\\s*,\\s*(\\w+)(?![\\w'\u2019-])");
  return pattern;
}

// The replacements of one conversion and the input ranges they claim (bytes
// of the input, half-open). A recognised date that the maps do not know is
// claimed without a replacement, so its digits are never read as numbers.
class Claims {
 public:
  struct Span {
    std::size_t end;
    std::string text;
    MarkKind kind;
  };

  bool free(std::size_t start, std::size_t end) const {
    // Claims never overlap, so only the last one starting before `end` can.
    auto after = taken_.lower_bound(end);
    if (after == taken_.begin()) return true;
    --after;
    return after->second <= start;
  }
  // Whether every claim that meets [start, end) lies inside it and is
  // shorter: a longer value found around shorter ones may take their place,
  // while a claim of the same stretch stays.
  bool free_around(std::size_t start, std::size_t end) const {
    auto after = taken_.lower_bound(end);
    while (after != taken_.begin()) {
      --after;
      if (after->second <= start) return true;
      if (after->first < start || after->second > end) return false;
      if (after->first == start && after->second == end) return false;
    }
    return true;
  }
  // Gives up the claims inside [start, end).
  void drop_inside(std::size_t start, std::size_t end) {
    taken_.erase(taken_.lower_bound(start), taken_.lower_bound(end));
    const auto first = spans_.lower_bound(start);
    const auto last = spans_.lower_bound(end);
    for (auto it = first; it != last; ++it) base::cleanse_capacity(it->second.text);
    spans_.erase(first, last);
  }
  void take(std::size_t start, std::size_t end) { taken_.emplace(start, end); }
  void put(std::size_t start, std::size_t end, std::string text, MarkKind kind) {
    take(start, end);
    spans_.emplace(start, Span{end, std::move(text), kind});
  }

  TextResult output(std::string_view input) {
    TextResult result;
    std::size_t in = 0;
    std::size_t length = 0;
    for (auto& [start, span] : spans_) {
      const std::string_view before = input.substr(in, start - in);
      result.text.append(before);
      length += base::cp_length(before);
      const std::size_t added = base::cp_length(span.text);
      result.marks.push_back({length, length + added, span.kind});
      result.text += span.text;
      length += added;
      in = span.end;
      base::cleanse_capacity(span.text);
    }
    result.text.append(input.substr(in));
    return result;
  }

 private:
  std::map<std::size_t, std::size_t> taken_;
  // By start, in the order of the input: claims never overlap.
  std::map<std::size_t, Span> spans_;
};

MarkKind left_as_written(Direction direction) {
  return direction == Direction::BACK ? MarkKind::AMBIGUOUS : MarkKind::REAL;
}

// Byte offset `count` code points before `pos` (or 0).
std::size_t back_cps(std::string_view text, std::size_t pos, int count) {
  for (; count > 0 && pos > 0; --count) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  }
  return pos;
}

// Byte offset `count` code points after `pos` (or the end).
std::size_t ahead_cps(std::string_view text, std::size_t pos, int count) {
  for (; count > 0 && pos < text.size(); --count) pos += base::decode_utf8_at(text, pos).length;
  return pos;
}

// The first `count` code points of `text`.
std::string_view head_cps(std::string_view text, std::size_t count) {
  return text.substr(0, ahead_cps(text, 0, static_cast<int>(count)));
}

// A surname `seen` (text[start, end)) followed by a comma and a given name
// that, with the comma left out, is the reversed form of a two-word name
// ("Rossi, Mario" for the pair of "Rossi Mario"): claims the whole name and
// writes its counterpart the same way round, comma and all.
bool comma_reversed(std::string_view text, std::string_view seen, std::size_t start,
                    std::size_t end, const Side& side, Claims& claims) {
  const auto next = comma_given_name().match(text, end);
  if (!next || !claims.free(start, next->end(1))) return false;
  base::SecretString joined(seen);
  joined += ' ';
  joined += next->group(1);
  const auto found = side.texts.get(std::string_view(fold(joined)));
  if (found.hit != Hit::FOUND) return false;
  const std::string_view counterpart = *found.value;
  const std::size_t space = counterpart.find(' ');
  if (space == std::string_view::npos) return false;
  std::string written = match_case(seen, counterpart.substr(0, space));
  written.append(text.substr(end, next->start(1) - end));
  written += match_case(next->group(1), counterpart.substr(space + 1));
  claims.put(start, next->end(1), std::move(written), MarkKind::VALUE);
  return true;
}

void texts_and_names(std::string_view text, const Side& side, Direction direction, Claims& claims) {
  const FoldedText folded(text);
  side.words->for_each(folded, [&](const WordFinder::Hit& hit) {
    const auto [start, end] = folded.original_range(hit.first, hit.last);
    // A hit inside the short digits of a second code already replaced.
    if (!claims.free(start, end)) return;
    const base::SecretString key = side.words->key(hit);
    auto found = side.texts.get(std::string_view(key));
    const std::string_view seen = text.substr(start, end - start);
    const bool whole = found.hit != Hit::MISSING;
    // The seen spelling's own counterpart, when the pairs hold it, wins over
    // the casing of the value's first spelling, and tells apart spellings of
    // one value whose counterparts differ in more than case.
    const auto spelled = whole && side.spellings != nullptr ? side.spellings->get(seen)
                                                            : Lookup<base::SecretString>{};
    if (found.hit == Hit::AMBIGUOUS && spelled.hit == Hit::FOUND) found = spelled;
    if (found.hit == Hit::MISSING) {
      if (comma_reversed(text, seen, start, end, side, claims)) return;
      found = side.parts.get(std::string_view(key));
      // A last name alone or a reversed name of several people: an answer
      // keeps it as written; a question marks it, a real surname must not
      // leave unseen.
      if (found.hit == Hit::AMBIGUOUS) {
        if (direction == Direction::FORWARD) {
          claims.put(start, end, std::string(seen), MarkKind::REAL);
        }
        return;
      }
    }
    if (found.hit == Hit::MISSING) return;
    if (found.hit == Hit::AMBIGUOUS) {
      claims.put(start, end, std::string(seen), left_as_written(direction));
      return;
    }
    if (spelled.hit == Hit::AMBIGUOUS) {
      claims.put(start, end, std::string(seen), left_as_written(direction));
      return;
    }
    claims.put(
        start, end,
        spelled.hit == Hit::FOUND ? std::string(*spelled.value) : match_case(seen, *found.value),
        MarkKind::VALUE);

    const auto tail = code_tail().search(seen);
    if (!tail) return;
    const auto next = short_next().match(text, end);
    if (!next) return;
    const std::size_t tail_length = base::cp_length(tail->group());
    const std::size_t short_length = base::cp_length(next->group(1));
    if (short_length >= tail_length) return;
    std::string full(seen.substr(0, tail->start()));
    full.append(head_cps(tail->group(), tail_length - short_length));
    full.append(next->group(1));
    const auto second = side.texts.get(std::string_view(fold(full)));
    if (second.hit == Hit::FOUND) {
      claims.put(next->start(1), next->end(1), match_case(full, *second.value), MarkKind::VALUE);
    }
    base::cleanse_capacity(full);
  });
}

// A run of digit groups that phone and account numbers are written in: an
// optional "+", digits, and digits after white space, "-", ".", "/" or
// parentheses, then perhaps an extension ("x204", "ext. 12") that no
// further group follows, standing apart from words.
const base::Regex& digit_run() {
  static const base::Regex pattern(
      "(?<![\\w+])\\+?\\d[\\d \\t().\\-/]*\\d"
      "(?:[ \\t]*[A-Za-z]{1,3}\\.?[ \\t]*\\d{1,6}(?![ \\t().\\-/]*\\d))?(?!\\w)");
  return pattern;
}

// A run of two or more groups of ASCII letters and digits, one space, "-" or
// "." apart: an identifier written in groups ("IT60 X054 2811 1010").
const base::Regex& alnum_run() {
  static const base::Regex pattern("(?<![\\w+])[A-Za-z0-9]+(?:[ .\\-][A-Za-z0-9]+)+(?!\\w)");
  return pattern;
}

// The most digits a phone or account number written in a text holds.
constexpr std::size_t MAX_PHONE_DIGITS = 20;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// How one kind of grouped value is read in a text: its runs of groups, the
// characters of a group, the key of a stretch of groups, the most characters
// a key holds and the fewest digits a run needs to hold one.
struct Grouping {
  const base::Regex& runs;
  bool (*in_group)(char);
  std::optional<std::string> (*key)(std::string_view);
  std::size_t longest;
  std::size_t fewest_digits;
  // Whether a value found takes the place of shorter claims inside it: a
  // phone around another value's digits. Words inside an identifier are
  // names and codes found whole.
  bool over_claims;
};

// The counterpart of a grouped value whose key a text writes: from the whole
// values, else from their parts (after a country code, without an extension).
std::optional<Lookup<base::SecretString>> grouped_lookup(const Side& side, const std::string& key) {
  for (const TextTable* table : {side.grouped, side.phone_parts}) {
    if (table == nullptr) continue;
    const auto found = table->get(std::string_view(key));
    if (found.hit != Hit::MISSING) return found;
  }
  return std::nullopt;
}

// Values grouped otherwise than the pairs write them. Each run of groups is
// read from its first group on: the longest stretch of groups there that
// the tables know is replaced, written in the grouping seen, and the reading
// goes on after it, or from the next group.
void grouped_values(std::string_view text, const Side& side, Direction direction,
                    const Grouping& grouping, Claims& claims) {
  grouping.runs.for_each(text, [&](const base::Match& m) {
    const std::string_view run = m.group();
    // Most runs of words hold no number at all.
    if (static_cast<std::size_t>(std::count_if(run.begin(), run.end(), is_digit)) <
        grouping.fewest_digits)
      return true;
    // Where each group starts and ends in the run; a leading "+" is its
    // first group's.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t at = 0; at < run.size();) {
      if (!grouping.in_group(run[at])) {
        ++at;
        continue;
      }
      const std::size_t from = at == 1 && run[0] == '+' ? 0 : at;
      while (at < run.size() && grouping.in_group(run[at])) ++at;
      groups.emplace_back(from, at);
    }
    for (std::size_t first = 0; first < groups.size();) {
      std::size_t taken_to = 0;
      std::size_t characters = 0;
      std::size_t last = first;
      for (; last < groups.size(); ++last) {
        characters += groups[last].second - groups[last].first;
        if (characters > grouping.longest) break;
      }
      // From the longest stretch down to the shortest that can be one.
      for (; last > first; --last) {
        const std::size_t a = m.start() + groups[first].first;
        const std::size_t b = m.start() + groups[last - 1].second;
        const std::string_view seen = text.substr(a, b - a);
        const std::optional<std::string> key = grouping.key(seen);
        if (!key) {
          // A stretch through an extension's letters that is no value may
          // hold a shorter one; any other holds none.
          if (std::any_of(seen.begin(), seen.end(),
                          [&](char c) { return is_alnum(c) && !grouping.in_group(c); }))
            continue;
          break;
        }
        // A number found inside a phone ("151" of "437.151.0812") gives way
        // to it.
        if (!(grouping.over_claims ? claims.free_around(a, b) : claims.free(a, b))) continue;
        const auto found = grouped_lookup(side, *key);
        if (!found) continue;
        claims.drop_inside(a, b);
        if (found->hit == Hit::AMBIGUOUS) {
          claims.put(a, b, std::string(seen), left_as_written(direction));
        } else {
          std::optional<std::string> written = written_like(seen, *found->value);
          claims.put(a, b, written ? std::move(*written) : std::string(*found->value),
                     MarkKind::VALUE);
        }
        taken_to = last;
        break;
      }
      first = taken_to > first ? taken_to : first + 1;
    }
    return true;
  });
}

void dates(std::string_view text, const Side& side, Direction direction, Claims& claims) {
  date_pattern().for_each(text, [&](const base::Match& m) {
    const std::size_t start = m.start();
    const std::size_t end = m.end();
    if (!claims.free(start, end)) return true;
    const auto hit = date_hit(m);
    if (!hit) return true;
    for (const auto& candidate : hit->candidates) {
      const auto found = side.dates.get(candidate);
      if (found.hit == Hit::MISSING) continue;
      if (found.hit == Hit::AMBIGUOUS) {
        claims.put(start, end, std::string(m.group()), left_as_written(direction));
      } else {
        claims.put(start, end, hit->render(candidate, *found.value), MarkKind::VALUE);
      }
      return true;
    }
    claims.take(start, end);
    return true;
  });
}

// Whether a number stands near enough to a currency or percent sign that
// two significant digits make it a value.
bool money_near(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t near_start = back_cps(text, start, 4);
  std::string near(text.substr(near_start, start - near_start));
  near.append(text.substr(end, ahead_cps(text, end, 5) - end));
  const bool money = currency_near().found_in(near);
  base::cleanse_capacity(near);
  return money;
}

// Negative values written with a minus sign that the pairs hold as such: the
// sign and the number are replaced together.
void negative_numbers(std::string_view text, const Side& side, Direction direction,
                      NumberLookups& lookups, Claims& claims) {
  static const std::size_t body_group = negative_number_pattern().group_index("body");
  negative_number_pattern().for_each(text, [&](const base::Match& m) {
    const std::size_t start = m.start();
    const std::size_t end = m.end(body_group);
    if (!claims.free(start, end)) return true;
    const std::string_view body = m.group(body_group);
    const bool money = money_near(text, m.start(body_group), end);
    if (significant_digits(body) < (money ? 2 : MIN_DIGITS)) return true;
    for (const auto& reading : readings(body)) {
      const NumberFound found =
          lookups.number(side.numbers, direction, -reading.value, reading.style.decimals);
      if (found.hit == Hit::MISSING) continue;
      if (found.hit == Hit::AMBIGUOUS) {
        claims.put(start, end, std::string(m.group()), left_as_written(direction));
      } else {
        claims.put(start, end, format_number(found.value, reading.style), MarkKind::VALUE);
      }
      break;
    }
    return true;
  });
}

void numbers(std::string_view text, const Side& side, Direction direction, NumberLookups& lookups,
             Claims& claims) {
  static const std::size_t body_group = number_pattern().group_index("body");
  number_pattern().for_each(text, [&](const base::Match& m) {
    const std::size_t start = m.start(body_group);
    const std::size_t end = m.end(body_group);
    if (!claims.free(start, end)) return true;
    const std::string_view body = m.group(body_group);
    const bool money = money_near(text, start, end);
    if (significant_digits(body) < (money ? 2 : MIN_DIGITS)) return true;
    const std::string_view after = base::lstrip(text.substr(end, ahead_cps(text, end, 3) - end));
    const bool percent = after.starts_with('%');

    const auto options = readings(body);
    // A body that no reading parses (1.234.56) has no value to test: it stays
    // as written.
    if (options.empty()) return true;
    const Reading* winner = nullptr;
    NumberFound found;
    double factor = 1;
    for (const auto& reading : options) {
      found = lookups.number(side.numbers, direction, reading.value, reading.style.decimals);
      if (found.hit != Hit::MISSING) {
        winner = &reading;
        break;
      }
    }
    if (winner == nullptr) {
      // A negative value written as its magnitude: "owes 818.66", "(818.66)"
      // for -818.66. Its counterpart is written so too.
      for (const auto& reading : options) {
        found = lookups.number(side.numbers, direction, -reading.value, reading.style.decimals);
        if (found.hit != Hit::MISSING) {
          winner = &reading;
          factor = -1;
          break;
        }
      }
    }
    if (winner == nullptr && percent) {
      // A zone may hold a percentage as a fraction.
      for (const auto& reading : options) {
        found = lookups.number(side.numbers, direction, reading.value / 100,
                               reading.style.decimals + 2);
        if (found.hit != Hit::MISSING) {
          winner = &reading;
          factor = 100;
          break;
        }
      }
    }
    if (winner == nullptr) {
      if (direction == Direction::BACK && !looks_like_year(body) &&
          lookups.could_derive(side.numbers, direction, options.front().value, percent)) {
        claims.put(start, end, std::string(body), MarkKind::COMPUTED);
      }
      return true;
    }
    if (found.hit == Hit::AMBIGUOUS) {
      claims.put(start, end, std::string(body), left_as_written(direction));
    } else {
      claims.put(start, end, format_number(found.value * factor, winner->style), MarkKind::VALUE);
    }
    return true;
  });
}

}  // namespace

std::string_view to_string(MarkKind kind) {
  switch (kind) {
    case MarkKind::VALUE:
      return "value";
    case MarkKind::AMBIGUOUS:
      return "ambiguous";
    case MarkKind::COMPUTED:
      return "computed";
    case MarkKind::REAL:
      return "real";
  }
  return "value";
}

std::array<std::pair<MarkKind, std::size_t>, 4> TextResult::counts() const {
  std::array<std::pair<MarkKind, std::size_t>, 4> out = {{{MarkKind::VALUE, 0},
                                                          {MarkKind::AMBIGUOUS, 0},
                                                          {MarkKind::COMPUTED, 0},
                                                          {MarkKind::REAL, 0}}};
  for (const auto& mark : marks) ++out[static_cast<std::size_t>(mark.kind)].second;
  return out;
}

std::ostream& operator<<(std::ostream& os, const TextResult& result) {
  return os << "TextResult(marks=" << result.marks.size() << ")";
}

TextResult convert(std::string_view text, const Side& side, Direction direction,
                   NumberLookups& lookups) {
  // Ill-formed UTF-8 reads as U+FFFD, as everywhere in the engine. Left as
  // bytes, it could join a replacement's bytes into other code points and
  // shift every later mark.
  std::string sanitized;
  base::ScopedCleanse<std::string> keep_clean(sanitized);
  if (!base::is_valid_utf8(text)) {
    sanitized = base::sanitize_utf8(text);
    text = sanitized;
  }
  Claims claims;
  if (side.words != nullptr) texts_and_names(text, side, direction, claims);
  if ((side.grouped != nullptr && !side.grouped->empty()) ||
      (side.phone_parts != nullptr && !side.phone_parts->empty())) {
    grouped_values(
        text, side, direction,
        Grouping{digit_run(), is_digit, phone_digits, MAX_PHONE_DIGITS, PHONE_DIGITS, true},
        claims);
    grouped_values(
        text, side, direction,
        Grouping{alnum_run(), is_alnum, identifier_key, IDENTIFIER_MAX, IDENTIFIER_DIGITS, false},
        claims);
  }
  if (!side.dates.empty()) dates(text, side, direction, claims);
  negative_numbers(text, side, direction, lookups, claims);
  numbers(text, side, direction, lookups, claims);
  return claims.output(text);
}

std::string match_case(std::string_view seen, std::string_view replacement) {
  int letters = 0;
  bool all_upper = true;
  for (std::size_t pos = 0; pos < seen.size();) {
    const auto step = base::decode_utf8_at(seen, pos);
    if (base::is_alpha(step.cp)) {
      ++letters;
      all_upper = all_upper && base::isupper(seen.substr(pos, step.length));
    }
    pos += step.length;
  }
  if (letters > 1 && all_upper) return base::upper(replacement);
  return std::string(replacement);
}

}  // namespace morva::core::restore::text
