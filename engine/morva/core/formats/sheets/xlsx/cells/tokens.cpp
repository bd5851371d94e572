// Cell tokens: readers and re-encoders.
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <ostream>
#include <sstream>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

using base::Regex;
using base::RegexFlags;

// The lookahead demands white space, "/" or ">" after the name, so a longer name that only begins
// with "f" does not match.
const Regex& re_formula() {
  static const Regex re = Regex::bytes(pat({"<", kP, "f(?=[\\s/>])"}));
  return re;
}
const Regex& re_value() {
  // DOTALL lets the value text run over line breaks, and the lazy group stops at the first end
  // tag.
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
  // Lazy up to the nearest end tag, so the text between two phonetic runs is not swallowed with
  // them.
  static const Regex re =
      Regex::bytes(pat({"<", kP, "rPh(?=[\\s/>]).*?</", kP, "rPh>"}), RegexFlags::DOTALL);
  return re;
}
const Regex& re_attr_t() {
  static const Regex re = Regex::bytes("\\st=\"([^\"]*)\"");
  return re;
}
const Regex& re_drop_attrs() {
  // The white space before the name is part of the match: it leaves with the attribute, and a
  // longer name that ends in "t" is not hit.
  static const Regex re = Regex::bytes("\\s(?:t|vm)=\"[^\"]*\"");
  return re;
}

// Captured element text as the readers give it: strict UTF-8, unescaped.
std::string element_text(std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_UTF8);
  return xml_unescape(bytes);
}

std::string remove_values(std::string_view body) {
  return re_value().sub(body, [](const base::Match&) { return std::string(); });
}

// A non-ASCII byte here comes from the caller's text rather than from the part, hence INTERNAL and
// not FILE_CORRUPT.
void require_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) raise_error(ErrorCode::INTERNAL, reason::NOT_ASCII);
  }
}

// Needs valid UTF-8. The last character is found by stepping back over continuation bytes: for a
// text ending in C3 A9, A9 is passed over and decoding starts at C3.
bool edge_is_space(std::string_view text) {
  if (text.empty()) return false;
  if (base::is_space(base::decode_utf8_at(text, 0).cp)) return true;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return base::is_space(base::decode_utf8_at(text, last).cp);
}

// The first place of `needle` (not empty) in `hay` from `from` on, scanned
// in place: a cell's attributes are a few dozen bytes, where a library call
// per candidate costs more than the comparisons. The places of the needle's
// first byte are found sixteen bytes at a time, each then compared.
std::size_t find_short(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  const std::size_t n = needle.size();
  // The size is compared first because hay.size() - n would wrap around for a needle longer than
  // the hay.
  if (hay.size() < n || from > hay.size() - n) return std::string_view::npos;
  const std::size_t last = hay.size() - n;
  // Byte 0 has already been compared by the caller, and i must not exceed `last`, or hay[i + k]
  // would read past the end.
  const auto matches_at = [&](std::size_t i) {
    std::size_t k = 1;
    while (k < n && hay[i + k] == needle[k]) ++k;
    return k == n;
  };
  const __m128i first = _mm_set1_epi8(needle[0]);
  std::size_t i = from;
  // A block is loaded only when sixteen whole bytes remain; the loop after this one takes the rest
  // byte by byte.
  for (; i + 16 <= hay.size() && i <= last; i += 16) {
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + i)), first)));
    while (hits != 0) {
      // The lowest set bit is the leftmost candidate: hits of 101000 in binary give i + 3, and
      // clearing that bit leaves i + 5 for the next round.
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits));
      // Candidates come in rising order, so once one lies too near the end for the needle, no
      // later one can fit.
      if (at > last) return std::string_view::npos;
      if (matches_at(at)) return at;
      hits &= hits - 1;
    }
  }
  for (; i <= last; ++i) {
    if (hay[i] == needle[0] && matches_at(i)) return i;
  }
  return std::string_view::npos;
}

// may_hold_formula for a cell's few bytes: "<f" or ":f" in one pass.
bool formula_mark_in(std::string_view body) {
  for (std::size_t i = 1; i < body.size(); ++i) {
    if (body[i] == 'f' && (body[i - 1] == '<' || body[i - 1] == ':')) return true;
  }
  return false;
}

}  // namespace

