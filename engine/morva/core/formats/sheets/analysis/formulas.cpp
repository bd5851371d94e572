/*
 * Turns a formula's text into a kind, the listed functions it calls and the shape of its
 * references, and turns a run's shape back into the rectangles it reads. parse() decodes the text
 * to code points, tests it for text comparisons, empties its string literals and scans the
 * remaining body for calls and references. The scanners share the Text view, whose reads past the
 * end give 0, and small matchers that return an end offset or nothing. Coordinates are kept
 * relative to the formula's cell unless fixed, and FormulaRun::reads() resolves them over the rows
 * of a run.
 */
#include "morva/core/formats/sheets/analysis/formulas.hpp"

#include <algorithm>
#include <ostream>
#include <set>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::formulas {
namespace {

using detail::NO_GROUP;
using detail::Span;

// Marks a group that took no part in a match; parse() tests only `start`, so NO_GROUP there is
// what counts.
constexpr Span kNone{NO_GROUP, NO_GROUP};

bool ascii_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
bool ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool ascii_alnum(char32_t c) {
  return ascii_letter(c) || ascii_digit(c);
}
// What may not stand right before a call.
bool before_call(char32_t c) {
  return ascii_alnum(c) || c == U'_' || c == U'.';
}
// What may not stand right before a reference: inside a longer name or
// number, behind "[1]", a sheet prefix or a quoted name.
bool before_ref(char32_t c) {
  return ascii_alnum(c) || c == U'_' || c == U'.' || c == U']' || c == U'!' || c == U'\'';
}
// What may not follow a reference: a longer name, a call, a sheet prefix.
bool after_ref(char32_t c) {
  return ascii_alnum(c) || c == U'_' || c == U'(' || c == U'.' || c == U'!';
}
// Takes the range as a whole, not just its letters, so a symbol inside it also passes as part of
// an unquoted sheet name.
bool wide_char(char32_t c) {
  return c >= 0xC0 && c <= 0xFFFF;
}
bool sheet_first(char32_t c) {
  return ascii_alnum(c) || c == U'_' || wide_char(c);
}
bool sheet_rest(char32_t c) {
  return base::is_alnum(c) || c == U'_' || c == U'.' || wide_char(c);
}

class Text {
 public:
  explicit Text(std::u32string_view t) : t_(t) {}
  std::size_t size() const { return t_.size(); }
  // The code point at i, or 0 past the end (0 belongs to no class here).
  char32_t at(std::size_t i) const { return i < t_.size() ? t_[i] : 0; }

