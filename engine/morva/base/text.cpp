/*
 * Gives Python-like string operations on UTF-8 text held in byte strings. Non-ASCII text is read
 * through decode_utf8_at, which turns ill-formed bytes into replacement characters and moves on by
 * at least one byte, so the loops built on it end. Character classes answer ASCII directly and ask
 * ICU or a fixed list for the rest; case mapping and normalization convert to ICU's UTF-16 strings
 * and back, with a shortcut for pure ASCII. Splitting and stripping return views into the caller's
 * text, which must outlive them.
 */
#include "morva/base/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace morva::base {

namespace {

// True for empty text. Callers use it to skip ICU, where case mapping is plain byte arithmetic and
// normalization changes nothing.
bool is_ascii_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Walks the code points of a text, keeping the byte offset of each.
class CpCursor {
 public:
  explicit CpCursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  std::size_t pos() const { return pos_; }
  // Decodes without moving, so a loop can test a code point and leave it for the next step. Like
  // next, it needs done() to be false, otherwise decode_utf8_at throws.
  Utf8Step peek() const { return decode_utf8_at(text_, pos_); }
  char32_t next() {
    Utf8Step step = decode_utf8_at(text_, pos_);
    pos_ += step.length;
    return step.cp;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// ICU replaces ill-formed UTF-8 with U+FFFD during this conversion, so the functions that go
// through it return well-formed text even for broken input.
icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2& normalizer(bool compat_decompose) {
  UErrorCode status = U_ZERO_ERROR;
  // The instances are shared singletons owned by ICU, so callers get a reference and must not
  // delete it.
  const icu::Normalizer2* n = compat_decompose ? icu::Normalizer2::getNFKDInstance(status)
                                               : icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) {
    throw std::runtime_error("ICU normalizer data unavailable");
  }
  return *n;
}

template <typename Pred>
bool all_cps(std::string_view text, Pred pred) {
  // Python's is... tests are false for an empty string; without this line the loop would fall
  // through to true.
  if (text.empty()) return false;
  CpCursor cur(text);
  while (!cur.done()) {
    if (!pred(cur.next())) return false;
  }
  return true;
}

int numeric_type(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
}

}  // namespace

// ---- UTF-8 -----------------------------------------------------------------

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
  // Bytes are read as unsigned so that the range tests below work whether or not char is signed.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  if (pos >= n) throw std::out_of_range("decode_utf8_at: offset past the end");
  unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t cp;
  // Narrowing the second byte shuts out sequences that have the right shape but a forbidden value:
  // after E0 and F0 the raised lower bound refuses overlong forms, and after F4 the lowered upper
  // bound refuses values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above cannot begin a sequence. It is consumed
    // alone, so decoding resumes at the very next byte.
    return {kReplacementChar, 1};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // On a cut or broken sequence only the bytes accepted so far are consumed, and the offending
    // byte is read afresh. E2 82 41 gives one replacement character of length 2, then 'A'.
    if (pos + i >= n) return {kReplacementChar, i};
    unsigned char b = s[pos + i];
    unsigned char bl = i == 1 ? lo : 0x80, bh = i == 1 ? hi : 0xBF;
    if (b < bl || b > bh) return {kReplacementChar, i};
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then to
    // 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Enough for any input, since each code point takes at least one byte, so the loop never
  // reallocates.
  out.reserve(text.size());
  CpCursor cur(text);
  while (!cur.done()) out.push_back(cur.next());
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form. Replacing them here keeps the output
  // well-formed whatever the caller passes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Splits the value into 4, 6 and 6 bits: 0x20AC becomes E2, 82, AC, the reverse of the trace
    // in decode_utf8_at.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Utf8Step step = decode_utf8_at(text, pos);
    // A replacement character in the result can mean an error or a real U+FFFD in the text. Length
    // alone does not tell them apart, as a four-byte sequence cut after three bytes also has
    // length 3, so the bytes are compared.
    if (step.cp == kReplacementChar &&
        !(step.length == 3 && text.substr(pos, 3) == "\xEF\xBF\xBD")) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  // Only a first guess: one bad byte grows to the three bytes of U+FFFD, so the output can be
  // longer than the input.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = decode_utf8_at(text, pos);
    if (step.cp == kReplacementChar) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

std::size_t cp_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    // An ill-formed run counts as one code point, so the count matches the length of decode_utf8
    // for the same text.
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8_at(text, pos).length;
  }
  return count;
}

// ---- character classes -------------------------------------------------------

