// The worksheet residual scan: the chunk loop, the tail, and the text rules of
// formulas and headers.
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

#include "morva/base/regex.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/links.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

// Bounds the backward search in cell_before, so a lookup costs the same however large the chunk
// is. A cell start tag further back than this is not found, and the formula then has no reference.
constexpr std::size_t kLookBack = 4096;

// A null matcher and an empty one count as the same thing. The scans dereference the matcher only
// after this has returned true.
bool holds_originals(const replace::LeakMatcher* matcher) {
  return matcher != nullptr && static_cast<bool>(*matcher);
}

// The chunks of a worksheet as the chunk reader cuts them, each handed to
// `fn`; returns the last one. The start pattern is the one regex of the pass:
// if it gives up on its limits, that is an engine failure, never "no match".
std::string each_chunk(io::ByteSource& src, std::size_t chunk_size,
                       const std::function<void(std::string_view)>& fn) {
  std::string last;
  try {
    base::Pull<std::string> chunks = segments(src, sheetdata_start(), "row>", chunk_size);
    while (auto chunk = chunks.next()) {
      // `fn` sees a view of the chunk that is good only during the call: the chunk is moved into
      // `last` right after, so the two steps cannot trade places. An empty source leaves `last`
      // empty.
      fn(*chunk);
      last = std::move(*chunk);
    }
  } catch (const base::RegexLimitError&) {
    core::raise_error(ErrorCode::INTERNAL, reason::REGEX_LIMIT);
  }
  return last;
}

// "((?:[^"]|"")*)" over the text, left to right: `fn` gets the span of each
// literal with its quotes. Greedy with backtracking: when a literal runs to the
// end without a closing quote, it ends at the first quote of its last doubled
// pair instead; with no pair, nothing matches from there on.
void each_string_literal(std::string_view text,
                         const std::function<void(std::size_t, std::size_t)>& fn) {
  std::size_t i = text.find('"');
  while (i != std::string_view::npos) {
    std::size_t j = i + 1;
    std::size_t last_pair = std::string_view::npos;
    std::size_t close = std::string_view::npos;
    while (j < text.size()) {
      if (text[j] != '"') {
        ++j;
      } else if (j + 1 < text.size() && text[j + 1] == '"') {
        last_pair = j;
        j += 2;
      } else {
        close = j;
        break;
      }
    }
    // Fallback for a literal that never closes. In "a""b the doubled pair sits at bytes 1 + 1 and
    // 3, so the literal becomes bytes 0 to 2; the search goes on at the quote at byte 3, finds
    // neither a close nor a pair, and stops.
    if (close == std::string_view::npos) close = last_pair;
    if (close == std::string_view::npos) return;
    fn(i, close + 1);
    i = text.find('"', close + 1);
  }
}

