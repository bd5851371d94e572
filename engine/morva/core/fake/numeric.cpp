#include "morva/core/fake/numeric.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "morva/base/numbers.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"

namespace morva::core::fake {
namespace {

const base::Regex& digit_run() {
  static const base::Regex run(R"(\d(?:[\d.,'\s\u00a0\u202f]*\d)?)");
  return run;
}

struct Marks {
  std::string decimal;
  std::string group;
  int decimals = 0;
};

std::string utf8(char32_t cp) {
  std::string out;
  base::append_utf8(out, cp);
  return out;
}

Marks split_marks(std::string_view run, std::optional<std::string_view> hint) {
  const std::u32string cps = base::decode_utf8(run);
  std::vector<std::size_t> mark_at;
  for (std::size_t i = 0; i < cps.size(); ++i)
    if (!base::is_decimal(cps[i])) mark_at.push_back(i);
  const std::string hinted = hint ? std::string(*hint) : ",";
  if (mark_at.empty()) return {hinted, "", 0};

  const char32_t last = cps[mark_at.back()];
  std::size_t last_pos = mark_at.back();
  for (std::size_t i : mark_at)
    if (cps[i] == last) last_pos = i;  // the last occurrence, i.e. mark_at.back()
  const int tail = static_cast<int>(cps.size() - last_pos - 1);

  bool several_kinds = false;
  int count_of_last = 0;
  for (std::size_t i : mark_at) {
    several_kinds = several_kinds || cps[i] != last;
    count_of_last += cps[i] == last ? 1 : 0;
  }
  if (several_kinds) {
    std::string group;
    for (auto it = mark_at.rbegin(); it != mark_at.rend(); ++it) {
      if (cps[*it] != last) {
        group = utf8(cps[*it]);
        break;
      }
    }
    return {utf8(last), group, tail};
  }
  if (count_of_last > 1) return {last == U'.' ? "," : ".", utf8(last), 0};
  if (last == U'.' || last == U',') {
    const std::string mark = utf8(last);
    // Only a group of three digits can follow a lone group mark, whatever the
    // hint says.
    const bool is_decimal = tail != 3 || (hint && mark == *hint);
    if (is_decimal) return {mark, "", tail};
    return {last == U'.' ? "," : ".", mark, 0};
  }
  return {hinted, utf8(last), 0};
}

bool ends_with_open_paren(std::string_view prefix) {
  const std::string_view trimmed = base::rstrip(prefix);
  return !trimmed.empty() && trimmed.back() == '(';
}

bool starts_with_close_paren(std::string_view suffix) {
  const std::string_view trimmed = base::lstrip(suffix);
  return !trimmed.empty() && trimmed.front() == ')';
}

void erase_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
}

// Grouped "1,234.50" → marks of the layout, both substitutions at once.
std::string apply_marks(std::string_view body, const NumberLayout& layout) {
  std::string out;
  for (char c : body) {
    if (c == ',') {
      out += layout.group_mark;
    } else if (c == '.') {
      out += layout.decimal_mark;
    } else {
      out += c;
    }
  }
  return out;
}

std::string body_of(const Number& magnitude, int decimals) {
  if (const auto* i = std::get_if<std::int64_t>(&magnitude)) {
    std::string body = base::format_int(*i, true);
    if (decimals > 0) {
      body += '.';
      body.append(static_cast<std::size_t>(decimals), '0');
    }
    return body;
  }
  return base::format_fixed(std::get<double>(magnitude), decimals, true);
}

double as_double(const Number& x) {
  return std::visit([](auto v) { return static_cast<double>(v); }, x);
}

}  // namespace

std::optional<NumberLayout> number_layout(std::string_view text,
                                          std::optional<std::string_view> decimal_hint) {
  const auto run = digit_run().search(text);
  if (!run) return std::nullopt;
  const Marks marks = split_marks(run->group(), decimal_hint);
  NumberLayout layout;
  layout.prefix = std::string(text.substr(0, run->start()));
  layout.suffix = std::string(text.substr(run->end()));
  layout.decimal_mark = marks.decimal;
  layout.group_mark = marks.group;
  layout.decimals = marks.decimals;
  layout.parens = ends_with_open_paren(layout.prefix) && starts_with_close_paren(layout.suffix);
  layout.percent =
      layout.prefix.find('%') != std::string::npos || layout.suffix.find('%') != std::string::npos;
  return layout;
}

