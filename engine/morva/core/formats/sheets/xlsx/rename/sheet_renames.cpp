// Sheet references, found by hand-written scanners instead of backtracking
// patterns: a formula or a part of any size, hostile ones included, is read in
// linear time. Each scanner states the pattern it implements, in Python's
// syntax, and keeps its meaning exactly (left to right, matches never
// overlapping, the same group boundaries).
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <span>
#include <sstream>

#include "morva/base/html.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

constexpr std::size_t npos = std::string_view::npos;

using lexical::ByteFinder;
using lexical::is_ws;

// ---- formula text -----------------------------------------------------------

// \w of a text pattern: a letter or digit of any script, or "_" (Python's
// isalnum, so that digits of every numeric type count).
bool is_word(char32_t cp) {
  return cp == U'_' || base::is_alnum(cp);
}

// A combining mark. Marks are no word characters, yet Devanagari and other
// scripts write them inside words: a bare sheet name goes on through them,
// and the letter after one never starts a name of its own (else "भारत!A1"
// would be read as the sheet "रत").
bool is_mark(char32_t cp) {
  return cp >= 0x80 && base::general_category(cp).starts_with('M');
}

bool is_name_start(char32_t cp) {
  return is_word(cp) && !base::is_decimal(cp);
}

bool is_name_char(char32_t cp) {
  return is_word(cp) || cp == U'.' || is_mark(cp);
}

// The code point that ends at `pos` (U+FFFD for ill-formed bytes).
char32_t cp_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  const base::Utf8Step step = base::decode_utf8_at(text, start);
  return start + step.length == pos ? step.cp : base::kReplacementChar;
}

// A cell reference such as A1 or xfd1048576: [A-Za-z]{1,3}[0-9]+.
bool is_cell_ref(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && i < 4 &&
         ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')))
    ++i;
  if (i == 0 || i > 3 || i == text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), lexical::is_digit);
}