 private:
  std::u32string_view t_;
};

// "$"? then 1..max characters of a class, the run not longer than max (a
// longer run leaves a class character where the next item fails).
template <typename Pred>
std::size_t run_of(const Text& t, std::size_t p, std::size_t max, Pred pred) {
  // No bounds check is needed: past the end at() gives 0, which the letter and digit tests refuse.
  // A result equal to p means nothing matched, and the callers read it as failure.
  std::size_t k = p;
  while (k - p < max && pred(t.at(k))) ++k;
  return k;
}

// CELL at p: its end, with the column letters' and row digits' spans.
struct Cell {
  std::size_t end;
};
std::optional<std::size_t> cell_at(const Text& t, std::size_t p) {
  std::size_t k = p;
  if (t.at(k) == U'$') ++k;
  // In `ABCD1` the run stops after `ABC`, the next character is neither `$` nor a digit, and the
  // match fails.
  const std::size_t letters = run_of(t, k, 3, ascii_letter);
  if (letters == k) return std::nullopt;
  k = letters;
  if (t.at(k) == U'$') ++k;
  const std::size_t digits = run_of(t, k, 7, ascii_digit);
  if (digits == k) return std::nullopt;
  return digits;
}

// "$"? then 1..max of a class: COL or ROW.
template <typename Pred>
std::optional<std::size_t> bound_at(const Text& t, std::size_t p, std::size_t max, Pred pred) {
  std::size_t k = p;
  if (t.at(k) == U'$') ++k;
  const std::size_t e = run_of(t, k, max, pred);
  if (e == k) return std::nullopt;
  return e;
}

// `LOG10(` begins like the cell LOG10, and only the `(` behind it shows that it is a call. The end
// of the text also ends a reference.
bool ends_ref(const Text& t, std::size_t e) {
  return e >= t.size() || !after_ref(t.at(e));
}

// The reference body at p (after any sheet prefix), into m's groups.
std::optional<std::size_t> body_at(const Text& t, std::size_t p, detail::RefMatch* m) {
  // A cell is tried before whole columns and rows, and a range before a single cell, so `A1:B2` is
  // taken whole. When no cell follows the colon, the first one stands alone: in `A1:INDEX(` the
  // second try reads `IND`, finds no digit, and the reference is just `A1`, since a colon may
  // follow one.
  if (auto e1 = cell_at(t, p)) {
    if (t.at(*e1) == U':') {
      if (auto e2 = cell_at(t, *e1 + 1); e2 && ends_ref(t, *e2)) {
        // Groups are written only once the whole form has matched, so a failed try leaves m
        // untouched. quoted_closers() passes null because it only asks whether a body is there.
        if (m) {
          m->a1 = {p, *e1};
          m->a2 = {*e1 + 1, *e2};
        }
        return e2;
      }
    }
    if (ends_ref(t, *e1)) {
      if (m) m->a1 = {p, *e1};
      return e1;
    }
  }
  // Both ends must be of one class: `B:D` and `3:5` match, `B:5` does not, and a lone `B` or `3`
  // is refused for want of a colon.
  const auto pair = [&](std::size_t max, auto pred, Span detail::RefMatch::*g1,
                        Span detail::RefMatch::*g2) -> std::optional<std::size_t> {
    auto e1 = bound_at(t, p, max, pred);
    if (!e1 || t.at(*e1) != U':') return std::nullopt;
    auto e2 = bound_at(t, *e1 + 1, max, pred);
    if (!e2 || !ends_ref(t, *e2)) return std::nullopt;
    if (m) {
      m->*g1 = {p, *e1};
      m->*g2 = {*e1 + 1, *e2};
    }
    return e2;
  };
  if (auto e = pair(3, ascii_letter, &detail::RefMatch::c1, &detail::RefMatch::c2)) return e;
  return pair(7, ascii_digit, &detail::RefMatch::r1, &detail::RefMatch::r2);
}

// For the quoted sheet prefix: from each walk position, the latest closing
// apostrophe reachable that is followed by "!" and a reference body. The
// walk inside quotes steps over any character but an apostrophe, over two
// apostrophes as one, and stops at a lone one; a backtracking matcher tries
// the reachable closers from the last to the first.
std::vector<std::size_t> quoted_closers(const Text& t) {
  const std::size_t n = t.size();
  // In `'My Tab'!B2` the apostrophe at 7 is followed by `!` and a body at 9, so best[7] is 7 and
  // the entries down to best[1] inherit it. references() then reads best[2], the position after
  // one step inside the quotes.
  std::vector<std::size_t> best(n + 3, NO_GROUP);
  // Goes backwards because each entry is built from one of the two after it; the spare slots keep
  // c + 2 in range.
  for (std::size_t c = n; c-- > 0;) {
    if (t.at(c) != U'\'') {
      best[c] = best[c + 1];
    } else if (t.at(c + 1) == U'\'') {
      best[c] = best[c + 2];  // the pair's first apostrophe is followed by one, never by "!"
    } else if (t.at(c + 1) == U'!' && body_at(t, c + 2, nullptr)) {
      // A lone apostrophe that fails the test keeps NO_GROUP, because the walk cannot pass it, and
      // the positions leading to it inherit that.
      best[c] = c;
    }
  }
  return best;
}

// Narrowing to char loses nothing for call names, which calls() builds from ASCII letters, digits
// and dots alone.
std::string upper_ascii(std::u32string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char32_t c : name) {
    out += static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c);
  }
  return out;
}