bool is_space(char32_t cp) {
  // Includes the separators 0x1C to 0x1F, which Python counts as white space and C's isspace does
  // not. A change here must be carried into kSpacing, or the fast path of split would cut
  // differently from its slow path.
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Every value here is also white space for is_space, but not the reverse: tab and 0x1F separate
// words without ending a line.
bool is_line_break(char32_t cp) {
  switch (cp) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool is_alpha(char32_t cp) {
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours '@' and
  // '[' become 0x60 and 0x7B, just outside the range.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}

bool is_decimal(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  // The three number tests widen step by step: decimal digits here, superscripts such as U+00B2
  // added by is_digit, and fractions such as U+00BD added by is_numeric.
  return numeric_type(cp) == U_NT_DECIMAL;
}

bool is_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  int t = numeric_type(cp);
  return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return numeric_type(cp) != U_NT_NONE;
}

bool is_alnum(char32_t cp) {
  return is_alpha(cp) || is_numeric(cp);
}

// Maps ICU's category constants to the two-letter Unicode names. The views point at string
// literals and stay valid; whatever ICU reports as unassigned falls to "Cn".
std::string_view general_category(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
      return "Lu";
    case U_LOWERCASE_LETTER:
      return "Ll";
    case U_TITLECASE_LETTER:
      return "Lt";
    case U_MODIFIER_LETTER:
      return "Lm";
    case U_OTHER_LETTER:
      return "Lo";
    case U_NON_SPACING_MARK:
      return "Mn";
    case U_ENCLOSING_MARK:
      return "Me";
    case U_COMBINING_SPACING_MARK:
      return "Mc";
    case U_DECIMAL_DIGIT_NUMBER:
      return "Nd";
    case U_LETTER_NUMBER:
      return "Nl";
    case U_OTHER_NUMBER:
      return "No";
    case U_SPACE_SEPARATOR:
      return "Zs";
    case U_LINE_SEPARATOR:
      return "Zl";
    case U_PARAGRAPH_SEPARATOR:
      return "Zp";
    case U_CONTROL_CHAR:
      return "Cc";
    case U_FORMAT_CHAR:
      return "Cf";
    case U_PRIVATE_USE_CHAR:
      return "Co";
    case U_SURROGATE:
      return "Cs";
    case U_DASH_PUNCTUATION:
      return "Pd";
    case U_START_PUNCTUATION:
      return "Ps";
    case U_END_PUNCTUATION:
      return "Pe";
    case U_CONNECTOR_PUNCTUATION:
      return "Pc";
    case U_OTHER_PUNCTUATION:
      return "Po";
    case U_MATH_SYMBOL:
      return "Sm";
    case U_CURRENCY_SYMBOL:
      return "Sc";
    case U_MODIFIER_SYMBOL:
      return "Sk";
    case U_OTHER_SYMBOL:
      return "So";
    case U_INITIAL_PUNCTUATION:
      return "Pi";
    case U_FINAL_PUNCTUATION:
      return "Pf";
    default:
      return "Cn";
  }
}

int combining_class(char32_t cp) {
  // No code point below U+0300 has a non-zero combining class, so Latin text avoids the ICU
  // lookup.
  if (cp < 0x300) return 0;
  return u_getCombiningClass(static_cast<UChar32>(cp));
}

int decimal_value(char32_t cp) {
  // Tests the class first, so -1 marks a non-decimal and any other result is a digit's value:
  // U+0663 gives 3, while superscript two gives -1 here and 2 from digit_value.
  if (!is_decimal(cp)) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

int digit_value(char32_t cp) {
  if (!is_digit(cp)) return -1;
  double v = u_getNumericValue(static_cast<UChar32>(cp));
  // ICU reports a missing numeric value as a large negative number, which this turns into -1 along
  // with anything outside one digit.
  if (v < 0 || v > 9) return -1;
  return static_cast<int>(v);
}

// This and its siblings below apply the code point tests to a whole string through all_cps. One
// failing code point, including the replacement for an ill-formed byte, makes the answer false.
bool isspace(std::string_view text) {
  return all_cps(text, is_space);
}
bool isalpha(std::string_view text) {
  return all_cps(text, is_alpha);
}
bool isdecimal(std::string_view text) {
  return all_cps(text, is_decimal);
}
bool isdigit(std::string_view text) {
  return all_cps(text, is_digit);
}
bool isnumeric(std::string_view text) {
  return all_cps(text, is_numeric);
}
bool isalnum(std::string_view text) {
  return all_cps(text, is_alnum);
}
// Unlike the neighbouring tests this is true for empty text, as in Python.
bool isascii(std::string_view text) {
  return is_ascii_only(text);
}

namespace {

// Python's cased-string test: no character of the refused case and no
// title-case letter, and at least one of the wanted case. "Uppercase" and
// "Lowercase" are the derived properties (they include Other_Uppercase and
// Other_Lowercase, e.g. circled letters and modifier letters).
bool all_cased_as(std::string_view text, UProperty wanted, UProperty refused) {
  bool cased = false;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = decode_utf8_at(text, pos);
    pos += step.length;
    auto c = static_cast<UChar32>(step.cp);
    // Characters without case are neither refused nor counted: "A1" is upper case, "Ab" fails at
    // 'b', and "1" ends with cased still false.
    if (u_hasBinaryProperty(c, refused) || u_charType(c) == U_TITLECASE_LETTER) return false;
    if (u_hasBinaryProperty(c, wanted)) cased = true;
  }
  return cased;
}

}  // namespace

bool isupper(std::string_view text) {
  return all_cased_as(text, UCHAR_UPPERCASE, UCHAR_LOWERCASE);
}
bool islower(std::string_view text) {
  return all_cased_as(text, UCHAR_LOWERCASE, UCHAR_UPPERCASE);
}

// ---- split / strip / splitlines ---------------------------------------------

std::vector<std::string_view> split(std::string_view text, int maxsplit) {
  std::vector<std::string_view> parts;
  // Most texts are words between single ASCII spaces: cut at the spaces.
  if (maxsplit < 0 && singly_spaced(text)) {
    // singly_spaced has ruled out leading, trailing and doubled spaces, so each cut gives a
    // non-empty piece. "a b" is cut at 1 into "a", then start is 2 and the rest is "b". Empty text
    // skips the loop and gives no parts.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t space = text.find(' ', start);
      parts.push_back(text.substr(start, space == std::string_view::npos ? space : space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    return parts;
  }
  CpCursor cur(text);
  while (!cur.done()) {
    // Skip the white-space run before a piece.
    while (!cur.done() && is_space(cur.peek().cp)) cur.next();
    if (cur.done()) break;
    std::size_t start = cur.pos();
    // Checked after the white space is skipped, so the remainder starts at a word. "a b  c" with
    // maxsplit 1 gives "a" and "b  c", inner spaces kept.
    if (maxsplit >= 0 && static_cast<int>(parts.size()) == maxsplit) {
      // The rest is one piece; Python strips only its leading white space.
      parts.push_back(text.substr(start));
      break;
    }
    while (!cur.done() && !is_space(cur.peek().cp)) cur.next();
    parts.push_back(text.substr(start, cur.pos() - start));
  }
  return parts;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep, int maxsplit) {
  // An empty separator would match at every position without moving start forward, so it is
  // refused, as in Python.
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (maxsplit < 0 || static_cast<int>(parts.size()) < maxsplit) {
    std::size_t hit = text.find(sep, start);
    if (hit == std::string_view::npos) break;
    parts.push_back(text.substr(start, hit - start));
    start = hit + sep.size();
  }
  // What follows the last cut is added even when empty, so the result has at least one part: "a,"
  // gives "a" and "", and empty text gives one empty part.
  parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string_view> rsplit(std::string_view text, std::string_view sep, int maxsplit) {
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string_view> parts;
  std::size_t end = text.size();
  while (maxsplit < 0 || static_cast<int>(parts.size()) < maxsplit) {
    // Guards the subtraction on the next line, which would wrap around when fewer bytes are left
    // than the separator holds.
    if (end < sep.size()) break;
    // Starting at end - sep.size() keeps a match wholly before end, so it cannot overlap a
    // separator already used. For "a.b.c" with maxsplit 1, the hit at 3 yields "c" and sets end to
    // 3, leaving "a.b".
    std::size_t hit = text.rfind(sep, end - sep.size());
    if (hit == std::string_view::npos) break;
    parts.push_back(text.substr(hit + sep.size(), end - hit - sep.size()));
    end = hit;
  }
  parts.push_back(text.substr(0, end));
  // Parts were gathered from right to left; callers get them in text order.
  std::reverse(parts.begin(), parts.end());
  return parts;
}

namespace {

// Drops code points while pred accepts them. The result is a view of the same bytes, empty when
// everything was accepted.
template <typename Pred>
std::string_view lstrip_if(std::string_view text, Pred pred) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    Utf8Step step = decode_utf8_at(text, pos);
    if (!pred(step.cp)) break;
    pos += step.length;
  }
  return text.substr(pos);
}

// UTF-8 cannot be decoded backwards reliably when it is ill-formed, so this
// walks forwards and remembers where the last kept code point ends.
template <typename Pred>
std::string_view rstrip_if(std::string_view text, Pred pred) {
  if (text.empty()) return text;
  auto last = static_cast<unsigned char>(text.back());
  // An ASCII byte is a whole code point by itself, even after ill-formed bytes, so when pred would
  // keep it nothing can be stripped and the walk is saved.
  if (last < 0x80 && !pred(last)) return text;
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = decode_utf8_at(text, pos);
    pos += step.length;
    // keep moves past each code point that stays, so inner matches survive. For "a b " it ends at
    // 3, and text made wholly of strippable characters leaves it at 0.
    if (!pred(step.cp)) keep = pos;
  }
  return text.substr(0, keep);
}

struct InSet {
  std::u32string set;
  // A linear search, suited to the handful of characters a strip set usually has. Matching by code
  // point keeps a multi-byte character from being stripped in part.
  bool operator()(char32_t cp) const { return set.find(cp) != std::u32string::npos; }
};

}  // namespace

std::string_view lstrip(std::string_view text) {
  return lstrip_if(text, is_space);
}
std::string_view rstrip(std::string_view text) {
  return rstrip_if(text, is_space);
}
std::string_view strip(std::string_view text) {
  return rstrip(lstrip(text));
}

std::string_view lstrip(std::string_view text, std::string_view chars) {
  return lstrip_if(text, InSet{decode_utf8(chars)});
}
std::string_view rstrip(std::string_view text, std::string_view chars) {
  return rstrip_if(text, InSet{decode_utf8(chars)});
}
std::string_view strip(std::string_view text, std::string_view chars) {
  // Decoded once and used for both ends. Each end loses characters in any order and number, since
  // chars is a set and not a prefix or suffix.
  InSet set{decode_utf8(chars)};
  return rstrip_if(lstrip_if(text, set), set);
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so no parts give an empty string and one part is
    // returned unchanged.
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

namespace {

// What singly_spaced makes of each byte: 2 for the ASCII space, 1 for a byte
// that is or begins any other white space (the C0 separators and the lead
// bytes C2, E1, E2 and E3), 0 for every other byte.
constexpr std::array<std::uint8_t, 256> kSpacing = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int b = 0x09; b <= 0x0D; ++b) kinds[static_cast<std::size_t>(b)] = 1;
  for (int b = 0x1C; b <= 0x1F; ++b) kinds[static_cast<std::size_t>(b)] = 1;
  for (const int b : {0xC2, 0xE1, 0xE2, 0xE3}) kinds[static_cast<std::size_t>(b)] = 1;
  kinds[' '] = 2;
  return kinds;
}();

}  // namespace