std::string quote(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// One formula's tokens, as the text pattern
//   "(?:[^"]|"")*"                       a string literal
//   | '((?:[^']|'')+)'!                  a quoted sheet prefix (group 1)
//   | (?<![\w.\]\['#])([^\W\d][\w.]*(?::[^\W\d][\w.]*)?)!
//                                        a bare sheet prefix (group 2)
// scanned from left to right; marks count with [\w.] inside a bare name and
// in the look-behind (see is_mark). The quoted alternatives are decided from
// the runs of quote characters that follow a position, and the verdict of a
// run is remembered, so that a text full of quotes costs linear time where a
// backtracking matcher would take quadratic.
class FormulaScanner {
 public:
  explicit FormulaScanner(std::string_view text) : text_(text) {}

  // The end of the string literal opened at `s`, or npos.
  std::size_t literal_end(std::size_t s) {
    // Doubled quotes are taken greedily; the literal closes at the first
    // lone quote. Without one, a matcher backs off to the last doubled
    // quote taken and closes there.
    std::size_t last_pair = npos;
    std::size_t pos = s + 1;
    while (true) {
      const std::size_t q = text_.find('"', pos);
      if (q == npos) return last_pair == npos ? npos : last_pair + 1;
      const std::size_t end = run_end(q, '"');
      if ((end - q) % 2 == 1) return end;
      last_pair = end - 2;
      pos = end;
    }
  }

  // The end (after "!") of the quoted prefix opened at `s`, or npos; its
  // inner text is text[s + 1, end - 2).
  std::size_t quoted_end(std::size_t s) {
    const std::size_t own_end = run_end(s, '\'');
    const std::size_t following = own_end - s - 1;  // quotes right after the opening one
    if (following % 2 == 1) {
      // Pairs, then a lone quote that must close before "!" with text inside.
      if (following >= 3 && at(own_end, '!')) return own_end + 1;
      return npos;
    }
    if (own_end >= text_.size()) return npos;
    return closing_after(own_end);
  }

  // Whether a bare prefix may start at `i` (the look-behind).
  bool bare_may_start(std::size_t i) const {
    if (i == 0) return true;
    const char32_t before = cp_before(text_, i);
    switch (before) {
      case U']':
      case U'[':
      case U'\'':
      case U'#':
        return false;
      default:
        return !is_name_char(before);
    }
  }

  // The end of the bare name starting at `i` ([^\W\d][\w.]*), or npos.
  std::size_t name_end(std::size_t i) const {
    if (i >= text_.size()) return npos;
    base::Utf8Step step = base::decode_utf8_at(text_, i);
    if (!is_name_start(step.cp)) return npos;
    std::size_t pos = i + step.length;
    while (pos < text_.size()) {
      step = base::decode_utf8_at(text_, pos);
      if (!is_name_char(step.cp)) break;
      pos += step.length;
    }
    return pos;
  }

 private:
  bool at(std::size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }

  // The end of the run of `c` that holds `pos`. The last run of each quote
  // character is remembered: positions inside a long run ask again.
  std::size_t run_end(std::size_t pos, char c) {
    Run& run = runs_[c == '"' ? 0 : 1];
    if (pos >= run.start && pos < run.end) return run.end;
    std::size_t end = pos;
    while (end < text_.size() && text_[end] == c) ++end;
    run = {pos, end};
    return end;
  }

  // Where a quoted prefix whose text goes on at `pos` (not a quote) closes:
  // runs of an even number of quotes are doubled quotes inside it; the first
  // run of odd length ends in its closing quote, which "!" must follow.
  std::size_t closing_after(std::size_t pos) {
    const std::size_t first = text_.find('\'', pos);
    if (first == npos) return npos;
    if (!(first >= verdict_from_ && first <= verdict_to_)) {
      std::size_t q = first;
      while (q != npos) {
        const std::size_t end = run_end(q, '\'');
        if ((end - q) % 2 == 1) break;
        q = text_.find('\'', end);
      }
      verdict_from_ = first;
      verdict_to_ = q == npos ? text_.size() : q;
      verdict_ = npos;
      if (q != npos) {
        const std::size_t end = run_end(q, '\'');
        if (at(end, '!')) verdict_ = end + 1;
      }
    }
    return verdict_;
  }

  struct Run {
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::string_view text_;
  std::array<Run, 2> runs_;
  // Every quoted prefix whose first run after its opening starts in
  // [verdict_from_, verdict_to_] closes at verdict_ (npos: never).
  std::size_t verdict_from_ = 1;
  std::size_t verdict_to_ = 0;
  std::size_t verdict_ = npos;
};

// ---- part bytes -------------------------------------------------------------

// The first \s followed by `marker` (such as `sheet="`) at or after a
// position, remembered as ByteFinder does.
class MarkerFinder {
 public:
  MarkerFinder(std::string_view s, std::string_view marker) : s_(s), marker_(marker) {}
  // The position of the white space before the marker.
  std::size_t find(std::size_t from) {
    if (asked_ && from >= from_ && from <= found_) return found_;
    asked_ = true;
    from_ = from;
    found_ = npos;
    for (std::size_t k = s_.find(marker_, from + 1); k != npos; k = s_.find(marker_, k + 1)) {
      if (is_ws(s_[k - 1])) {
        found_ = k - 1;
        break;
      }
    }
    return found_;
  }

 private:
  std::string_view s_;
  std::string_view marker_;
  bool asked_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = npos;
};

bool is_ascii_word(char c) {
  return lexical::is_name_start(c) || lexical::is_digit(c);
}

// Text of the matched bytes: UTF-8 or FILE_CORRUPT "bad_utf8".
void require_utf8(std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_UTF8);
}

// An attribute value: XML escaping with the double quote, tab and line feed
// as references too, so that a reader's normalisation gives the text back.
std::string attr_escape(std::string_view text) {
  return container::xml_escape(text, {.attribute = true});
}

// The formula elements whose character data is a formula: those of cells,
// defined names, validations and conditional formats (x14 ones included),
// tables, and the links of form controls in VML drawings.
constexpr std::array<std::string_view, 11> kFormulaElements = {"f",
                                                               "formula",
                                                               "formula1",
                                                               "formula2",
                                                               "definedName",
                                                               "calculatedColumnFormula",
                                                               "totalsRowFormula",
                                                               "FmlaLink",
                                                               "FmlaRange",
                                                               "FmlaTxbx",
                                                               "FmlaGroup"};

// Attributes whose value is a formula: hyperlinks into the workbook, shapes
// linked to a cell, and form controls' cell links, ranges, text links and
// groups.
constexpr std::array<std::string_view, 6> kFormulaAttributes = {
    "location", "textlink", "fmlaLink", "fmlaRange", "fmlaTxbx", "fmlaGroup"};

// The element name at `i` among kFormulaElements, followed by white space
// or ">"; its length, or 0.
std::size_t formula_element_name(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && is_ascii_word(s[end])) ++end;
  if (end == i || end >= s.size() || !(is_ws(s[end]) || s[end] == '>')) return 0;
  const std::string_view name = s.substr(i, end - i);
  return std::find(kFormulaElements.begin(), kFormulaElements.end(), name) != kFormulaElements.end()
             ? name.size()
             : 0;
}