std::string utf8(std::u32string_view cps) {
  return base::encode_utf8(cps);
}

// Needs a list in ascending order and a name already in upper case, as the listed names are.
bool is_member(const std::vector<std::string_view>& sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// `$B3` in a formula at row 5, column 3 gives the absolute column 2 and the relative row 3 - 5 =
// -2. CoordPart::at() undoes the subtraction for the same origin.
CoordPart coord(std::int64_t value, bool dollar, std::int64_t origin) {
  if (dollar) return CoordPart{static_cast<std::int32_t>(value), true};
  return CoordPart{static_cast<std::int32_t>(value - origin), false};
}

// Expects digits only. The scanners take at most seven, so a row stays at or below 9999999 and
// fits the 32-bit CoordPart value.
std::int64_t digits_number(std::u32string_view digits) {
  std::int64_t v = 0;
  for (char32_t c : digits) v = v * 10 + (c - U'0');
  return v;
}

std::u32string_view view(std::u32string_view t, Span s) {
  return t.substr(s.start, s.end - s.start);
}

// A cell end: (row part, column part).
std::pair<CoordPart, CoordPart> cell_parts(std::u32string_view cell, std::int64_t row,
                                           std::int64_t col) {
  // Relies on text that cell_at() has accepted and does not check it again. The column comes first
  // in the text but the row first in the pair, which is the order parse() unpacks.
  std::size_t k = 0;
  const bool col_dollar = k < cell.size() && cell[k] == U'$';
  if (col_dollar) ++k;
  const std::size_t letters = k;
  while (k < cell.size() && ascii_letter(cell[k])) ++k;
  const std::u32string_view col_letters = cell.substr(letters, k - letters);
  const bool row_dollar = k < cell.size() && cell[k] == U'$';
  if (row_dollar) ++k;
  const std::int64_t r = digits_number(cell.substr(k));
  return {coord(r, row_dollar, row), coord(col_number(utf8(col_letters)), col_dollar, col)};
}

}  // namespace

// MATH leaves the switch instead of returning, so a value outside the enumerators still yields a
// string rather than running off the end.
std::string_view to_string(FormulaKind kind) {
  switch (kind) {
    case FormulaKind::LOOKUP:
      return "lookup";
    case FormulaKind::TEXT:
      return "text";
    case FormulaKind::MATCH:
      return "match";
    case FormulaKind::MATH:
      break;
  }
  return "math";
}

std::ostream& operator<<(std::ostream& os, FormulaKind kind) {
  return os << to_string(kind);
}

const std::vector<std::string_view>& text_functions() {
  // Built once, on first use; C++ makes the initialisation of a static local thread-safe. The
  // views point at string literals, so they stay valid as long as the program runs.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v = {
        "CHAR",   "CLEAN",        "CODE",         "CONCAT",     "CONCATENATE", "DOLLAR",
        "EXACT",  "FIND",         "FINDB",        "FIXED",      "LEFT",        "LEFTB",
        "LEN",    "LENB",         "LOWER",        "MID",        "MIDB",        "NUMBERVALUE",
        "PROPER", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST",  "REPLACE",     "REPLACEB",
        "REPT",   "RIGHT",        "RIGHTB",       "SEARCH",     "SEARCHB",     "SUBSTITUTE",
        "T",      "TEXT",         "TEXTAFTER",    "TEXTBEFORE", "TEXTJOIN",    "TEXTSPLIT",
        "TRIM",   "UNICHAR",      "UNICODE",      "UPPER",      "VALUE"};
    // is_member() does a binary search and depends on this order, so a new name may go anywhere in
    // the list above.
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}