bool is_ascii_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The lookbehind [A-Za-z_$.\d:!] and lookahead [\d(:!A-Za-z_.] of a number.
bool blocks_before(char32_t c) {
  return is_ascii_letter(c) || c == '_' || c == '$' || c == '.' || c == ':' || c == '!' ||
         base::is_decimal(c);
}
bool blocks_after(char32_t c) {
  return is_ascii_letter(c) || c == '_' || c == '(' || c == '.' || c == ':' || c == '!' ||
         base::is_decimal(c);
}

// Whether the decimal digits (any script) are a whole number above 12,
// whatever their count: leading zeros dropped, three digits or more are.
bool above_twelve(std::u32string_view digits) {
  // Skips leading zeros so that they do not count towards the length: 0012 leaves 12 and is
  // refused, 013 leaves 13 and passes, and a run of zeros leaves nothing and counts as 0.
  std::size_t k = 0;
  while (k < digits.size() && base::decimal_value(digits[k]) == 0) ++k;
  const std::u32string_view rest = digits.substr(k);
  // Decides by length before any arithmetic, so at most two digits reach the sum below and `value`
  // cannot overflow on a very long run.
  if (rest.size() > 2) return true;
  int value = 0;
  for (char32_t c : rest) value = value * 10 + base::decimal_value(c);
  return value > 12;
}

// (?<![A-Za-z_$.\d:!])(\d+\.\d+|\d+)(?![\d(:!A-Za-z_.]), Unicode digits: is
// any match meaningful?
bool has_meaningful_number(std::string_view text) {
  // Works on code points, not bytes, so that the neighbour tests look at whole characters and
  // digits of any script are recognised.
  const std::u32string cps = base::decode_utf8(text);
  const std::size_t n = cps.size();
  std::size_t i = 0;
  while (i < n) {
    // A digit after a blocked character cannot start a number, and neither can the rest of its
    // run, as each further digit follows a digit. This is how the 15 of a reference such as A15 is
    // passed over.
    if (!base::is_decimal(cps[i]) || (i > 0 && blocks_before(cps[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && base::is_decimal(cps[j])) ++j;
    // \d+\.\d+ first; its runs are maximal, as shorter ones leave a digit
    // that the lookahead refuses.
    if (j + 1 < n && cps[j] == U'.' && base::is_decimal(cps[j + 1])) {
      std::size_t k = j + 1;
      while (k < n && base::is_decimal(cps[k])) ++k;
      // A decimal number counts whatever its size, so 0.5 is enough.
      if (k == n || !blocks_after(cps[k])) return true;
    }
    // Also reached when a decimal was refused for what follows it. In 1.5x the run 1 is then
    // refused as well, because a point follows it, and the 5 is refused later because a point
    // precedes it.
    if (j == n || !blocks_after(cps[j])) {
      if (above_twelve(std::u32string_view(cps).substr(i, j - i))) return true;
    }
    // Every later start inside the run follows a digit.
    i = j;
  }
  return false;
}

// The literal strings and cell of each literal formula of a chunk, in order;
// `want_ref` says whether to look the cell up for this one.
struct LiteralFormula {
  std::vector<std::string> strings;
  // Byte offset of the formula match within its chunk, the position from which cell_before
  // searches backwards.
  std::size_t start;
};

void each_literal_formula(std::string_view chunk, const std::function<void(LiteralFormula&&)>& fn) {
  residual_lex::each_formula_text(chunk, [&](const residual_lex::Span& m) {
    auto [strings, numeric] = formula_literals(decode_value(m.group(chunk)));
    // Drops formulas with nothing typed in worth reporting: =IF(A1>5,"","") has only blank strings
    // and a 5, which is not above 12. A formula with just a number goes on with an empty
    // `strings`.
    if (strings.empty() && !numeric) return;
    fn(LiteralFormula{std::move(strings), m.begin});
  });
}

// False for an empty list, so a formula that qualified by its number alone is counted as literal
// but never as a mention.
bool any_contains(const replace::LeakMatcher& matcher, const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return matcher.contains(t); });
}

void print_counts(std::ostream& os, const SheetScan& s) {
  os << "formulas=" << s.formulas << ", literal_formulas=" << s.literal_formulas
     << ", literal_mentions=" << s.literal_mentions << ", hidden=" << s.hidden
     << ", header_footer=" << s.header_footer
     << ", header_footer_mentions=" << s.header_footer_mentions
     << ", validation_lists=" << s.validation_lists
     << ", validation_mentions=" << s.validation_mentions << ", hyperlinks=" << s.hyperlinks
     << ", hyperlink_mentions=" << s.hyperlink_mentions;
}

}  // namespace

std::string to_string(const SheetScan& scan) {
  std::ostringstream os;
  os << "SheetScan(";
  print_counts(os, scan);
  os << ", literal_cells=[";
  for (std::size_t i = 0; i < scan.literal_cells.size(); ++i) {
    if (i > 0) os << ", ";
    os << "(" << scan.literal_cells[i].first << ", " << scan.literal_cells[i].second << ")";
  }
  os << "])";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const SheetScan& scan) {
  return os << to_string(scan);
}

SheetPrescan::~SheetPrescan() {
  wipe();
}

SheetPrescan& SheetPrescan::operator=(SheetPrescan&& other) noexcept {
  if (this != &other) {
    // Overwrites the old content before the moves below can release its buffers. The
    // self-assignment test above matters for the same reason: without it, this call would destroy
    // the very content to be kept.
    wipe();
    formulas = other.formulas;
    hidden = other.hidden;
    literals = std::move(other.literals);
    tail = std::move(other.tail);
  }
  return *this;
}

void SheetPrescan::wipe() noexcept {
  for (Literal& literal : literals) {
    // The strings are overwritten while the vector still owns them; after clear() their memory
    // could no longer be reached. The two counts are left as they are.
    base::cleanse_capacity(literal.strings);
    if (literal.ref) base::cleanse_capacity(*literal.ref);
  }
  literals.clear();
  base::cleanse_capacity(tail);
}

std::string to_string(const SheetPrescan& pre) {
  return "SheetPrescan(formulas=" + std::to_string(pre.formulas) +
         ", hidden=" + std::to_string(pre.hidden) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetPrescan& pre) {
  return os << to_string(pre);
}

// For =A1&"Rossi 20"&15 the string is Rossi 20 and the remaining text is =A1&""&15, where 15 makes
// the flag true. The 20 plays no part in the flag, since numbers are looked for outside the
// literals only.
std::pair<std::vector<std::string>, bool> formula_literals(std::string_view formula) {
  std::vector<std::string> strings;
  std::string without;  // the formula with every literal emptied
  std::size_t copied = 0;
  each_string_literal(formula, [&](std::size_t begin, std::size_t end) {
    // The span includes both quotes, so it is at least two bytes long and the subtraction cannot
    // wrap, even for an empty literal.
    const std::string raw = base::replace(formula.substr(begin + 1, end - begin - 2), "\"\"", "\"");
    if (!base::strip(raw).empty()) strings.push_back(raw);
    without.append(formula.substr(copied, begin - copied));
    // The empty pair keeps the text on either side apart. With nothing in its place, a 1 before
    // the literal and a 5 after it would read as 15.
    without += "\"\"";
    copied = end;
  });
  without.append(formula.substr(copied));
  return {std::move(strings), has_meaningful_number(without)};
}

// For &L&"Arial,Bold"&12Rossi &P each of the four codes turns into a space, and the final split
// and join leave Rossi.
std::string header_footer_text(std::string_view text) {
  // &(?:"[^"]*"|\d+|[A-Za-z&]) becomes one space.
  std::string out;
  residual_lex::NextByte quote_of(text, '"');
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const char next = text[i + 1];
    // Stays 0 when no code is recognised, as with an opening quote that has no closing one.
    std::size_t end = 0;
    if (next == '"') {
      const std::size_t q = quote_of.at_or_after(i + 2);
      if (q != std::string_view::npos) end = q + 1;
    } else if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '&') {
      end = i + 2;
    } else {
      // The size may be written in digits of any script, so it is read character by character and
      // `j` moves on by each one's byte length.
      std::size_t j = i + 1;
      while (j < text.size()) {
        const base::Utf8Step step = base::decode_utf8_at(text, j);
        if (!base::is_decimal(step.cp)) break;
        j += step.length;
      }
      if (j > i + 1) end = j;
    }
    if (end == 0) {
      // Copies the ampersand alone and goes on with the character after it, so & Co keeps its
      // ampersand.
      out += text[i++];
      continue;
    }
    // A space rather than nothing, so that Rossi&PBianchi gives two words and not one.
    out += ' ';
    i = end;
  }
  return base::join(base::split(out), " ");
}