// Calls `fn(value)` for each match of
//   (\s(?:NAMES)=")PREFIX([^"]*)(")
// from left to right; `fn` returns the replacement of the whole match, or
// nullopt to keep it. The match starts at the white space.
template <typename Fn>
std::string replace_attributes(std::string_view s, std::span<const std::string_view> names,
                               std::string_view value_prefix, Fn fn) {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  for (std::size_t eq = s.find("=\"", pos); eq != npos; eq = s.find("=\"", pos)) {
    pos = eq + 1;
    std::size_t start = npos;
    for (const std::string_view name : names) {
      if (eq > name.size() && s.substr(eq - name.size(), name.size()) == name &&
          is_ws(s[eq - name.size() - 1])) {
        start = eq - name.size() - 1;
        break;
      }
    }
    if (start == npos || s.substr(eq + 2, value_prefix.size()) != value_prefix) continue;
    const std::size_t value = eq + 2 + value_prefix.size();
    const std::size_t close = s.find('"', value);
    if (close == npos) break;  // no later match can close either
    pos = close + 1;
    if (std::optional<std::string> replaced = fn(s.substr(value, close - value))) {
      out.append(s.substr(copied, start - copied));
      out.append(s.substr(start, value - start));
      out += *replaced;
      out += '"';
      copied = close + 1;
    }
  }
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

// ---- needles ----------------------------------------------------------------

// The search string of one old name: its longest piece (the first of equally
// long ones) between the characters that XML escaping or formula quoting may
// rewrite (& < > " ') and the bytes of non-ASCII characters, lower-cased.
// Numeric references (&#xE9;) may stand for any non-ASCII character and no
// byte search can find a non-ASCII letter in another case, so only ASCII is
// looked for; a name without ASCII letters gives the empty needle, which
// every part holds.
std::string needle_of(std::string_view name) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool cut = i == name.size() || static_cast<unsigned char>(name[i]) >= 0x80 ||
                     std::string_view("&<>\"'").find(name[i]) != npos;
    if (!cut) continue;
    if (i - start > best.size()) best = name.substr(start, i - start);
    start = i + 1;
  }
  std::string needle(best);
  for (char& c : needle) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return needle;
}

}  // namespace

SheetRenames::SheetRenames(const std::map<std::string, std::string>& old_to_new) {
  bool everything = false;
  for (const auto& [old_name, new_name] : old_to_new) {
    if (new_name.empty() || new_name == old_name) continue;
    given_.emplace(old_name, new_name);
    renames_[base::casefold(old_name)] = new_name;
    std::string needle = needle_of(old_name);
    if (needle.empty()) everything = true;
    if (std::find(needles_.begin(), needles_.end(), needle) == needles_.end())
      needles_.push_back(std::move(needle));
  }
  if (everything) needles_.assign(1, std::string());
}

std::optional<std::string> SheetRenames::new_name(std::string_view old) const {
  if (renames_.empty()) return std::nullopt;
  const auto it = renames_.find(base::casefold(old));
  if (it == renames_.end()) return std::nullopt;
  return it->second;
}

