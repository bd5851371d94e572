#include "morva/core/restore/text/numbers.hpp"

#include <cmath>
#include <cstddef>

#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"

namespace morva::core::restore::text {

namespace {

constexpr char32_t NBSP = U'\u00a0';
constexpr char32_t NNBSP = U'\u202f';

bool is_group_sep(char32_t cp) {
  return cp == U'.' || cp == U',' || cp == NBSP || cp == NNBSP || cp == U'\'';
}

std::string utf8_of(char32_t cp) {
  std::string out;
  base::append_utf8(out, cp);
  return out;
}

struct Sep {
  char32_t cp;
  std::size_t end;  // byte offset just after it
};

// The body with `group` removed and `decimal` read as the decimal point, when
// only digits and at most one decimal point remain. Zero stands for "none".
std::optional<double> parse_with(std::string_view body, char32_t group, char32_t decimal) {
  std::string plain;
  int points = 0;
  for (std::size_t pos = 0; pos < body.size();) {
    const auto step = base::decode_utf8_at(body, pos);
    if (group != 0 && step.cp == group) {
      // dropped
    } else if (decimal != 0 && step.cp == decimal) {
      plain += '.';
      ++points;
    } else if (base::decimal_value(step.cp) >= 0) {
      plain.append(body.substr(pos, step.length));
    } else {
      return std::nullopt;
    }
    pos += step.length;
  }
  if (points > 1) return std::nullopt;
  return base::parse_float(plain);
}

NumStyle group_style(char32_t sep) {
  return NumStyle{.group = utf8_of(sep), .decimal = sep == U'.' ? "," : ".", .decimals = 0};
}

// Digits after the point of the shortest text that reads back as `x`, written
// without an exponent.
int shortest_fraction_digits(double x) {
  const std::string repr = base::repr_float(x);
  const std::size_t e = repr.find('e');
  const std::string mantissa = repr.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::stoi(repr.substr(e + 1));
  const std::size_t point = mantissa.find('.');
  int fraction = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  if (fraction == 1 && mantissa.ends_with(".0")) fraction = 0;
  return std::max(0, fraction - exponent);
}

}  // namespace

namespace {

// A number as written, and what may not follow it.
constexpr std::string_view NUMBER_BODY =
    "(?P<body>\\d{1,3}(?:[.,\\u00a0\\u202f']\\d{3})+(?:[.,]\\d+)?|\\d+(?:[.,]\\d+)?)"
    "(?![\\w]|[.,/:\\-]\\d)";

}  // namespace

const base::Regex& number_pattern() {
  static const base::Regex pattern("(?<![\\w.,/:\\-])" + std::string(NUMBER_BODY));
  return pattern;
}

const base::Regex& negative_number_pattern() {
  static const base::Regex pattern("(?<![\\w.,/:\\-])-" + std::string(NUMBER_BODY));
  return pattern;
}

const base::Regex& currency_near() {
  static const base::Regex pattern("(?:[€$£%]|EUR|USD|GBP)");
  return pattern;
}

std::vector<Reading> readings(std::string_view body) {
  std::vector<Sep> seps;
  for (std::size_t pos = 0; pos < body.size();) {
    const auto step = base::decode_utf8_at(body, pos);
    pos += step.length;
    if (is_group_sep(step.cp)) seps.push_back({step.cp, pos});
  }
  std::vector<Reading> out;
  if (seps.empty()) {
    if (auto value = parse_with(body, 0, 0)) {
      out.push_back({*value, NumStyle{.group = "", .decimal = ",", .decimals = 0}});
    }
    return out;
  }
  const char32_t last = seps.back().cp;
  const auto tail_length = static_cast<int>(base::cp_length(body.substr(seps.back().end)));
  char32_t other = 0;
  bool repeated = false;
  for (std::size_t i = 0; i < seps.size(); ++i) {
    if (seps[i].cp != last && other == 0) other = seps[i].cp;
    if (seps[i].cp == last && i + 1 < seps.size()) repeated = true;
  }
  if (other != 0) {
    // Two different marks: the last one is the decimal mark, the first other
    // one the group mark.
    if (auto value = parse_with(body, other, last)) {
      out.push_back(
          {*value,
           NumStyle{.group = utf8_of(other), .decimal = utf8_of(last), .decimals = tail_length}});
    }
    return out;
  }
  if (repeated || last == NBSP || last == NNBSP || last == U'\'') {
    // Only a group mark can repeat or be a space or an apostrophe.
    if (auto value = parse_with(body, last, 0); value && tail_length == 3) {
      out.push_back({*value, group_style(last)});
    }
    return out;
  }
  // One full stop or comma: a group mark when three digits follow, and always
  // possibly a decimal mark.
  if (tail_length == 3) {
    if (auto value = parse_with(body, last, 0)) out.push_back({*value, group_style(last)});
  }
  if (auto value = parse_with(body, 0, last)) {
    out.push_back(
        {*value, NumStyle{.group = "", .decimal = utf8_of(last), .decimals = tail_length}});
  }
  return out;
}

std::string format_number(double x, const NumStyle& style) {
  int decimals = style.decimals;
  if (decimals == 0 && std::isfinite(x) && x != std::floor(x)) {
    decimals = std::min(2, shortest_fraction_digits(x));
  }
  const std::string fixed = base::format_fixed(std::fabs(x), decimals, /*grouped=*/true);
  const std::size_t point = fixed.find('.');
  const std::string_view integer = std::string_view(fixed).substr(0, point);
  std::string out;
  if (x < 0) out += '-';
  for (char c : integer) {
    if (c == ',') {
      out += style.group;
    } else {
      out += c;
    }
  }
  if (point != std::string::npos) {
    out += style.decimal;
    out.append(fixed, point + 1);
  }
  return out;
}

int significant_digits(std::string_view body) {
  int count = 0;
  for (std::size_t pos = 0; pos < body.size();) {
    const auto step = base::decode_utf8_at(body, pos);
    pos += step.length;
    const int value = base::decimal_value(step.cp);
    if (value < 0) continue;
    if (count == 0 && value == 0) continue;
    ++count;
  }
  return count;
}

bool looks_like_year(std::string_view body) {
  if (body.size() != 4) return false;
  int value = 0;
  for (char c : body) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1900 && value <= 2100;
}

namespace {

// A cursor over the code points of a number cell, for the cell rule of
// number_of: optional currency before, optional sign, the number, optional
// currency, "euro" or percent after, white space anywhere between. Read by
// hand rather than with a pattern: adjacent optional white-space runs make a
// backtracking matcher cubic on long blank cells.
class CellCursor {
 public:
  explicit CellCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char32_t peek() const { return at_end() ? 0 : base::decode_utf8_at(text_, pos_).cp; }
  std::size_t pos() const { return pos_; }
  void next() { pos_ += base::decode_utf8_at(text_, pos_).length; }
  void skip_space() {
    while (!at_end() && base::is_space(peek())) next();
  }
  // One of the words, compared without case (simple folding, as a
  // case-insensitive pattern compares), or one of the single signs.
  bool take_any(std::initializer_list<std::u32string_view> words, std::u32string_view signs) {
    if (!at_end() && signs.find(peek()) != std::u32string_view::npos) {
      next();
      return true;
    }
    for (const auto word : words) {
      const std::size_t start = pos_;
      bool ok = true;
      for (char32_t want : word) {
        if (at_end() || base::simple_casefold(peek()) != want) {
          ok = false;
          break;
        }
        next();
      }
      if (ok) return true;
      pos_ = start;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<double> number_of(std::string_view text) {
  CellCursor cur(text);
  cur.skip_space();
  cur.take_any({U"eur", U"usd", U"gbp"}, U"€$£");
  cur.skip_space();
  if (cur.peek() == U'-' || cur.peek() == U'+') cur.next();
  cur.skip_space();
  if (cur.at_end() || base::decimal_value(cur.peek()) < 0) return std::nullopt;
  const std::size_t start = cur.pos();
  while (!cur.at_end() && (base::decimal_value(cur.peek()) >= 0 || is_group_sep(cur.peek()))) {
    cur.next();
  }
  std::string_view body = text.substr(start, cur.pos() - start);
  cur.skip_space();
  // "euro" before "eur" so that the longer word is taken whole.
  cur.take_any({U"euro", U"eur", U"usd", U"gbp"}, U"€$£%");
  cur.skip_space();
  if (!cur.at_end()) return std::nullopt;
  while (!body.empty() && (body.back() == '.' || body.back() == ',')) body.remove_suffix(1);
  const auto found = readings(body);
  if (found.empty()) return std::nullopt;
  return found.front().value;
}

}  // namespace morva::core::restore::text
