#include "morva/core/find.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "morva/base/text.hpp"

namespace morva::core {
namespace {

// \w of the whole-word rule: a letter, a character with a numeric value, or
// the underscore.
bool is_word(char32_t cp) {
  return cp == U'_' || base::is_alpha(cp) || base::is_numeric(cp);
}

char32_t fold(char32_t cp) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

std::u32string prepare(std::string_view text, bool match_case) {
  std::u32string out = base::decode_utf8(text);
  if (!match_case)
    for (auto& cp : out) cp = fold(cp);
  return out;
}

std::u32string_view trim(std::u32string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && base::is_space(s[b])) ++b;
  while (e > b && base::is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

TextQuery::TextQuery(std::string text, bool match_case, bool whole_word, bool whole_cell)
    : text_(std::move(text)),
      match_case_(match_case),
      whole_word_(whole_word),
      whole_cell_(whole_cell) {
  std::u32string cps = prepare(text_, match_case_);
  literal_ = whole_cell_ ? std::u32string(trim(cps)) : std::move(cps);
}

bool TextQuery::matches(std::string_view text) const {
  const std::u32string cell = prepare(text, match_case_);
  const std::u32string_view view(cell);
  if (whole_cell_) return trim(view) == std::u32string_view(literal_);
  if (literal_.empty()) return true;
  if (!whole_word_) return view.find(literal_) != std::u32string_view::npos;
  // Folding keeps letters letters and digits digits, so the word test on the
  // folded text answers as it would on the cell text.
  for (std::size_t pos = view.find(literal_); pos != std::u32string_view::npos;
       pos = view.find(literal_, pos + 1)) {
    const std::size_t end = pos + literal_.size();
    const bool before = pos > 0 && is_word(view[pos - 1]);
    const bool after = end < view.size() && is_word(view[end]);
    if (!before && !after) return true;
  }
  return false;
}

bool TextQuery::could_match_number() const {
  const std::string lowered = base::lower(base::strip(text_));
  for (char32_t cp : base::decode_utf8(lowered))
    if (base::is_digit(cp)) return true;
  return lowered == "true" || lowered == "false" || lowered == "vero" || lowered == "falso";
}

bool TextQuery::could_match_only(std::string_view chars) const {
  // A match holds the literal (or, for a whole cell, is it with blanks
  // around): each of its characters must be one of `chars`.
  const std::u32string allowed = prepare(chars, match_case_);
  return std::all_of(literal_.begin(), literal_.end(),
                     [&](char32_t cp) { return allowed.find(cp) != std::u32string::npos; });
}

std::size_t TextQuery::hash() const {
  std::size_t h = std::hash<std::string>{}(text_);
  h = h * 31 + (match_case_ ? 1 : 0);
  h = h * 31 + (whole_word_ ? 1 : 0);
  h = h * 31 + (whole_cell_ ? 1 : 0);
  return h;
}

std::string to_string(const TextQuery&) {
  return "TextQuery(<redacted>)";
}

std::ostream& operator<<(std::ostream& os, const TextQuery& query) {
  return os << to_string(query);
}

void FindResult::add(std::string sheet, std::int64_t row, std::int64_t col) {
  ++total_;
  if (hits_.size() < MAX_HITS) hits_.push_back(FindHit{std::move(sheet), row, col});
}

}  // namespace morva::core