bool SheetRenames::touches(std::string_view data) const {
  if (renames_.empty()) return false;
  std::size_t longest = 0;
  for (const std::string& needle : needles_) longest = std::max(longest, needle.size());
  if (longest == 0) return true;
  // Lowered in windows that overlap by a needle's length less one, so that
  // no occurrence is cut and a huge part needs no lowered copy of its own.
  constexpr std::size_t kWindow = std::size_t{1} << 16;
  std::string lowered;
  for (std::size_t from = 0; from < data.size();) {
    const std::size_t size = std::min(data.size() - from, kWindow + longest - 1);
    lowered.assign(data.substr(from, size));
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string& needle : needles_) {
      if (lowered.find(needle) != npos) return true;
    }
    if (from + size >= data.size()) break;
    from += kWindow;
  }
  return false;
}

std::optional<std::string> SheetRenames::sheets(std::string_view inner) const {
  if (inner.starts_with('[')) return std::nullopt;  // another workbook
  const std::size_t colon = inner.find(':');
  std::array<std::string_view, 2> parts = {inner, {}};
  std::size_t count = 1;
  if (colon != npos) {
    if (inner.find(':', colon + 1) != npos) return std::nullopt;
    parts = {inner.substr(0, colon), inner.substr(colon + 1)};
    count = 2;
  }
  std::string out;
  bool found = false;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += ':';
    const auto it = renames_.find(base::casefold(parts[k]));
    if (it == renames_.end()) {
      out.append(parts[k]);
    } else {
      out += it->second;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return out;
}

std::string SheetRenames::formula(std::string_view text) const {
  if (renames_.empty() || text.find('!') == npos) return std::string(text);
  FormulaScanner scan(text);
  std::string out;
  std::size_t copied = 0;
  const auto replace = [&](std::size_t start, std::size_t end, const std::string& with) {
    out.append(text.substr(copied, start - copied));
    out += with;
    copied = end;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = scan.literal_end(i);
      if (end != npos) {
        i = end;
        continue;
      }
    } else if (c == '\'') {
      const std::size_t end = scan.quoted_end(i);
      if (end != npos) {
        std::string inner;
        for (std::size_t k = i + 1; k < end - 2; ++k) {
          inner += text[k];
          if (text[k] == '\'') ++k;  // a doubled apostrophe stands for one
        }
        if (const auto renamed = sheets(inner)) replace(i, end, quote(*renamed) + '!');
        i = end;
        continue;
      }
    } else if (scan.bare_may_start(i)) {
      std::size_t end = scan.name_end(i);
      std::size_t colon = npos;
      if (end != npos && end < text.size() && text[end] == ':') {
        const std::size_t second = scan.name_end(end + 1);
        if (second != npos) {
          colon = end;
          end = second;
        }
      }
      if (end != npos && end < text.size() && text[end] == '!') {
        const std::string_view inner = text.substr(i, end - i);
        if (colon != npos && is_cell_ref(text.substr(i, colon - i))) {
          // Sheet!A1:Sheet!B2: the cell before the colon stays a cell, and
          // only the sheet after it is a prefix.
          if (const auto renamed = sheets(text.substr(colon + 1, end - colon - 1)))
            replace(colon + 1, end + 1, quote(*renamed) + '!');
        } else if (const auto renamed = sheets(inner)) {
          replace(i, end + 1, quote(*renamed) + '!');
        }
        i = end + 1;
        continue;
      }
    }
    i += base::decode_utf8_at(text, i).length;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// (<P)(NAME)(?=[\s>])([^>]*(?<!/))>([^<]*)</\1\2>: formula elements whose
// content is character data only (a self-closing one never matches, and one
// that holds elements is skipped while the scan goes on inside it).
std::string SheetRenames::rewrite_formula_elements(std::string_view s) const {
  ByteFinder gt_finder(s, '>');
  ByteFinder lt_finder(s, '<');
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    const std::size_t name_at = i + 1 + lexical::prefix_len(s, i + 1);
    const std::size_t name_len = formula_element_name(s, name_at);
    if (name_len == 0) continue;
    const std::size_t gt = gt_finder.find(name_at + name_len);
    if (gt == npos) break;
    if (s[gt - 1] == '/') continue;
    const std::size_t lt = lt_finder.find(gt + 1);
    if (lt == npos) break;
    const std::string_view qualified = s.substr(i + 1, name_at + name_len - i - 1);
    const std::size_t after = lt + 2 + qualified.size() + 1;
    if (s.substr(lt + 1, 1) != "/" || s.substr(lt + 2, qualified.size()) != qualified ||
        s.substr(lt + 2 + qualified.size(), 1) != ">")
      continue;
    const std::string_view content = s.substr(gt + 1, lt - gt - 1);
    require_utf8(content);
    const std::string text = xml_unescape(content);
    std::string rewritten = formula(text);
    if (rewritten != text) {
      out.append(s.substr(copied, gt + 1 - copied));
      container::append_xml_escaped(out, rewritten);
      copied = lt;
    }
    i = after - 1;
  }
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

std::string SheetRenames::rewrite_formula_attributes(std::string_view data) const {
  const auto as_formula = [this](std::string_view value) -> std::optional<std::string> {
    require_utf8(value);
    const std::string text = base::html_unescape(value);
    const std::string rewritten = formula(text);
    if (rewritten == text) return std::nullopt;
    return attr_escape(rewritten);
  };
  constexpr std::array<std::string_view, 1> kTarget = {"Target"};
  const std::string out = replace_attributes(data, kFormulaAttributes, "", as_formula);
  // Relationship targets into the workbook: the text after "#".
  return replace_attributes(out, kTarget, "#", as_formula);
}

// (<P ELEMENT\b[^>]*?\ssheet=")([^"]*)(") and the same with \sname=": an
// attribute that holds a whole sheet name, compared without case and not
// read as a formula.
std::string SheetRenames::rewrite_sheet_attributes(std::string_view s,
                                                   std::string_view element) const {
  const bool source = element == "worksheetSource";
  const std::string_view marker = source ? "sheet=\"" : "name=\"";
  ByteFinder gt_finder(s, '>');
  MarkerFinder marker_finder(s, marker);
  std::string out;
  std::size_t copied = 0;
  const auto element_end = [&](std::size_t at) -> std::size_t {
    if (s.substr(at, element.size()) != element) return npos;
    const std::size_t end = at + element.size();
    return end < s.size() && is_ascii_word(s[end]) ? npos : end;
  };
  for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    const std::size_t prefix = lexical::prefix_len(s, i + 1);
    std::size_t name_end = element_end(i + 1 + prefix);
    if (name_end == npos && prefix > 0) name_end = element_end(i + 1);
    if (name_end == npos) continue;
    const std::size_t ws = marker_finder.find(name_end);
    if (ws == npos) break;  // no later element has the attribute either
    const std::size_t gt = gt_finder.find(name_end);
    if (gt != npos && gt < ws) continue;
    const std::size_t value = ws + 1 + marker.size();
    const std::size_t close = s.find('"', value);
    if (close == npos) break;
    const std::string_view raw = s.substr(value, close - value);
    require_utf8(raw);
    if (const auto renamed = new_name(base::html_unescape(raw))) {
      out.append(s.substr(copied, value - copied));
      out += attr_escape(*renamed);
      copied = close;
    }
    i = close;
  }
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

std::string SheetRenames::rewrite_xml(std::string_view data, bool workbook) const {
  if (!touches(data)) return std::string(data);
  std::string out = rewrite_formula_elements(data);
  out = rewrite_formula_attributes(out);
  out = rewrite_sheet_attributes(out, "worksheetSource");
  if (workbook) out = rewrite_sheet_attributes(out, "sheet");
  return out;
}

std::ostream& operator<<(std::ostream& os, const SheetRenames& renames) {
  return os << "SheetRenames(<" << renames.size() << " redacted>)";
}

std::string to_string(const SheetRenames& renames) {
  std::ostringstream os;
  os << renames;
  return os.str();
}

}  // namespace morva::core::formats::sheets::xlsx