const std::vector<std::string_view>& lookup_functions() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v = {
        "AVERAGEIF", "AVERAGEIFS", "COUNTIF", "COUNTIFS", "DAVERAGE",     "DCOUNT",
        "DCOUNTA",   "DGET",       "DSUM",    "FILTER",   "GETPIVOTDATA", "HLOOKUP",
        "LOOKUP",    "MATCH",      "MAXIFS",  "MINIFS",   "SUMIF",        "SUMIFS",
        "UNIQUE",    "VLOOKUP",    "XLOOKUP", "XMATCH"};
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}

// Base 26 with digits 1 to 26 and no zero: subtracting 64 makes `A` 1, so `AB` is 1 * 26 + 2 = 28.
// Empty input gives 0.
std::int64_t col_number(std::string_view letters) {
  std::int64_t v = 0;
  for (char c : letters) {
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    v = v * 26 + (u - 64);
  }
  return v;
}

std::vector<Rect> FormulaRun::reads() const {
  std::vector<Rect> out;
  out.reserve(shape.size());
  for (const RefShape& s : shape) {
    // A bound either stays fixed or moves one row per formula row, so its extremes lie at the
    // run's first and last row. For `B$2:B4` entered in row 5 and filled to row 10, the values are
    // 2, 2, 4 and 9, which gives rows 2 to 9.
    const std::int64_t rows[] = {s.row1.at(row1), s.row1.at(row2), s.row2.at(row1),
                                 s.row2.at(row2)};
    // A run lies in one column, so each end has a single value here; the two still need ordering
    // because a reference may be written backwards, as in `D1:B1`.
    const std::int64_t cols[] = {s.col1.at(col), s.col2.at(col)};
    const auto [rlo, rhi] = std::minmax_element(std::begin(rows), std::end(rows));
    const auto [clo, chi] = std::minmax_element(std::begin(cols), std::end(cols));
    // Low bounds are only raised to 1 and high bounds only lowered to the maximum. An offset of -3
    // over rows 1 to 2 gives -2 to -1, which becomes 1 to -1, an empty rectangle.
    out.push_back(Rect{s.sheet ? *s.sheet : sheet, std::max<std::int64_t>(1, *rlo),
                       std::max<std::int64_t>(1, *clo), std::min(xlsx::MAX_ROW, *rhi),
                       std::min(xlsx::MAX_COL, *chi)});
  }
  return out;
}

namespace detail {

std::vector<Span> string_literals(std::u32string_view text) {
  std::vector<Span> out;
  const Text t(text);
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    if (t.at(i) != U'"') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Remembered in case no closing quote comes. In `"a""b` the pair at 2 is stepped over and the
    // text ends, so the literal becomes `"a"` with end 3; the next round starts at the second half
    // of the pair, finds no closer and stops.
    std::size_t last_pair = NO_GROUP;
    while (j < n) {
      if (t.at(j) != U'"') {
        ++j;
      } else if (t.at(j + 1) == U'"') {
        last_pair = j;
        j += 2;
      } else {
        break;
      }
    }
    std::size_t end;
    if (j < n) {
      end = j + 1;  // the closing quote
    } else if (last_pair != NO_GROUP) {
      end = last_pair + 1;  // unclosed: the last doubled quote's first half closes it
    } else {
      break;  // no quote after i: no literal starts here or later
    }
    out.push_back({i, end});
    i = end;
  }
  return out;
}

