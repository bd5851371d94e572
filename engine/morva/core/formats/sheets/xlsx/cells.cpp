// Worksheet cells on raw bytes: tokens and their re-encoders, the segmenter,
// the cell scanner, the rewrite pass, the cell digest and the extent scan.
#include "morva/core/formats/sheets/xlsx/cells.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using base::Regex;
using base::RegexFlags;

// Rows and references of any length are read; values stop growing here, far
// above MAX_ROW, so that "row + 1" stays defined and such a cell still fails
// its limits.
constexpr std::int64_t kNumberCeiling = std::int64_t{1} << 60;

bool is_ws(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c) || c == '.' || c == '-';
}
// The look-ahead after an element name: white space, "/" or ">".
bool ends_name(char c) {
  return is_ws(c) || c == '/' || c == '>';
}

// Saturates instead of overflowing: once the running value reaches a tenth of kNumberCeiling,
// another digit returns the ceiling at once. Leading zeros are harmless ("007" gives 7) and an
// empty view gives 0, so callers check for at least one digit themselves.
std::int64_t digits_value(std::string_view digits) {
  std::int64_t n = 0;
  for (char c : digits) {
    if (n >= kNumberCeiling / 10) return kNumberCeiling;
    n = n * 10 + (c - '0');
  }
  return std::min(n, kNumberCeiling);
}

// The length of a namespace prefix with its colon starting at `p`, 0 when the
// name at `p` has none.
std::size_t prefix_len(std::string_view s, std::size_t p) {
  // For "x:row" the result is 2, the letter and its colon. For "row>" the name stops at ">" rather
  // than ":", so the result is 0 and the caller reads the name from `p` itself.
  if (p >= s.size() || !is_name_start(s[p])) return 0;
  std::size_t q = p + 1;
  while (q < s.size() && is_name_char(s[q])) ++q;
  return q < s.size() && s[q] == ':' ? q + 1 - p : 0;
}

// \sr="([0-9]+)": the first row reference of a row tag's attributes.
std::optional<std::int64_t> find_row_r(std::string_view attrs) {
  for (std::size_t k = attrs.find("r=\""); k != std::string_view::npos;
       k = attrs.find("r=\"", k + 1)) {
    // The byte before must be white space, else the tail of a longer name such as "xr" would pass
    // for "r". Testing k == 0 first also keeps attrs[k - 1] in range.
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
std::optional<std::pair<std::string_view, std::int64_t>> ref_at(std::string_view s, std::size_t i) {
  // "BC12" followed by a quote gives {"BC", 12}. Four letters, no letters, no digits or any other
  // byte before the quote give nullopt. The letters are a view into `s` and live only as long as
  // it does.
  std::size_t j = i;
  while (j < s.size() && is_upper(s[j])) ++j;
  if (j == i || j - i > 3) return std::nullopt;
  std::size_t e = j;
  while (e < s.size() && is_digit(s[e])) ++e;
  if (e == j || e >= s.size() || s[e] != '"') return std::nullopt;
  return std::pair{s.substr(i, j - i), digits_value(s.substr(j, e - j))};
}

// The cell reference of a cell's attributes: the quick form after the first
// " r=\"", else the first \sr="([A-Z]{1,3})([0-9]+)".
std::optional<std::pair<std::int64_t, std::int64_t>> cell_ref(std::string_view attrs) {
  // The pair is (row, column), the reverse of what ref_at returns. When the quick form finds no
  // letters-and-digits reference, the loop below starts again from the front and also accepts a
  // tab or line break before the "r".
  const std::size_t quick = attrs.find(" r=\"");
  if (quick != std::string_view::npos) {
    if (auto ref = ref_at(attrs, quick + 4)) return std::pair{ref->second, col_of(ref->first)};
  }
  for (std::size_t k = attrs.find("r=\""); k != std::string_view::npos;
       k = attrs.find("r=\"", k + 1)) {
    if (k == 0 || !is_ws(attrs[k - 1])) continue;
    if (auto ref = ref_at(attrs, k + 3)) return std::pair{ref->second, col_of(ref->first)};
  }
  return std::nullopt;
}

[[noreturn]] void corrupt(const char* reason, const char* part) {
  throw MorvaError(ErrorCode::FILE_CORRUPT, {{"reason", reason}, {"part", part}});
}

// The group does not capture, so group 1 of the patterns built from it is left for the element
// text or the row attributes.
constexpr const char* kP = "(?:[A-Za-z_][\\w.\\-]*:)?";

std::string pat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto piece : pieces) out += piece;
  return out;
}