// A byte-only test, with no decoding, for text that split may cut at plain spaces. It may refuse
// text that would qualify: the pound sign begins with C2, which also begins U+0085 and U+00A0. A
// false answer only sends split to its slower path, which gives the same parts.
bool singly_spaced(std::string_view text) {
  // Spaces at the ends would make the fast path yield empty pieces. Empty text passes and counts
  // as singly spaced.
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  std::uint8_t before = 0;
  for (const char c : text) {
    const std::uint8_t kind = kSpacing[static_cast<unsigned char>(c)];
    // Other white space, or a space after a space.
    if (kind == 1 || (kind & before) == 2) return false;
    before = kind;
  }
  return true;
}

std::string replace(std::string_view text, std::string_view old, std::string_view with, int count) {
  std::string out;
  int done = 0;
  auto more = [&] { return count < 0 || done < count; };
  // An empty pattern matches before each code point and at the end: "ab" with "-" gives "-a-b-",
  // and with count 1 gives "-ab". Stepping by code point keeps insertions out of the middle of a
  // character.
  if (old.empty()) {
    std::size_t pos = 0;
    while (more()) {
      out.append(with);
      ++done;
      // The end of the text has just had its insertion; without this break an unlimited count
      // would loop for ever.
      if (pos >= text.size()) break;
      std::size_t len = decode_utf8_at(text, pos).length;
      out.append(text.substr(pos, len));
      pos += len;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
  }
  std::size_t start = 0;
  while (more()) {
    std::size_t hit = text.find(old, start);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(start, hit - start));
    out.append(with);
    // The search resumes after the match in the source text, so matches do not overlap and
    // inserted text is never searched again.
    start = hit + old.size();
    ++done;
  }
  out.append(text.substr(start));
  return out;
}