bool has_text_compare(std::u32string_view text) {
  const Text t(text);
  const std::size_t n = t.size();
  // The last quote is enough for the first test below: once a literal has one step inside, some
  // quote further on can close it exactly when the last quote lies that far.
  std::size_t last_quote = NO_GROUP;
  for (std::size_t i = n; i-- > 0;) {
    if (t.at(i) == U'"') {
      last_quote = i;
      break;
    }
  }
  if (last_quote == NO_GROUP) return false;
  const auto after_space = [&](std::size_t k) {
    while (k < n && base::is_space(t.at(k))) ++k;
    return k;
  };
  const auto operator_end = [&](std::size_t k) -> std::size_t {
    if (t.at(k) == U'=') return k + 1;
    if (t.at(k) == U'<' && t.at(k + 1) == U'>') return k + 2;
    return NO_GROUP;
  };
  // An operator, then a non-empty literal: one with at least one step inside
  // reaches any later quote as its closer.
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t o = operator_end(p);
    if (o == NO_GROUP) continue;
    const std::size_t q = after_space(o);
    // `A1="x"` has its literal at 3 and its last quote at 5, so the next test holds. `A1=""` fails
    // both tests, because an empty literal is no fixed text.
    if (t.at(q) != U'"' || q >= n) continue;
    if (q + 1 < n && t.at(q + 1) != U'"' && last_quote >= q + 2) return true;
    if (t.at(q + 1) == U'"' && t.at(q + 2) == U'"' && q + 2 < n && last_quote >= q + 3) return true;
  }
  // A non-empty literal, then an operator: from each walk position, whether a
  // reachable closing quote is followed by one.
  std::vector<char> good(n + 3, 0);
  for (std::size_t c = n; c-- > 0;) {
    if (t.at(c) != U'"') {
      good[c] = good[c + 1];
    } else {
      const bool self = operator_end(after_space(c + 1)) != NO_GROUP;
      good[c] = (t.at(c + 1) == U'"') ? (self || good[c + 2]) : self;
    }
  }
  // In `"ab"=A1` the quote at 3 is followed by `=`, so good[3] and good[2] are set and the literal
  // starting at 0 matches. Entering at s + 2 or s + 3 forces at least one step inside, which keeps
  // `""=A1` out.
  for (std::size_t s = 0; s + 1 < n; ++s) {
    if (t.at(s) != U'"') continue;
    if (t.at(s + 1) != U'"' && good[s + 2]) return true;
    if (t.at(s + 1) == U'"' && t.at(s + 2) == U'"' && s + 2 < n && good[s + 3]) return true;
  }
  return false;
}