// The look-ahead stops longer element names that merely begin with "f" from counting as formulas.
// Like the other patterns here it is built on the first call and shared afterwards.
const Regex& re_formula() {
  static const Regex re = Regex::bytes(pat({"<", kP, "f(?=[\\s/>])"}));
  return re;
}
const Regex& re_value() {
  static const Regex re =
      Regex::bytes(pat({"<", kP, "v(?:\\s[^>]*)?(?:/>|>(.*?)</", kP, "v>)"}), RegexFlags::DOTALL);
  return re;
}
const Regex& re_text() {
  static const Regex re =
      Regex::bytes(pat({"<", kP, "t(?:\\s[^>]*)?(?:/>|>(.*?)</", kP, "t>)"}), RegexFlags::DOTALL);
  return re;
}
const Regex& re_phonetic() {
  static const Regex re =
      Regex::bytes(pat({"<", kP, "rPh(?=[\\s/>]).*?</", kP, "rPh>"}), RegexFlags::DOTALL);
  return re;
}
const Regex& re_attr_t() {
  static const Regex re = Regex::bytes("\\st=\"([^\"]*)\"");
  return re;
}
// The white space before the attribute goes with it, so removing "t" from r="A1" t="s" s="3"
// leaves single spaces between the rest. It also keeps names that only end in "t" from matching.
const Regex& re_drop_attrs() {
  static const Regex re = Regex::bytes("\\s(?:t|vm)=\"[^\"]*\"");
  return re;
}
const Regex& re_row_tag() {
  static const Regex re = Regex::bytes(pat({"<", kP, "row(?=[\\s/>])([^>]*)>"}));
  return re;
}
const Regex& re_row_end() {
  static const Regex re = Regex::bytes(pat({"</", kP, "row>"}));
  return re;
}
// The byte class after "c" excludes names such as "cols" or "col", which can come before the sheet
// data in the first segment.
const Regex& re_cell_prefix() {
  static const Regex re = Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?c[\\s>/]");
  return re;
}

// Captured element text as the readers give it: strict UTF-8, unescaped.
std::string element_text(std::string_view bytes) {
  // Checking the raw bytes first is enough: references are plain ASCII, and xml_unescape refuses
  // surrogates and values beyond Unicode before it appends anything.
  if (!base::is_valid_utf8(bytes)) corrupt("bad_utf8", "worksheet");
  return xml_unescape(bytes);
}

std::string remove_values(std::string_view body) {
  return re_value().sub(body, [](const base::Match&) { return std::string(); });
}

void require_ascii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative, and without the cast this comparison
    // would never be true.
    if (static_cast<unsigned char>(c) >= 0x80) throw std::invalid_argument("text is not ASCII");
  }
}

// Expects valid UTF-8, which with_inline_string checks beforehand. For the last character it steps
// back over continuation bytes (10xxxxxx) to the lead byte: a text ending in E3 80 80 is decoded
// from E3, not from its final byte.
bool edge_is_space(std::string_view text) {
  if (text.empty()) return false;
  if (base::is_space(base::decode_utf8_at(text, 0).cp)) return true;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return base::is_space(base::decode_utf8_at(text, last).cp);
}

}  // namespace

// ---- tokens ----------------------------------------------------------------

std::optional<std::string_view> attr_value(std::string_view attrs, std::string_view marker) {
  const std::size_t at = attrs.find(marker);
  if (at != std::string_view::npos) {
    const std::size_t from = at + marker.size();
    const std::size_t quote = attrs.find('"', from);
    // With no closing quote the value is everything up to the end of the attributes.
    return attrs.substr(from, (quote == std::string_view::npos ? attrs.size() : quote) - from);
  }
  // Cuts the name out of the marker: the marker for "t" is 4 bytes long, so 4 - 3 = 1 byte is
  // taken after the leading space.
  const std::string_view name = marker.substr(1, marker.size() - 3);
  std::string name_eq(name);
  name_eq += '=';
  if (attrs.find(name_eq) == std::string_view::npos) return std::nullopt;
  // \s name="([^"]*)"
  for (std::size_t k = attrs.find(name_eq); k != std::string_view::npos;
       k = attrs.find(name_eq, k + 1)) {
    if (k == 0 || !is_ws(attrs[k - 1])) continue;
    const std::size_t open = k + name_eq.size();
    if (open >= attrs.size() || attrs[open] != '"') continue;
    const std::size_t quote = attrs.find('"', open + 1);
    if (quote == std::string_view::npos) continue;
    return attrs.substr(open + 1, quote - open - 1);
  }
  return std::nullopt;
}

// A cell without "t" is a number. The result is kept in type_, so later calls answer for the
// attributes as they were at the first successful call. A bad code throws before anything is
// stored, and throws again on the next call.
CellType CellToken::type() const {
  if (type_) return *type_;
  const auto t = attr_value(attrs, " t=\"");
  if (!t) return *(type_ = CellType::NUMBER);
  const auto found = cell_type_from_code(*t);
  if (!found) corrupt("bad_cell_type", "worksheet");
  return *(type_ = *found);
}