// The marker must be a space, the name, "=" and a quote, as in ` t="`. With attrs ` r="B2" t="s"`
// the name part `t=` is found at 8, the marker at 7, and the value is the one byte at 11. The
// result is a view into attrs.
std::optional<std::string_view> attr_value(std::string_view attrs, std::string_view marker) {
  // "name=" is in every form of the attribute: most cells lack one of those
  // asked for, and are answered after one look.
  const std::string_view name_eq = marker.substr(1, marker.size() - 2);
  const std::size_t first = find_short(attrs, name_eq);
  if (first == std::string_view::npos) return std::nullopt;
  // The marker starts one byte before its name, and no name occurs before `first`, so nothing
  // earlier needs searching.
  const std::size_t at = find_short(attrs, marker, first == 0 ? 0 : first - 1);
  if (at != std::string_view::npos) {
    const std::size_t from = at + marker.size();
    const std::size_t quote = attrs.find('"', from);
    return attrs.substr(from, (quote == std::string_view::npos ? attrs.size() : quote) - from);
  }
  // \s name="([^"]*)"
  for (std::size_t k = first; k != std::string_view::npos; k = find_short(attrs, name_eq, k + 1)) {
    if (k == 0 || !is_ws(attrs[k - 1])) continue;
    const std::size_t open = k + name_eq.size();
    if (open >= attrs.size() || attrs[open] != '"') continue;
    const std::size_t quote = attrs.find('"', open + 1);
    if (quote == std::string_view::npos) continue;
    return attrs.substr(open + 1, quote - open - 1);
  }
  return std::nullopt;
}

// The answer is kept in type_, so a later change to attrs is not seen while type_ is set. An
// unknown code stores nothing and raises again on the next call.
CellType CellToken::type() const {
  if (type_) return *type_;
  const auto t = attr_value(attrs, " t=\"");
  if (!t) return *(type_ = CellType::NUMBER);
  const auto found = cell_type_from_code(*t);
  if (!found) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CELL_TYPE);
  return *(type_ = *found);
}

// A missing, empty or non-numeric style, such as "-1", counts as style 0 rather than as an error.
std::int64_t CellToken::style() const {
  const auto s = attr_value(attrs, " s=\"");
  if (!s || s->empty()) return 0;
  for (char c : *s) {
    if (!is_digit(c)) return 0;
  }
  return digits_value(*s);
}

// A quick filter: true may also come from another name starting with "f", so a hit still has to be
// confirmed by tokenizing.
bool may_hold_formula(std::string_view bytes) {
  return bytes.find("<f") != std::string_view::npos || bytes.find(":f") != std::string_view::npos;
}

bool CellToken::has_formula() const {
  // The byte test spares most bodies without a formula the pattern search, which alone decides.
  if (!body || !formula_mark_in(*body)) return false;
  return re_formula().found_in(*body);
}

