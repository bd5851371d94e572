#include "morva/core/formats/sheets/preview/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets {

namespace {

constexpr const char* kPrefix = "(?:[A-Za-z_][\\w.\\-]*:)?";

const base::Regex& re_sheetdata() {
  static const base::Regex re = base::Regex::bytes(std::string("<") + kPrefix + "sheetData[\\s/>]");
  return re;
}

const base::Regex& re_col() {
  static const base::Regex re = base::Regex::bytes(std::string("<") + kPrefix + "col\\b([^>]*)/?>");
  return re;
}

const base::Regex& re_format() {
  static const base::Regex re =
      base::Regex::bytes(std::string("<") + kPrefix + "sheetFormatPr\\b([^>]*)/?>");
  return re;
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Decimal digits with an optional point and exponent, nothing else.
bool plain_decimal(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == from) return false;
  }
  return i == s.size();
}

// A column number from a finite double: the fraction dropped, far values
// held inside a range where every later sum stays exact and defined.
std::int64_t to_column(double x) {
  constexpr double kLimit = 4.0e15;
  return static_cast<std::int64_t>(std::trunc(std::clamp(x, -kLimit, kLimit)));
}

}  // namespace

std::optional<std::int64_t> decimal_index(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // No table holds 10^17 entries: a longer number is no index either way.
  if (text.size() > 17) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return negative ? -value : value;
}

std::optional<std::string_view> layout_attr(std::string_view attrs, std::string_view name) {
  for (std::size_t k = attrs.find(name); k != std::string_view::npos; k = attrs.find(name, k + 1)) {
    if (k == 0 || !is_space(attrs[k - 1])) continue;
    const std::size_t eq = k + name.size();
    if (eq + 1 >= attrs.size() || attrs[eq] != '=' || attrs[eq + 1] != '"') continue;
    const std::size_t close = attrs.find('"', eq + 2);
    if (close == std::string_view::npos) continue;
    return attrs.substr(eq + 2, close - eq - 2);
  }
  return std::nullopt;
}

std::optional<double> layout_num(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string_view s = *raw;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals(s, "nan")) return std::nan("");
  if (!plain_decimal(s)) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Python's float() overflows to infinity and underflows to zero.
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && s.size() > e + 1 && s[e + 1] == '-';
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

PageLayout layout_from_head(std::string_view head) {
  std::map<std::int64_t, double> widths;
  std::set<std::int64_t> hidden;
  re_col().for_each(head, [&](const base::Match& m) {
    const std::string_view attrs = m.group(1);
    const auto lo_num = layout_num(layout_attr(attrs, "min"));
    const auto hi_num = layout_num(layout_attr(attrs, "max"));
    if (!lo_num || !hi_num || !std::isfinite(*lo_num) || !std::isfinite(*hi_num)) return true;
    const std::int64_t lo = to_column(*lo_num);
    const std::int64_t hi = std::min(to_column(*hi_num), lo + LAYOUT_SPAN_CLAMP);
    const auto hidden_mark = layout_attr(attrs, "hidden");
    if (hidden_mark && (*hidden_mark == "1" || *hidden_mark == "true")) {
      const std::int64_t last = std::min(hi, lo + LAYOUT_SPAN_LIMIT);
      for (std::int64_t c = lo; c <= last; ++c) hidden.insert(c);
    }
    const auto width = layout_num(layout_attr(attrs, "width"));
    if (width && hi - lo < LAYOUT_SPAN_LIMIT) {
      for (std::int64_t c = lo; c <= hi; ++c) widths[c] = *width;
    }
    return true;
  });
  PageLayout out{.widths = std::move(widths), .hidden = std::move(hidden)};
  if (const auto m = re_format().search(head)) {
    const std::string_view attrs = m->group(1);
    out.default_width = layout_num(layout_attr(attrs, "defaultColWidth"));
    if (!out.default_width) {
      if (const auto base = layout_num(layout_attr(attrs, "baseColWidth"))) {
        out.default_width = *base + 0.71;
      }
    }
    out.default_height = layout_num(layout_attr(attrs, "defaultRowHeight"));
  }
  return out;
}

PageLayout layout_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part) {
  std::string head;
  {
    const auto stream = pkg.open(sheet_part);
    while (head.size() < LAYOUT_HEAD_MAX) {
      const std::string more = stream->read(LAYOUT_READ);
      if (more.empty()) break;
      head += more;
      if (const auto m = re_sheetdata().search(head)) {
        head.resize(m->start());
        break;
      }
    }
  }
  return layout_from_head(head);
}

std::optional<std::string> display_cell(const xlsx::CellToken& tok, const xlsx::SharedStrings& sst,
                                        const xlsx::Styles& styles, bool date1904) {
  const xlsx::CellType type = tok.type();
  std::optional<std::string> value;
  if (type == xlsx::CellType::SHARED_STRING) {
    const auto raw = tok.raw_value();
    const auto index = raw ? decimal_index(*raw) : std::nullopt;
    if (!index || *index < 0 || *index >= sst.size()) {
      raise_error(ErrorCode::FILE_CORRUPT, xlsx::reason::BAD_SHARED_STRING_INDEX,
                  {{"part", "worksheet"}});
    }
    value = sst.at(*index);
  } else if (type == xlsx::CellType::INLINE_STRING) {
    if (!tok.body) return std::nullopt;
    value = tok.inline_text().value_or(std::string());
  } else {
    value = tok.raw_value();
    if (!value) return std::nullopt;
  }
  const xlsx::RawCell cell{.row = tok.row,
                           .col = tok.col,
                           .type = type,
                           .style = tok.style(),
                           .value = std::move(value),
                           .formula = std::nullopt,
                           .shared_index = std::nullopt};
  const auto converted = to_python(cell, styles, date1904);
  if (std::holds_alternative<std::monostate>(converted.first)) return std::nullopt;
  return display(converted.first);
}

}  // namespace morva::core::formats::sheets