// A value such as "-1" or "3 " holds a non-digit and gives 0 rather than an error. A very long run
// of digits stops at kNumberCeiling.
std::int64_t CellToken::style() const {
  const auto s = attr_value(attrs, " s=\"");
  if (!s || s->empty()) return 0;
  for (char c : *s) {
    if (!is_digit(c)) return 0;
  }
  return digits_value(*s);
}

bool CellToken::has_formula() const {
  if (!body) return false;
  // A formula start tag contains "<f" without a prefix or ":f" with one, so a body with neither is
  // ruled out without running the pattern. Ordinary text can hold ":f" as well, so a hit still
  // needs the pattern below.
  if (body->find("<f") == std::string::npos && body->find(":f") == std::string::npos) return false;
  return re_formula().found_in(*body);
}

std::optional<std::string> CellToken::raw_value() const {
  if (!body) return std::nullopt;
  const auto m = re_value().search(*body);
  if (!m) return std::nullopt;
  return element_text(m->group(1));
}

std::optional<std::string> CellToken::inline_text() const {
  if (!body) return std::nullopt;
  // Owns the bytes that `text` points to after phonetic runs are removed, so it has to live until
  // the loop below is done.
  std::string stripped;
  std::string_view text = *body;
  // Phonetic runs hold text elements of their own, which the loop below would otherwise join into
  // the visible text. The plain search spares most cells the substitution.
  if (text.find("rPh") != std::string_view::npos) {
    stripped = re_phonetic().sub(text, [](const base::Match&) { return std::string(); });
    text = stripped;
  }
  std::optional<std::string> out;
  re_text().for_each(text, [&](const base::Match& m) {
    // Set on the first text element, even an empty one, so a cell with an empty text gives an
    // empty string and a cell with no text element gives nullopt.
    if (!out) out.emplace();
    *out += element_text(m.group(1));
    return true;
  });
  return out;
}

// A trailing "/" is stripped because close_tag() always follows, and a self-closing start tag
// would then leave an end tag without a partner. `extra` is appended as it is and has to bring its
// own leading space.
std::string CellToken::open_tag(std::string_view extra) const {
  std::string kept = re_drop_attrs().sub(attrs, [](const base::Match&) { return std::string(); });
  while (!kept.empty() && kept.back() == '/') kept.pop_back();
  while (!kept.empty() && is_ws(kept.back())) kept.pop_back();
  std::string out;
  out.reserve(prefix.size() + kept.size() + extra.size() + 3);
  out += '<';
  out += prefix;
  out += 'c';
  out += kept;
  out += extra;
  out += '>';
  return out;
}

std::string CellToken::close_tag() const {
  return "</" + prefix + "c>";
}

// `text` and `el_attrs` go in verbatim. This lets with_inline_string nest one element in another,
// and it leaves any escaping to the caller.
std::string CellToken::element(std::string_view name, std::string_view text,
                               std::string_view el_attrs) const {
  std::string out;
  // The 5 covers the punctuation: "<" and ">" of the start tag, "</" and ">" of the end tag.
  out.reserve(2 * (prefix.size() + name.size()) + el_attrs.size() + text.size() + 5);
  out += '<';
  out += prefix;
  out += name;
  out += el_attrs;
  out += '>';
  out += text;
  out += "</";
  out += prefix;
  out += name;
  out += '>';
  return out;
}

// The old body is not carried over, so a formula in the cell is dropped along with its value; the
// shared string, inline string and date forms do the same. The text is written unescaped.
std::string CellToken::with_number(std::string_view text) const {
  require_ascii(text);
  return open_tag() + element("v", text) + close_tag();
}

std::string CellToken::with_shared_string(std::int64_t index) const {
  if (index < 0) throw std::invalid_argument("negative shared string index");
  return open_tag(" t=\"s\"") + element("v", std::to_string(index)) + close_tag();
}

std::string CellToken::with_inline_string(std::string_view text) const {
  if (!base::is_valid_utf8(text)) throw std::invalid_argument("text is not UTF-8");
  // Tells XML consumers to keep white space at the edges of the text, which they may otherwise
  // trim. The test looks at the unescaped text, since xml_escape leaves spaces alone.
  const std::string_view space = edge_is_space(text) ? " xml:space=\"preserve\"" : "";
  return open_tag(" t=\"inlineStr\"") + element("is", element("t", xml_escape(text), space)) +
         close_tag();
}

std::string CellToken::with_iso_date(std::string_view text) const {
  require_ascii(text);
  return open_tag(" t=\"d\"") + element("v", text) + close_tag();
}