std::optional<std::string> cell_before(std::string_view segment, std::size_t pos) {
  // A position past the end searches back from the end; unclamped, it could give substr an offset
  // beyond the segment, which throws.
  pos = std::min(pos, segment.size());
  // The comparison guards the unsigned subtraction: position 100 searches from 0, position 5000
  // from 904.
  const std::size_t from = pos > kLookBack ? pos - kLookBack : 0;
  const std::string_view ref = residual_lex::last_cell_ref(segment.substr(from, pos - from));
  if (ref.empty()) return std::nullopt;
  return std::string(ref);
}

// Both parts are views into `segment`, which must outlive them.
std::pair<std::string_view, std::string_view> split_tail(std::string_view segment) {
  const residual_lex::Span end = residual_lex::find_sheetdata_end(segment);
  if (!end) return {segment, std::string_view()};
  return {segment.substr(0, end.end), segment.substr(end.end)};
}

void scan_tail(std::string_view tail, SheetScan& out, const replace::LeakMatcher* matcher) {
  const bool matching = holds_originals(matcher);

  residual_lex::each_element(tail, "headerFooter", [&](const residual_lex::Span& block) {
    // The child spans below count from the start of this element, so they have to be read through
    // `element` and not through `tail`.
    const std::string_view element = tail.substr(block.begin, block.end - block.begin);
    std::vector<std::string> texts;
    residual_lex::each_header_footer_child(element, [&](const residual_lex::Span& child) {
      std::string text = header_footer_text(decode_value(child.group(element)));
      // A text made of codes alone, such as a bare page number, comes out empty and is not
      // counted.
      if (!text.empty()) texts.push_back(std::move(text));
    });
    out.header_footer += static_cast<std::int64_t>(texts.size());
    if (matching) out.header_footer_mentions += static_cast<std::int64_t>(matcher->count(texts));
  });

  residual_lex::each_list_validation(tail, [&](const residual_lex::Span& validation) {
    const std::string_view content = validation.group(tail);
    const residual_lex::Span source = residual_lex::find_formula1(content);
    if (!source) return;
    const std::string formula = decode_value(source.group(content));
    // A list taken from a range or a name holds no data of its own.
    if (!formula.starts_with('"')) return;
    ++out.validation_lists;
    if (!matching) return;
    const std::vector<std::string_view> items = base::split(base::strip(formula, "\""), ",");
    // Adds one per validation, however many of its items mention an original.
    if (matcher->count(items) > 0) ++out.validation_mentions;
  });

  residual_lex::each_element(tail, "hyperlinks", [&](const residual_lex::Span& block) {
    const std::string_view element = tail.substr(block.begin, block.end - block.begin);
    out.hyperlinks += static_cast<std::int64_t>(residual_lex::count_hyperlink_tags(element));
    if (!matching) return;
    // Locations, display texts and tooltips by the link rule, as targets are.
    base::Pull<std::string> texts = texts_of(element);
    while (auto text = texts.next()) {
      // Counts texts, not links: a link whose display text and tooltip both match adds two, so
      // this field can exceed `hyperlinks`.
      if (link_mentions(*matcher, *text)) ++out.hyperlink_mentions;
      base::cleanse_capacity(*text);
    }
  });
}