std::optional<double> layout_value(std::string_view text, const NumberLayout& layout) {
  const auto run = digit_run().search(text);
  if (!run) return std::nullopt;
  std::string digits(run->group());
  for (std::string_view drop :
       {std::string_view(layout.group_mark), std::string_view("\u00a0"), std::string_view("\u202f"),
        std::string_view(" "), std::string_view("'")}) {
    if (!drop.empty() && drop != layout.decimal_mark) erase_all(digits, drop);
  }
  std::string plain;
  int points = 0;
  for (char32_t cp : base::decode_utf8(digits)) {
    if (utf8(cp) == layout.decimal_mark) {
      plain += '.';
      ++points;
    } else if (base::is_decimal(cp)) {
      plain += static_cast<char>('0' + base::decimal_value(cp));
    } else {
      return std::nullopt;
    }
  }
  if (points > 1) return std::nullopt;
  auto value = base::parse_float(plain);
  if (!value) return std::nullopt;
  if (layout.parens || layout.prefix.find('-') != std::string::npos) *value = -*value;
  if (layout.percent) *value /= 100.0;
  return value;
}

std::string render_number(const NumberLayout& layout, const Number& value) {
  Number shown = value;
  if (layout.percent) shown = as_double(value) * 100.0;
  const bool negative = std::visit([](auto v) { return v < 0; }, shown);
  const Number magnitude = std::visit(
      [](auto v) -> Number {
        if constexpr (std::is_same_v<decltype(v), std::int64_t>) {
          if (v == std::numeric_limits<std::int64_t>::min()) return -static_cast<double>(v);
          return v < 0 ? -v : v;
        } else {
          return std::fabs(v);
        }
      },
      shown);
  const std::string body = apply_marks(body_of(magnitude, layout.decimals), layout);

  std::string prefix = layout.prefix;
  std::string suffix = layout.suffix;
  const std::size_t minus = prefix.find('-');
  if (layout.parens) {
    if (!negative) {
      prefix.erase(prefix.find('('), 1);
      suffix.erase(suffix.find(')'), 1);
    }
  } else if (negative && minus == std::string::npos) {
    prefix += '-';
  } else if (!negative && minus != std::string::npos) {
    prefix.erase(minus, 1);
  }
  return prefix + body + suffix;
}

int decimals_of(const Number& x) {
  if (std::holds_alternative<std::int64_t>(x)) return 0;
  const double v = std::get<double>(x);
  if (!std::isfinite(v) || v == std::trunc(v)) return 0;
  if (std::fabs(v) >= 0.0001) {
    const std::string repr = base::repr_float(v);
    const std::size_t point = repr.find('.');
    if (point != std::string::npos && repr.find('e') == std::string::npos) {
      const int count = static_cast<int>(repr.size() - point - 1);
      if (count <= MAX_DECIMALS) return count;
    }
  }
  std::string fixed = base::format_fixed(std::fabs(v), MAX_DECIMALS);
  while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
  const std::size_t point = fixed.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(fixed.size() - point - 1);
}

Number round_to(const Number& x, int decimals, bool integral) {
  if (const auto* i = std::get_if<std::int64_t>(&x)) {
    if (integral || decimals >= 0) return *i;
    if (decimals < -18) return std::int64_t{0};
    std::int64_t unit = 1;
    for (int k = 0; k < -decimals; ++k) unit *= 10;
    std::int64_t q = *i / unit;
    std::int64_t r = *i % unit;
    if (r < 0) {  // floor division, as the tie rule below expects
      r += unit;
      q -= 1;
    }
    if (2 * r > unit || (2 * r == unit && q % 2 != 0)) q += 1;
    return q * unit;
  }
  const double v = std::get<double>(x);
  if (integral || decimals == 0) {
    if (auto whole = base::round_to_int(v)) return *whole;
    return std::nearbyint(v);  // beyond int64: a double without fraction
  }
  if (auto rounded = base::round_half_even(v, decimals)) return *rounded;
  return v;
}

double draw_factor(Drbg& rng, std::optional<double> cap, double minimum) {
  return factor_at(rng.random(), cap, minimum);
}

// Written with the same arithmetic steps as Drbg::uniform, so the result is
// bit-identical to a uniform draw over the same span.
double factor_at(double u, std::optional<double> cap, double minimum) {
  std::vector<std::pair<double, double>> kept;
  for (const auto& [low, high] : FACTOR_RANGES) {
    const double lo = std::max(low, minimum);
    const double hi = cap ? std::min(high, *cap) : high;
    if (hi > lo) kept.emplace_back(lo, hi);
  }
  const auto uniform = [u](double lo, double hi) {
    const double d = hi - lo;
    const double du = d * u;
    return lo + du;
  };
  if (kept.empty()) return uniform(FACTOR_RANGES[0].first, FACTOR_RANGES[0].second);
  double total = 0.0;
  for (const auto& [lo, hi] : kept) total += hi - lo;
  double x = uniform(0.0, total);
  for (const auto& [lo, hi] : kept) {
    const double width = hi - lo;
    if (x <= width) return lo + x;
    x -= width;
  }
  return kept.back().second;
}

bool is_finite(const Number& x) {
  if (const auto* d = std::get_if<double>(&x)) return std::isfinite(*d);
  return true;
}

}  // namespace morva::core::fake