// Unlike the other re-encoders this changes the token: has_formula() and raw_value() afterwards
// read the new body, value elements included, while the returned element has none.
std::string CellToken::with_formula_body(std::string new_body) {
  body = std::move(new_body);
  return open_tag() + remove_values(*body) + close_tag();
}

std::optional<std::string> CellToken::without_cached_value() const {
  if (!body) return std::nullopt;
  // A lone "vm" attribute does not make the cell worth rewriting, though open_tag() removes it
  // when a value or "t" does. The nullopt fits OnCell, where it means that the cell is kept.
  if (!re_value().found_in(*body) && !re_attr_t().found_in(attrs)) return std::nullopt;
  return open_tag() + remove_values(*body) + close_tag();
}

std::ostream& operator<<(std::ostream& os, const CellToken& token) {
  return os << "CellToken(row=" << token.row << ", col=" << token.col << ")";
}

std::string to_string(const CellToken& token) {
  std::ostringstream os;
  os << token;
  return os.str();
}

// Each input byte is looked at once, so the "&" of an inserted entity is not escaped again. Quotes
// stay as they are, which suits element text but not attribute values.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Decoded output is never read again, so "&amp;lt;" becomes "&lt;" and not "<". Trace of
// "a&#x41;b": "&" is at 1, the digits give 4 * 16 + 1 = 65, `used` is 5, and copying resumes at 2
// + 5 = 7, the "b".
std::string xml_unescape(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (; amp != std::string_view::npos; amp = text.find('&', pos)) {
    out.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    const std::string_view rest = text.substr(amp + 1);
    std::size_t used = 0;  // bytes after "&" that the reference takes, ";" included
    if (rest.size() >= 2 && rest[0] == '#') {
      // Only a lower-case "x" introduces hex digits; "&#X41;" finds no decimal digit and stays as
      // written.
      const bool hex = rest[1] == 'x';
      std::size_t d = hex ? 2 : 1;
      const std::size_t first = d;
      std::uint64_t cp = 0;
      while (d < rest.size() &&
             (hex ? std::isxdigit(static_cast<unsigned char>(rest[d])) != 0 : is_digit(rest[d]))) {
        const char c = rest[d];
        // Setting bit 0x20 folds upper-case hex digits to lower case, so "F" and "f" both give 15.
        const unsigned v = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // The cap keeps a long run of digits from wrapping round to a valid code point. It lies
        // above 0x10FFFF, so a capped value is still refused below.
        cp = std::min<std::uint64_t>(cp * (hex ? 16 : 10) + v, 0x7FFFFFFF);
        ++d;
      }
      if (d > first && d < rest.size() && rest[d] == ';') {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) corrupt("bad_char_ref", "xml");
        base::append_utf8(out, static_cast<char32_t>(cp));
        used = d + 1;
      }
    } else {
      static constexpr std::pair<std::string_view, char> kNamed[] = {
          {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
      for (const auto& [name, ch] : kNamed) {
        if (rest.substr(0, name.size()) == name) {
          out += ch;
          used = name.size();
          break;
        }
      }
    }
    // Nothing was recognised, so only the "&" itself is copied and the search goes on right after
    // it; "&&lt;" therefore gives "&<".
    if (used == 0) {
      out += '&';
    } else {
      pos += used;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// ---- tokenizer -------------------------------------------------------------

const Regex& sheetdata_start() {
  static const Regex re = Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?sheetData(?=[\\s/>])");
  return re;
}

const Regex& sst_start() {
  static const Regex re = Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?sst(?=[\\s/>])");
  return re;
}

const Regex& sheetdata_end() {
  // The second alternative covers a sheet without rows, written as one empty tag. Without it
  // scan_sheet would find no end of the sheet data there and would not call its tail function.
  static const Regex re =
      Regex::bytes("</([A-Za-z_][\\w.\\-]*:)?sheetData>|<([A-Za-z_][\\w.\\-]*:)?sheetData\\s*/>");
  return re;
}

std::int64_t col_of(std::string_view letters) {
  return col_to_index(letters);
}

std::vector<std::size_t> find_all(std::string_view data, std::string_view needle) {
  std::vector<std::size_t> out;
  // An empty needle would match at the same offset for ever, because the step below is the
  // needle's length.
  if (needle.empty()) return out;
  for (std::size_t i = data.find(needle); i != std::string_view::npos;
       i = data.find(needle, i + needle.size())) {
    out.push_back(i);
  }
  return out;
}

// Both no-match marks start at the segment's end, where nothing can follow, and move only towards
// the front. They hold for this segment alone, so each segment needs its own scanner, while the
// cursor carries on.
CellScanner::CellScanner(std::string_view segment, Cursor& cur, CancelToken* cancel)
    : seg_(segment),
      cur_(cur),
      cancel_(cancel),
      no_gt_from_(segment.size()),
      no_end_from_(segment.size()) {}

// Each "<" is tried as a row tag and then as a cell. Row tags only move the position and the loop
// goes on; the first complete cell is returned, and the next call resumes at its end.
std::optional<CellItem> CellScanner::next() {
  const std::string_view s = seg_;
  const std::size_t n = s.size();
  // Works on copies, so that a range error or a cancellation leaves the cursor at the last cell
  // handed out.
  std::int64_t row = cur_.row;
  std::int64_t col = cur_.col;
  // The row and column move with row tags even when no cell follows; they
  // reach the cursor with the next cell or at the end.
  const auto store = [&] {
    cur_.row = row;
    cur_.col = col;
  };
  // The first ">" at or after `from`, remembering a miss so that a segment
  // full of unclosed tags stays linear.
  const auto find_gt = [&](std::size_t from) -> std::size_t {
    if (from >= no_gt_from_) return std::string_view::npos;
    const std::size_t gt = s.find('>', from);
    if (gt == std::string_view::npos) no_gt_from_ = from;
    return gt;
  };
  // The first "</" P "c>" at or after `from`: (start, end) or npos. A cell
  // never runs past the end of its row: in a damaged part an unclosed cell
  // would otherwise swallow the next rows when they share a segment and not
  // when they do not, and the cells found would depend on the chunk size.
  const auto find_cell_end = [&](std::size_t from) -> std::pair<std::size_t, std::size_t> {
    constexpr auto npos = std::string_view::npos;
    if (from >= no_end_from_) return {npos, npos};
    for (std::size_t k = s.find("</", from); k != npos; k = s.find("</", k + 1)) {
      const std::size_t name = k + 2 + prefix_len(s, k + 2);
      if (name + 1 < n && s[name] == 'c' && s[name + 1] == '>') return {k, name + 2};
      // This miss is not recorded in no_end_from_, because later rows may still hold cell end
      // tags.
      if (name + 3 < n && s.compare(name, 3, "row") == 0 && s[name + 3] == '>') return {npos, npos};
    }
    no_end_from_ = from;
    return {npos, npos};
  };

  // Whether a row end "</" P "row>" starts inside [from, to): a damaged cell
  // tag that runs over its row end is not a cell, whatever the chunk size.
  const auto ends_a_row_within = [&](std::size_t from, std::size_t to) {
    // On a miss find returns npos, the largest value, so `k < to` ends the loop as well.
    for (std::size_t k = s.find("</", from); k < to; k = s.find("</", k + 1)) {
      const std::size_t name = k + 2 + prefix_len(s, k + 2);
      if (name + 3 < n && s.compare(name, 3, "row") == 0 && s[name + 3] == '>') return true;
    }
    return false;
  };

  while (pos_ < n) {
    const std::size_t lt = s.find('<', pos_);
    if (lt == std::string_view::npos) break;
    // Moves past this "<" before anything is checked, so each `continue` below drops just this
    // candidate and retries from the next byte, and the loop always advances.
    pos_ = lt + 1;
    const std::size_t name = lt + 1 + prefix_len(s, lt + 1);
    if (name + 3 < n && s.compare(name, 3, "row") == 0 && ends_name(s[name + 3])) {
      const std::size_t gt = find_gt(name + 3);
      if (gt == std::string_view::npos) continue;
      const auto r = find_row_r(s.substr(name + 3, gt - name - 3));
      // A row tag without a usable "r" counts as the row after the current one: after row 4 it is
      // row 5.
      row = r ? *r : std::min(row + 1, kNumberCeiling);
      col = 0;
      pos_ = gt + 1;
      continue;
    }
    if (!(name + 1 < n && s[name] == 'c' && ends_name(s[name + 1]))) continue;
    const std::size_t q = name + 1;
    const std::size_t gt = find_gt(q);
    if (gt == std::string_view::npos || ends_a_row_within(q, gt)) continue;
    std::size_t attrs_end;
    std::size_t end;
    std::optional<std::string> body;
    // For an empty "c" tag with no attributes `q` is already at the "/", and the attributes come
    // out empty. `gt > q` keeps the look back from reaching the name.
    if (gt > q && s[gt - 1] == '/') {
      attrs_end = gt - 1;
      end = gt + 1;
    } else {
      const auto [close_start, close_end] = find_cell_end(gt + 1);
      if (close_start == std::string_view::npos) continue;
      attrs_end = gt;
      end = close_end;
      // A start and end tag with nothing between them give an empty body, which differs from the
      // nullopt of a self-closing cell.
      body.emplace(s.substr(gt + 1, close_start - gt - 1));
    }
    const std::string_view attrs = s.substr(q, attrs_end - q);
    // A reference overrides the position taken from the row tag and from counting. Without one the
    // cell lies right of the last: after B2 comes row 2, column 3.
    if (const auto ref = cell_ref(attrs)) {
      row = ref->first;
      col = ref->second;
    } else {
      col = std::min(col + 1, kNumberCeiling);
    }
    // Row 0 is reached when a cell without a reference comes before any row tag, or when the
    // reference itself says row 0.
    if (row > MAX_ROW || col > MAX_COL || row < 1) corrupt("cell_out_of_range", "sheet");
    const std::int64_t count = cur_.count + 1;
    // The count comes from the cursor, so checks stay evenly spaced across segments. The check
    // runs before store(), so a cancelled cell is not counted.
    if (cancel_ && count % CHECK_EVERY == 0) cancel_->check();
    store();
    cur_.count = count;
    pos_ = end;
    return CellItem{CellToken(row, col, std::string(s.substr(lt + 1, name - lt - 1)),
                              std::string(attrs), std::move(body)),
                    lt, end};
  }
  // Further calls find nothing left and return nullopt again without moving the cursor.
  pos_ = n;
  store();
  return std::nullopt;
}

base::Pull<CellItem> cells(std::string_view segment, Cursor& cur, CancelToken* cancel) {
  return base::Pull<CellItem>(
      [scanner = CellScanner(segment, cur, cancel)]() mutable { return scanner.next(); });
}

SegmentReader::SegmentReader(io::ByteSource& src, const Regex& start, std::string_view close,
                             std::size_t chunk_size, std::size_t max_pending)
    : src_(src),
      start_(start),
      close_(close),
      size_(chunk_size == 0 ? CHUNK : chunk_size),
      max_pending_(max_pending) {}

// Reads until the bytes held contain a close tag, returns everything up to the last one and keeps
// the rest for the next call. At the end of the source the remainder goes out as a final segment,
// even when empty, so an empty source still gives one segment.
std::optional<std::string> SegmentReader::next() {
  if (finished_) return std::nullopt;
  for (;;) {
    std::string chunk = src_.read(size_);
    const bool end = chunk.empty();
    // Bytes held before this read hold no marker, so only an occurrence that
    // reaches into the new bytes can be the last one.
    std::size_t fresh_from = held_.size();
    held_ += chunk;
    // Releases the chunk's buffer, so that it is not held next to held_ during the searches and
    // the copy below.
    chunk = std::string();
    if (!marker_) {
      const auto m = start_.search(held_, start_from_);
      if (!m && !end) {
        if (held_.size() > max_pending_) corrupt("no_data", "xml");
        // A match cannot hold a "<" after its first byte, so one that is
        // still incomplete begins at the last "<".
        const std::size_t lt = held_.rfind('<');
        start_from_ = lt == std::string::npos ? held_.size() : lt;
        continue;
      }
      const std::string_view prefix = m && m->matched(1) ? m->group(1) : std::string_view();
      marker_ = "</" + std::string(prefix) + close_;
      // Earlier reads were searched for the start pattern only, so the close tag may lie anywhere
      // in held_.
      fresh_from = 0;
    }
    if (end) {
      finished_ = true;
      return std::move(held_);
    }
    // Backs up by one byte less than the marker, to catch a tag split between two reads. With 100
    // bytes held and a 6-byte marker the search starts at 95, where 5 old bytes and 1 new one
    // could complete it.
    const std::size_t lo = fresh_from >= marker_->size() ? fresh_from - marker_->size() + 1 : 0;
    const std::size_t at = std::string_view(held_).substr(lo).rfind(*marker_);
    if (at == std::string_view::npos) {
      if (held_.size() > max_pending_) corrupt("element_too_large", "xml");
      continue;
    }
    const std::size_t cut = lo + at + marker_->size();
    // The segment takes over the large buffer and only the short rest is copied. As the cut
    // follows the last marker, held_ again contains none, which the next search relies on.
    std::string segment = std::move(held_);
    held_ = segment.substr(cut);
    segment.resize(cut);
    return segment;
  }
}

base::Pull<std::string> segments(io::ByteSource& src, const Regex& start, std::string_view close,
                                 std::size_t chunk_size) {
  return base::Pull<std::string>(
      [reader = SegmentReader(src, start, close, chunk_size)]() mutable { return reader.next(); });
}

// Numbers rows as CellScanner::next does for row tags: from row 7, a tag with r="9" and two
// without end at 11.
std::int64_t advance_rows(std::string_view segment, std::int64_t row) {
  re_row_tag().for_each(segment, [&](const base::Match& m) {
    const auto r = find_row_r(m.group(1));
    row = r ? *r : std::min(row + 1, kNumberCeiling);
    return true;
  });
  return row;
}

namespace {

// The state of one whole-sheet token sequence; not movable (the scanner
// points into the segment and the cursor).
struct TokenStream {
  TokenStream(io::ByteSource& src, CancelToken* cancel, const ScanOptions& options)
      : ahead(src, options.chunk_size == 0 ? CHUNK : options.chunk_size, options.overlap),
        reader(ahead, sheetdata_start(), "row>", options.chunk_size),
        cancel(cancel) {}

  std::optional<CellToken> next() {
    for (;;) {
      if (scanner) {
        if (auto item = scanner->next()) return std::move(item->token);
        // The scanner views `segment`, so it is dropped before the assignment below replaces those
        // bytes. The cursor stays, and rows without numbers go on counting across segments.
        scanner.reset();
      }
      auto next_segment = reader.next();
      if (!next_segment) return std::nullopt;
      segment = std::move(*next_segment);
      scanner.emplace(segment, cursor, cancel);
    }
  }

  // The order of members matters: `reader` refers to `ahead`, and `scanner` to `segment` and
  // `cursor`. Each is declared after what it uses and so destroyed before it.
  io::ReadAhead ahead;
  SegmentReader reader;
  CancelToken* cancel;
  Cursor cursor;
  std::string segment;
  std::optional<CellScanner> scanner;
};

}  // namespace

base::Pull<CellToken> iter_cell_tokens(io::ByteSource& src, CancelToken* cancel,
                                       ScanOptions options) {
  // Shared by both callables below, since the stream cannot be moved: one pulls tokens, the other
  // closes the read-ahead.
  auto stream = std::make_shared<TokenStream>(src, cancel, options);
  return base::Pull<CellToken>([stream] { return stream->next(); },
                               [stream] { stream->ahead.close(); });
}

// ---- rewrite pass ----------------------------------------------------------

std::int64_t scan_sheet(io::ByteSource& src, const OnCell& on_cell, io::ByteSink& out,
                        CancelToken* cancel, const OnTail& tail, ScanOptions options) {
  const std::size_t size = options.chunk_size == 0 ? CHUNK : options.chunk_size;
  Cursor cursor;
  try {
    io::ReadAhead ahead(src, size, options.overlap);
    io::WriteBehind behind(out, options.overlap);
    SegmentReader reader(ahead, sheetdata_start(), "row>", size);
    // Holds back one finished segment. Whether a segment is the last shows only when the reader
    // returns nothing more, and `tail` may change only the last one.
    std::optional<std::string> pending;
    while (auto segment = reader.next()) {
      std::string copy;
      std::size_t pos = 0;
      bool replaced = false;
      CellScanner scanner(*segment, cursor, cancel);
      while (auto item = scanner.next()) {
        auto fresh = on_cell(item->token);
        if (!fresh) continue;
        // The bytes since the last replaced cell go as one piece.
        copy.append(*segment, pos, item->start - pos);
        copy += *fresh;
        // With a replaced cell at 40 to 70, bytes 0 to 39 and the new element have been copied,
        // and the next piece starts at 70.
        pos = item->end;
        replaced = true;
      }
      if (replaced) {
        copy.append(*segment, pos, std::string::npos);
      } else {
        // Nothing was replaced, so the segment is passed on without a copy. The scanner still
        // views it, but is not used again.
        copy = std::move(*segment);
      }
      if (pending) behind.write(std::move(*pending));
      pending = std::move(copy);
    }
    if (tail && pending) {
      if (const auto m = sheetdata_end().search(*pending)) {
        const std::size_t cut = m->end();
        // The tail function gets a view into *pending, so its result has to be complete before the
        // resize and append change that string.
        std::string rest = tail(std::string_view(*pending).substr(cut));
        pending->resize(cut);
        *pending += rest;
      }
    }
    if (pending) behind.write(std::move(*pending));
    // Closing inside the try block lets a failure reported here also lead to out.abandon().
    behind.close();
  } catch (...) {
    // The writer thread has ended (scope left); what it wrote is incomplete.
    try {
      out.abandon();
    } catch (...) {
      // The pass's own failure is the one to report.
    }
    throw;
  }
  return cursor.count;
}

// ---- cell digest -----------------------------------------------------------

void CellDigest::add(const CellToken& token) {
  // sodium_init returns 0 on success, 1 when already initialised and -1 on failure. The static
  // runs it once per process.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium failed to initialise");
  crypto_generichash_state state;
  unsigned char hash[16];
  static constexpr unsigned char kZero = 0;
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.attrs.data()),
                            token.attrs.size());
  // The zero byte separates the two parts: without it attributes "ab" with body "c" would hash
  // like "a" with "bc". A missing body and an empty one give the same hash, and the prefix is not
  // part of it.
  crypto_generichash_update(&state, &kZero, 1);
  if (token.body) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.body->data()),
                              token.body->size());
  }
  crypto_generichash_final(&state, hash, sizeof hash);
  Total value = 0;
  for (unsigned char b : hash) value = (value << 8) | b;
  // Unsigned addition wraps modulo 2^128 and does not depend on order. Two equal cells add up,
  // whereas with exclusive or they would cancel out.
  total_ += value;
}

