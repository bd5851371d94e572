// Byte-level helpers shared by the worksheet tokenizer's files and the
// lexical edits of other parts: character classes, saturating numbers, row
// and cell references read straight from attribute bytes, a remembered byte
// search, and the failure of a damaged part.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morva/base/regex.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx::lexical {

// Rows and references of any length are read; values stop growing here, far
// above MAX_ROW, so that "row + 1" stays defined and such a cell still fails
// its limits.
inline constexpr std::int64_t kNumberCeiling = std::int64_t{1} << 60;

inline bool is_ws(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

inline std::int64_t digits_value(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) {
    if (n >= kNumberCeiling / 10) return kNumberCeiling;
    n = n * 10 + (c - '0');
  }
  return std::min(n, kNumberCeiling);
}

// \sr="([0-9]+)": the first row reference of a row tag's attributes.
inline std::optional<std::int64_t> find_row_r(std::string_view attrs) {
  for (std::size_t k = attrs.find("r=\""); k != std::string_view::npos;
       k = attrs.find("r=\"", k + 1)) {
    if (k == 0 || !is_ws(attrs[k - 1])) continue;
    std::size_t d = k + 3;
    const std::size_t first = d;
    while (d < attrs.size() && is_digit(attrs[d])) ++d;
    if (d > first && d < attrs.size() && attrs[d] == '"')
      return digits_value(attrs.substr(first, d - first));
  }
  return std::nullopt;
}

// ([A-Z]{1,3})([0-9]+)" anchored at `i`: letters and row of a reference.
inline std::optional<std::pair<std::string_view, std::int64_t>> ref_at(std::string_view s,
                                                                       std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && is_upper(s[j])) ++j;
  if (j == i || j - i > 3) return std::nullopt;
  std::size_t e = j;
  while (e < s.size() && is_digit(s[e])) ++e;
  if (e == j || e >= s.size() || s[e] != '"') return std::nullopt;
  return std::pair{s.substr(i, j - i), digits_value(s.substr(j, e - j))};
}

inline bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

inline bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c) || c == '.' || c == '-';
}

// The look-ahead after an element name: white space, "/" or ">".
inline bool ends_name(char c) {
  return is_ws(c) || c == '/' || c == '>';
}

// The length of a namespace prefix with its colon starting at `p`, 0 when the
// name at `p` has none.
inline std::size_t prefix_len(std::string_view s, std::size_t p) {
  if (p >= s.size() || !is_name_start(s[p])) return 0;
  std::size_t q = p + 1;
  while (q < s.size() && is_name_char(s[q])) ++q;
  return q < s.size() && s[q] == ':' ? q + 1 - p : 0;
}

// The row and column of a cell's "r": the quick form after the first " r=\"",
// else the first \sr="([A-Z]{1,3})([0-9]+)".
inline std::optional<std::pair<std::int64_t, std::int64_t>> cell_ref(std::string_view attrs) {
  constexpr std::size_t npos = std::string_view::npos;
  // Most writers put "r" first: then the quick form's marker is found without a search.
  const std::size_t quick = attrs.starts_with(" r=\"") ? 0 : attrs.find(" r=\"");
  if (quick != npos) {
    if (const auto ref = ref_at(attrs, quick + 4))
      return std::pair{ref->second, col_to_index(ref->first)};
  }
  for (std::size_t k = attrs.find("r=\""); k != npos; k = attrs.find("r=\"", k + 1)) {
    if (k == 0 || !is_ws(attrs[k - 1])) continue;
    if (const auto ref = ref_at(attrs, k + 3))
      return std::pair{ref->second, col_to_index(ref->first)};
  }
  return std::nullopt;
}

inline constexpr const char* kP = "(?:[A-Za-z_][\\w.\\-]*:)?";

inline std::string pat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto piece : pieces) out += piece;
  return out;
}

// Each row start tag of `s`, <(P)?row(?=[\s/>])([^>]*)>, in order, one
// after another as a pattern search would meet them: `fn(start, attrs)`
// gets the offset of its "<" and its attributes, and ends the walk by
// returning false. A tag is found from the "w" of its name, which cells
// seldom hold, rather than from every "<" of the sheet.
template <typename Fn>
void each_row_tag(std::string_view s, Fn&& fn) {
  // The "w" of the first tag that may come is 3 bytes on from its "<"; a
  // prefix never reaches back over the ">" that ended the tag before.
  for (std::size_t w = 3; w < s.size();) {
    const void* hit = std::memchr(s.data() + w, 'w', s.size() - w);
    if (hit == nullptr) return;
    const std::size_t r = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) - 2;
    w = r + 3;
    if (s[r] != 'r' || s[r + 1] != 'o') continue;
    std::size_t lt = r - 1;
    if (s[lt] == ':') {
      // The prefix: a name start, name bytes, the colon, after the "<".
      std::size_t p = lt;
      while (p > 0 && is_name_char(s[p - 1])) --p;
      if (p == lt || p == 0 || s[p - 1] != '<' || !is_name_start(s[p])) continue;
      lt = p - 1;
    } else if (s[lt] != '<') {
      continue;
    }
    const std::size_t name_end = r + 3;
    // Without a byte after the name, or a ">" after it, no later tag is whole.
    if (name_end == s.size()) return;
    if (!ends_name(s[name_end])) continue;
    const std::size_t gt = s.find('>', name_end);
    if (gt == std::string_view::npos) return;
    if (!fn(lt, s.substr(name_end, gt - name_end))) return;
    w = gt + 4;
  }
}

// The first occurrence of a byte at or after a position, remembered: callers
// ask from increasing positions, so a far occurrence (or none) is searched
// for once.
class ByteFinder {
 public:
  ByteFinder(std::string_view s, char c) : s_(s), c_(c) {}
  std::size_t find(std::size_t from) {
    if (!(asked_ && from >= from_ && from <= found_)) {
      from_ = from;
      found_ = s_.find(c_, from);
      asked_ = true;
    }
    return found_;
  }

 private:
  std::string_view s_;
  char c_;
  bool asked_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

}  // namespace morva::core::formats::sheets::xlsx::lexical