SheetScan scan_worksheet(io::ByteSource& src, const replace::LeakMatcher* matcher,
                         std::string_view sheet_id, std::size_t chunk_size, CancelToken* cancel) {
  const bool matching = holds_originals(matcher);
  SheetScan scan;
  const std::string last = each_chunk(src, chunk_size, [&](std::string_view chunk) {
    if (cancel != nullptr) cancel->check(0);
    scan.formulas += static_cast<std::int64_t>(residual_lex::count_formula_tags(chunk));
    scan.hidden += static_cast<std::int64_t>(residual_lex::count_hidden(chunk));
    each_literal_formula(chunk, [&](LiteralFormula&& f) {
      ++scan.literal_formulas;
      if (!matching) return;
      // The first string with an original decides.
      if (!any_contains(*matcher, f.strings)) return;
      ++scan.literal_mentions;
      // Only the examples are capped. The mention has been counted above, and later formulas are
      // still counted.
      if (scan.literal_cells.size() >= MAX_CELLS) return;
      if (auto ref = cell_before(chunk, f.start))
        scan.literal_cells.emplace_back(std::string(sheet_id), std::move(*ref));
    });
  });
  // The tail is taken from the last chunk alone, so this relies on the chunk reader delivering the
  // end of the sheet data and all that follows it in one piece.
  scan_tail(split_tail(last).second, scan, matcher);
  return scan;
}

void prescan_chunk(std::string_view chunk, SheetPrescan& pre) {
  pre.formulas += static_cast<std::int64_t>(residual_lex::count_formula_tags(chunk));
  pre.hidden += static_cast<std::int64_t>(residual_lex::count_hidden(chunk));
  each_literal_formula(chunk, [&](LiteralFormula&& f) {
    // The matcher is not known yet, so the cell is looked up for every literal formula, where
    // scan_worksheet does it only for those it may keep as examples.
    pre.literals.push_back({std::move(f.strings), cell_before(chunk, f.start)});
  });
}

SheetPrescan prescan_worksheet(io::ByteSource& src, std::size_t chunk_size, CancelToken* cancel) {
  SheetPrescan pre;
  const std::string last = each_chunk(src, chunk_size, [&](std::string_view chunk) {
    if (cancel != nullptr) cancel->check(0);
    prescan_chunk(chunk, pre);
  });
  // Copied because split_tail returns views into `last`, which is gone when this function returns.
  pre.tail = std::string(split_tail(last).second);
  return pre;
}

SheetScan scan_prescanned(const SheetPrescan& pre, const replace::LeakMatcher* matcher,
                          std::string_view sheet_id) {
  SheetScan scan;
  scan.formulas = pre.formulas;
  scan.hidden = pre.hidden;
  // prescan_chunk stores one entry per literal formula, so the size is the count.
  scan.literal_formulas = static_cast<std::int64_t>(pre.literals.size());
  if (holds_originals(matcher)) {
    for (const SheetPrescan::Literal& literal : pre.literals) {
      if (!any_contains(*matcher, literal.strings)) continue;
      ++scan.literal_mentions;
      // Same order, cap and treatment of a missing reference as in scan_worksheet: the mention
      // counts, but no example is added. A change to one has to be made in the other, or the two
      // roads stop giving equal records.
      if (scan.literal_cells.size() < MAX_CELLS && literal.ref)
        scan.literal_cells.emplace_back(std::string(sheet_id), *literal.ref);
    }
  }
  scan_tail(pre.tail, scan, matcher);
  return scan;
}

}  // namespace morva::core::formats::sheets::xlsx