std::string CellDigest::digest() const {
  std::string out(16, '\0');
  Total t = total_;
  // Fills from the last byte backwards: a total of 258 gives 1 at index 14 and 2 at index 15.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<unsigned char>(t & 0xFF));
    t >>= 8;
  }
  return out;
}

CellDigest::Total CellDigest::total_from_bytes(std::string_view bytes) {
  if (bytes.size() != 16) throw std::invalid_argument("a digest is 16 bytes");
  Total t = 0;
  // Without the cast a byte from 0x80 up could be sign-extended and set all the higher bits of the
  // total.
  for (char c : bytes) t = (t << 8) | static_cast<unsigned char>(c);
  return t;
}

// ---- extent scan -----------------------------------------------------------

std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size) {
  // The last row number reached, carried from segment to segment so that row tags without "r" go
  // on counting.
  std::int64_t row = 0;
  std::int64_t last_row = 0;
  std::int64_t widest = 0;
  std::string open_c;
  SegmentReader reader(src, sheetdata_start(), "row>", chunk_size);
  while (auto next_segment = reader.next()) {
    const std::string_view seg = *next_segment;
    // True when the unprefixed row end tag occurs, or when no prefixed one does. The segment can
    // then be searched with plain strings instead of patterns.
    const bool plain =
        seg.find("</row>") != std::string_view::npos || seg.find(":row>") == std::string_view::npos;
    if (open_c.empty()) {
      if (const auto m = re_cell_prefix().search(seg)) {
        open_c = "<" + std::string(m->matched(1) ? m->group(1) : std::string_view()) + "c";
      }
    }
    std::vector<std::size_t> ends;
    if (plain) {
      ends = find_all(seg, "</row>");
    } else {
      re_row_end().for_each(seg, [&](const base::Match& m) {
        ends.push_back(m.start());
        return true;
      });
    }

    std::int64_t tag_row = row;
    bool short_way = false;
    if (plain) {
      const std::size_t last = seg.rfind("<row");
      // Row numbers in "r" are absolute, so when the last row tag has one, the tags before it need
      // not be read. Equal numbers of row starts and row ends are required first; otherwise the
      // pattern pass below counts tag by tag.
      if (last != std::string_view::npos && find_all(seg, "<row").size() == ends.size() &&
          seg.substr(last, 64).find(" r=\"") != std::string_view::npos) {
        short_way = true;
        const std::size_t gt = seg.find('>', last);
        const std::string_view tag =
            seg.substr(last, gt == std::string_view::npos ? std::string_view::npos : gt - last + 1);
        if (const auto r = find_row_r(tag)) tag_row = *r;
      }
    }
    if (!short_way) {
      re_row_tag().for_each(seg, [&](const base::Match& m) {
        const auto r = find_row_r(m.group(1));
        tag_row = r ? *r : std::min(tag_row + 1, kNumberCeiling);
        return true;
      });
    }

    bool has_cells = false;
    std::size_t span_start = 0;
    // Each span runs from one row end to the next and so covers one row. Its last reference, or
    // else its number of cells, gives the row's width.
    for (const std::size_t span_end : ends) {
      const std::string_view span =
          seg.substr(span_start, span_end > span_start ? span_end - span_start : 0);
      std::int64_t span_col = 0;
      const std::size_t marker = span.rfind(" r=\"");
      std::optional<std::pair<std::string_view, std::int64_t>> ref;
      // In a row without cell references the last "r" is the row tag's own. It starts with a
      // digit, so ref_at rejects it and the cells are counted instead.
      if (marker != std::string_view::npos) ref = ref_at(seg, span_start + marker + 4);
      if (ref) {
        span_col = col_of(ref->first);
        has_cells = true;
      } else if (!open_c.empty()) {
        // Cells without references fill columns from 1 upwards, so their number is the column of
        // the last one.
        span_col = static_cast<std::int64_t>(find_all(span, open_c).size());
        if (span_col > 0) has_cells = true;
      }
      widest = std::max(widest, span_col);
      // 6 is the length of the unprefixed row end tag. After a prefixed one the next span begins
      // inside that tag, whose remaining bytes hold neither a cell start nor a reference.
      span_start = span_end + 6;
    }
    row = tag_row;
    if (has_cells) last_row = row;
  }
  return {last_row, widest};
}

}  // namespace morva::core::formats::sheets::xlsx