std::vector<std::string_view> splitlines(std::string_view text, bool keepends) {
  std::vector<std::string_view> lines;
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    Utf8Step step = decode_utf8_at(text, pos);
    if (!is_line_break(step.cp)) {
      pos += step.length;
      continue;
    }
    std::size_t eol = pos;
    pos += step.length;
    // A carriage return followed by a line feed is one break. "a\r\nb" gives "a" and "b", with no
    // empty line between them.
    if (step.cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    lines.push_back(text.substr(start, (keepends ? pos : eol) - start));
    start = pos;
  }
  // Only a non-empty remainder is a line, so a final line break adds no empty last line, unlike
  // split with a separator.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// ---- case and normalization ---------------------------------------------------

std::string casefold(std::string_view text) {
  if (is_ascii_only(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  icu::UnicodeString u = to_icu(text);
  // Full folding may change the length: the German sharp s becomes "ss". Use simple_casefold where
  // code points must stay one to one.
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

char32_t simple_casefold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  // Values past U+10FFFF come back unchanged without asking ICU.
  if (cp > 0x10FFFF) return cp;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

std::string simple_casefold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step step = decode_utf8_at(text, pos);
    // One code point in, one out, so positions counted in code points still match the source. Byte
    // offsets may not, and each ill-formed run becomes U+FFFD.
    append_utf8(out, simple_casefold(step.cp));
    pos += step.length;
  }
  return out;
}

std::string upper(std::string_view text) {
  if (is_ascii_only(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  icu::UnicodeString u = to_icu(text);
  // The root locale keeps the result the same on every machine; under a Turkish locale 'i' would
  // become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string lower(std::string_view text) {
  // For ASCII, folding and lower-casing are the same mapping.
  if (is_ascii_only(text)) return casefold(text);
  icu::UnicodeString u = to_icu(text);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string capitalize(std::string_view text) {
  if (text.empty()) return {};
  if (is_ascii_only(text)) {
    // An ASCII letter's title form is its upper-case form.
    std::string out = casefold(text);
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    return out;
  }
  std::size_t first_len = decode_utf8_at(text, 0).length;
  // Lower-case the whole text so that a final sigma sees the first character
  // as context, then swap the first character's lower form for its title form.
  std::string lowered = lower(text);
  // Measured on the lowered form because its byte length can differ: U+0130 takes two bytes, but
  // its lower form, 'i' plus a combining dot, takes three.
  std::size_t lowered_first = lower(text.substr(0, first_len)).size();
  icu::UnicodeString first = to_icu(text.substr(0, first_len));
  // One character is one word whatever the word rules say: titled as the
  // whole string, without the word break iterator that ICU would otherwise
  // build (and load its rules for) on every call.
  first.toTitle(
      nullptr, icu::Locale::getRoot(),
      U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_WHOLE_STRING);
  std::string out = from_icu(first);
  // Appends lowered from that offset on. The min keeps the offset within the string, as append
  // throws when it lies past the end.
  out.append(lowered, std::min(lowered_first, lowered.size()));
  return out;
}

std::string nfkd(std::string_view text) {
  if (is_ascii_only(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // Compatibility decomposition also splits look-alike forms: the ligature U+FB01 becomes "fi",
  // and an accented letter becomes its base letter plus a combining mark.
  icu::UnicodeString out = normalizer(true).normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("NFKD normalization failed");
  return from_icu(out);
}

std::string nfc(std::string_view text) {
  if (is_ascii_only(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // Composes a base letter and its mark where a single code point exists, so "e" followed by
  // U+0301 becomes U+00E9.
  icu::UnicodeString out = normalizer(false).normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("NFC normalization failed");
  return from_icu(out);
}

std::string nfc_casefold(std::string_view text) {
  if (is_ascii_only(text)) return casefold(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = normalizer(false).normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("NFC normalization failed");
  // Folds the composed text before leaving UTF-16, which saves the second conversion that nfc
  // followed by casefold would need. "E" plus U+0301 and the single U+00C9 both end as U+00E9.
  out.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(out);
}

bool nfc_boundary_before(char32_t cp) {
  // True when normalizing cannot join cp to what stands before it, so text may be cut there and
  // its pieces composed separately. A combining mark such as U+0301 gives false.
  return normalizer(false).hasBoundaryBefore(static_cast<UChar32>(cp));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Touches only A to Z. Bytes of multi-byte characters lie outside that range and pass through,
    // so ill-formed input also keeps its bytes and length.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace morva::base