std::vector<Call> calls(std::u32string_view text) {
  std::vector<Call> out;
  const Text t(text);
  const std::size_t n = t.size();
  // Gives the end of the name and the end of the match, which lies just past the `(`. White space
  // may separate the two, so they can differ by more than one.
  const auto name_at = [&](std::size_t p) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (!ascii_letter(t.at(p))) return std::nullopt;
    std::size_t e = p + 1;
    while (ascii_alnum(t.at(e)) || t.at(e) == U'.') ++e;
    std::size_t k = e;
    while (k < n && base::is_space(t.at(k))) ++k;
    if (t.at(k) != U'(' || k >= n) return std::nullopt;
    return std::make_pair(e, k + 1);
  };
  static constexpr std::u32string_view kPrefixes[] = {U"_xlfn.", U"_xlws."};
  std::size_t i = 0;
  while (i < n) {
    if (i > 0 && before_call(t.at(i - 1))) {
      ++i;
      continue;
    }
    std::optional<Call> found;
    for (std::u32string_view prefix : kPrefixes) {
      // A prefix stays out of the name but in the whole span, so `_xlfn.XLOOKUP(` is later looked
      // up as `XLOOKUP`.
      if (text.substr(i, prefix.size()) != prefix) continue;
      if (auto m = name_at(i + prefix.size())) {
        found = Call{{i, m->second}, {i + prefix.size(), m->first}};
      }
      break;
    }
    if (!found) {
      if (auto m = name_at(i)) found = Call{{i, m->second}, {i, m->first}};
    }
    if (found) {
      out.push_back(*found);
      // Resumes right after the opening parenthesis, so calls among the arguments are found too:
      // `IF(LEN(A1)` gives IF and then LEN.
      i = found->whole.end;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<RefMatch> references(std::u32string_view text) {
  std::vector<RefMatch> out;
  const Text t(text);
  const std::size_t n = t.size();
  std::optional<std::vector<std::size_t>> closers;  // made when an apostrophe needs them
  std::size_t i = 0;
  while (i < n) {
    // In `[1]Data!A1` this refuses `D` for the `]` before it, the letters after it for their
    // neighbours and `A` for the `!`, so the cell is not mistaken for one on the formula's own
    // sheet.
    if (i > 0 && before_ref(t.at(i - 1))) {
      ++i;
      continue;
    }
    RefMatch m{{i, i}, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    std::optional<std::size_t> end;
    if (t.at(i) == U'\'') {
      if (!closers) closers = quoted_closers(t);
      std::size_t c = NO_GROUP;
      // The quotes must hold at least one step, a plain character or a doubled apostrophe, so the
      // lookup starts behind that first step.
      if (i + 1 < n && t.at(i + 1) != U'\'') {
        c = (*closers)[i + 2];
      } else if (t.at(i + 1) == U'\'' && t.at(i + 2) == U'\'' && i + 2 < n) {
        c = (*closers)[i + 3];
      }
      if (c != NO_GROUP) {
        // The closer was accepted only with a body behind it; c + 2 skips the apostrophe and the
        // `!` to reach that body.
        m.quoted = {i + 1, c};
        end = body_at(t, c + 2, &m);
      }
    } else if (sheet_first(t.at(i))) {
      std::size_t e = i + 1;
      while (sheet_rest(t.at(e))) ++e;
      if (t.at(e) == U'!') {
        if ((end = body_at(t, e + 1, &m))) m.unquoted = {i, e};
      }
    }
    if (!end) {
      // Tries again without a prefix. In `A1+B2` the `A` also opens a possible sheet name, but the
      // run ends at `+` instead of `!`, and the cell is read here.
      m = RefMatch{{i, i}, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
      end = body_at(t, i, &m);
    }
    if (end) {
      m.whole = {i, *end};
      out.push_back(m);
      i = *end;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace detail

Parsed parse(std::string_view text, std::int64_t row, std::int64_t col, const SheetIds& sheet_ids) {
  const std::u32string formula = base::decode_utf8(text);
  Parsed out;
  // Must look at the full formula: the body built below holds no non-empty literal, so a
  // comparison with text could not be seen there.
  const bool compares = detail::has_text_compare(formula);

  // The body: every string literal emptied, so nothing inside one counts.
  std::u32string body;
  body.reserve(formula.size());
  std::size_t from = 0;
  for (const Span& s : detail::string_literals(formula)) {
    body.append(formula, from, s.start - from);
    // The two quotes stay as a separator. Dropping the literal entirely would join its neighbours,
    // and `A"x"1` would turn into the cell A1.
    body += U"\"\"";
    from = s.end;
  }
  body.append(formula, from);

  // Names are put in upper case before they enter the set, so `sum(` and `SUM(` count once.
  std::set<std::string> names;
  for (const detail::Call& c : detail::calls(body)) names.insert(upper_ascii(view(body, c.name)));
  bool lookup = false;
  bool text_fn = false;
  for (const std::string& name : names) {
    const bool is_lookup = is_member(lookup_functions(), name);
    const bool is_text = is_member(text_functions(), name);
    lookup = lookup || is_lookup;
    text_fn = text_fn || is_text;
    if (is_lookup || is_text) out.functions.push_back(name);  // a std::set is sorted
  }
  // The order decides mixed formulas: one that calls VLOOKUP and also joins with `&` is LOOKUP. In
  // `IF(A1="R&D",1,0)` the `&` went with the literal, so the formula is MATCH and not TEXT.
  if (lookup) {
    out.kind = FormulaKind::LOOKUP;
  } else if (text_fn || body.find(U'&') != std::u32string::npos) {
    out.kind = FormulaKind::TEXT;
  } else if (compares) {
    out.kind = FormulaKind::MATCH;
  }

  for (const detail::RefMatch& m : detail::references(body)) {
    RefShape shape;
    if (m.quoted.start != NO_GROUP || m.unquoted.start != NO_GROUP) {
      std::string name;
      if (m.quoted.start != NO_GROUP) {
        // Inside quotes a doubled apostrophe stands for one, so `'It''s'` has to become `It's`
        // before the name can be found.
        name = base::replace(utf8(view(body, m.quoted)), "''", "'", -1);
      } else {
        name = utf8(view(body, m.unquoted));
      }
      // The keys of `sheet_ids` are case-folded, so the name needs the same folding to match.
      const auto it = sheet_ids.find(base::casefold(name));
      if (it == sheet_ids.end()) continue;
      shape.sheet = it->second;
    }
    if (m.a1.start != NO_GROUP) {
      // A single cell is stored as a range with two equal ends, so reads() needs no special case.
      const Span second = m.a2.start != NO_GROUP ? m.a2 : m.a1;
      std::tie(shape.row1, shape.col1) = cell_parts(view(body, m.a1), row, col);
      std::tie(shape.row2, shape.col2) = cell_parts(view(body, second), row, col);
    } else if (m.c1.start != NO_GROUP) {
      const auto part = [&](Span s) {
        std::u32string_view v = view(body, s);
        const bool dollar = v.front() == U'$';
        return coord(col_number(utf8(v.substr(dollar ? 1 : 0))), dollar, col);
      };
      // The rows are absolute, so a whole-column reference keeps its bounds in every row. In
      // column 3, `$B:D` gives the absolute column 2 and the relative column 4 - 3 = 1.
      shape.row1 = CoordPart{1, true};
      shape.row2 = CoordPart{static_cast<std::int32_t>(xlsx::MAX_ROW), true};
      shape.col1 = part(m.c1);
      shape.col2 = part(m.c2);
    } else {
      // Only whole rows are left, as a match fills one pair of groups. At row 4, `3:$5` gives the
      // relative row -1 and the absolute row 5.
      const auto part = [&](Span s) {
        std::u32string_view v = view(body, s);
        const bool dollar = v.front() == U'$';
        return coord(digits_number(v.substr(dollar ? 1 : 0)), dollar, row);
      };
      shape.col1 = CoordPart{1, true};
      shape.col2 = CoordPart{static_cast<std::int32_t>(xlsx::MAX_COL), true};
      shape.row1 = part(m.r1);
      shape.row2 = part(m.r2);
    }
    out.shape.push_back(std::move(shape));
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const RefShape& s) {
  // Marks each number as abs or rel, since a bare 2 could be row 2 or two rows down.
  const auto part = [&](const CoordPart& p) { os << p.value << (p.absolute ? " abs" : " rel"); };
  os << "RefShape(sheet=" << (s.sheet ? *s.sheet : "own") << ", ";
  part(s.row1);
  os << ", ";
  part(s.col1);
  os << ", ";
  part(s.row2);
  os << ", ";
  part(s.col2);
  return os << ")";
}

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "Rect(" << r.sheet << ", " << r.row1 << ", " << r.col1 << ", " << r.row2 << ", "
            << r.col2 << ")";
}

std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  os << "Parsed(kind=" << p.kind << ", functions=[";
  for (std::size_t i = 0; i < p.functions.size(); ++i) os << (i ? ", " : "") << p.functions[i];
  os << "], shape=[";
  for (std::size_t i = 0; i < p.shape.size(); ++i) os << (i ? ", " : "") << p.shape[i];
  return os << "])";
}

std::ostream& operator<<(std::ostream& os, const FormulaRun& r) {
  return os << "FormulaRun(sheet=" << r.sheet << ", col=" << r.col << ", rows=" << r.row1 << ".."
            << r.row2 << ", kind=" << r.kind << ", refs=" << r.shape.size() << ")";
}

}  // namespace morva::core::formats::sheets::formulas