// For `<v>42</v>` the next "<" is at 5, so the text is the two bytes from 3. Text with "&" or
// non-ASCII bytes is refused because it needs unescaping or a UTF-8 check. Nullopt therefore does
// not mean that the cell has no value; raw_value() settles that. The view points into body.
std::optional<std::string_view> CellToken::plain_value() const {
  if (!body) return std::nullopt;
  const std::string_view b = *body;
  if (!b.starts_with("<v>")) return std::nullopt;
  const std::size_t lt = b.find('<', 3);
  if (lt == std::string_view::npos || b.substr(lt, 4) != "</v>") return std::nullopt;
  const std::string_view text = b.substr(3, lt - 3);
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return c == '&' || static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> CellToken::raw_value() const {
  if (!body) return std::nullopt;
  // The plain form is read without the pattern: the same text it would give.
  if (const std::optional<std::string_view> plain = plain_value()) return std::string(*plain);
  const auto m = re_value().search(*body);
  if (!m) return std::nullopt;
  return element_text(m->group(1));
}

std::optional<std::string> CellToken::inline_text() const {
  if (!body) return std::nullopt;
  std::string stripped;
  std::string_view text = *body;
  // Phonetic runs hold text elements of their own, which would otherwise be joined to the cell's
  // text. `stripped` is declared outside the block because `text` goes on pointing into it.
  if (text.find("rPh") != std::string_view::npos) {
    stripped = re_phonetic().sub(text, [](const base::Match&) { return std::string(); });
    text = stripped;
  }
  std::optional<std::string> out;
  re_text().for_each(text, [&](const base::Match& m) {
    // Set at the first text element, so an empty one gives an empty string and none at all gives
    // nullopt. Several runs are joined: "ab" and "cd" give "abcd".
    if (!out) out.emplace();
    *out += element_text(m.group(1));
    return true;
  });
  return out;
}

// The old type goes, since `extra` brings the new one: ` r="B2" s="5" t="s"` with the extra `
// t="d"` gives `<c r="B2" s="5" t="d">`. A trailing "/" is cut too, because content and an end tag
// follow.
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

// Text and attributes are inserted as they are, so text that needs escaping must be escaped
// beforehand, as with_inline_string() does.
std::string CellToken::element(std::string_view name, std::string_view text,
                               std::string_view el_attrs) const {
  std::string out;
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

// No type attribute is written, and type() reads its absence as a number.
std::string CellToken::with_number(std::string_view text) const {
  require_ascii(text);
  return open_tag() + element("v", text) + close_tag();
}

std::string CellToken::with_shared_string(std::int64_t index) const {
  if (index < 0) raise_error(ErrorCode::INTERNAL, reason::BAD_SHARED_STRING_INDEX);
  return open_tag(" t=\"s\"") + element("v", std::to_string(index)) + close_tag();
}

std::string CellToken::with_inline_string(std::string_view text) const {
  // Must come before edge_is_space(), which decodes characters without checking them.
  if (!base::is_valid_utf8(text)) raise_error(ErrorCode::INTERNAL, reason::NOT_UTF8);
  // XML consumers may trim white space at the edges of the text unless told to preserve it.
  const std::string_view space = edge_is_space(text) ? " xml:space=\"preserve\"" : "";
  return open_tag(" t=\"inlineStr\"") +
         element("is", element("t", container::xml_escape(text), space)) + close_tag();
}

std::string CellToken::with_iso_date(std::string_view text) const {
  require_ascii(text);
  return open_tag(" t=\"d\"") + element("v", text) + close_tag();
}

// Unlike the other re-encoders this one changes the token: body keeps new_body whole, and only the
// returned element lacks its value elements and the old type.
std::string CellToken::with_formula_body(std::string new_body) {
  body = std::move(new_body);
  return open_tag() + remove_values(*body) + close_tag();
}

// Nullopt says there is neither a value nor a type to remove, so the caller can leave the cell's
// bytes alone.
std::optional<std::string> CellToken::without_cached_value() const {
  if (!body) return std::nullopt;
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

// One pass, and what a reference yields is not read again: "&amp;lt;" becomes "&lt;", not "<".
std::string xml_unescape(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  // Enough for the whole result, as a reference is never shorter than the character it stands for.
  out.reserve(text.size());
  std::size_t pos = 0;
  for (; amp != std::string_view::npos; amp = text.find('&', pos)) {
    out.append(text.substr(pos, amp - pos));
    pos = amp + 1;
    const std::string_view rest = text.substr(amp + 1);
    std::size_t used = 0;  // bytes after "&" that the reference takes, ";" included
    if (rest.size() >= 2 && rest[0] == '#') {
      const bool hex = rest[1] == 'x';
      std::size_t d = hex ? 2 : 1;
      const std::size_t first = d;
      std::uint64_t cp = 0;
      while (d < rest.size() &&
             (hex ? std::isxdigit(static_cast<unsigned char>(rest[d])) != 0 : is_digit(rest[d]))) {
        const char c = rest[d];
        // Setting bit 0x20 folds letters to lower case: "F" becomes "f", which gives 15.
        const unsigned v = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // The cap keeps a long run of digits from wrapping round to a valid code point; the capped
        // value still fails the range check below.
        cp = std::min<std::uint64_t>(cp * (hex ? 16 : 10) + v, 0x7FFFFFFF);
        ++d;
      }
      if (d > first && d < rest.size() && rest[d] == ';') {
        // Surrogates and numbers above the Unicode range have no UTF-8 form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CHAR_REF);
        base::append_utf8(out, static_cast<char32_t>(cp));
        used = d + 1;
      }
    } else {
      // The names include their ";", so "&lt" without one stays as text.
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
    // Not a reference: only the "&" is written and pos stays just after it, so the bytes that
    // follow are copied as ordinary text.
    if (used == 0) {
      out += '&';
    } else {
      pos += used;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx
