// The checked pieces of the XML that real writers make.
#include "morva/core/formats/sheets/xlsx/xml_subset.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace morva::core::formats::sheets::xlsx::xml_subset {

namespace {

// PLAIN bytes cost read_text one table look and one step; a SPECIAL byte only means that its
// branches must look closer, not that the byte is refused.
enum ByteClass : std::uint8_t { PLAIN = 0, SPECIAL = 1 };

// Character data bytes copied as they are: printable ASCII, tab and line
// feed, but for "&", "<", "]" (which may start "]]>") and 0x7F... which XML
// allows, so it is plain too.
constexpr std::array<std::uint8_t, 256> make_text_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Carriage return is left out because read_text rewrites it, and bytes from 0x80 up because
    // skip_utf8 has to check them as whole sequences.
    const bool plain =
        (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != ']') || c == '\t' || c == '\n';
    t[static_cast<std::size_t>(c)] = plain ? PLAIN : SPECIAL;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kTextClass = make_text_classes();

}  // namespace

void unsure() {
  throw Unsure{};
}

namespace {

// Encodes one code point as UTF-8: 0x20AC falls in the three-byte branch and gives E2 82 AC.
// Nothing is checked here, so `cp` must have passed is_xml_char first, as read_reference sees to;
// a surrogate would otherwise be encoded as if it were a character.
void append_code_point(base::SecretString& out, std::uint32_t cp) {
  char bytes[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    bytes[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.append(bytes, n);
}

bool is_continuation(const char* p) {
  return (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
}

}  // namespace

// The lead byte fixes the length and the range of the second byte; later bytes only have to be
// continuations. The caller guarantees p < e. Stray continuation bytes, C0, C1 and anything above
// F4 match no branch and raise Unsure.
const char* skip_utf8(const char* p, const char* e) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // Below A0 the sequence would be an overlong form: E0 9F BF spells U+07FF, which fits in two
    // bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    // The same rule for four bytes: F0 needs 90 or more to reach U+10000, and F4 at most 8F to
    // stay within U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    unsure();
  }
  // Must come before p[1] is read, since the sequence may be cut off by `e`.
  if (static_cast<std::size_t>(e - p) < n) unsure();
  const auto b1 = static_cast<unsigned char>(p[1]);
  if (b1 < lo || b1 > hi) unsure();
  for (std::size_t i = 2; i < n; ++i) {
    if (!is_continuation(p + i)) unsure();
  }
  // U+FFFE and U+FFFF are no XML characters.
  if (b0 == 0xEF && b1 == 0xBF && static_cast<unsigned char>(p[2]) >= 0xBE) unsure();
  return p + n;
}

const char* read_reference(const char* p, const char* e, base::SecretString* out) {
  const char* q = p + 1;
  if (q < e && *q == '#') {
    ++q;
    const bool hex = q < e && *q == 'x';
    if (hex) ++q;
    std::uint32_t cp = 0;
    const char* digits = q;
    // Eight digits at most keep `cp` within 32 bits, even for FFFFFFFF. A ninth digit is then
    // found where ";" must stand, so a longer reference raises Unsure even when leading zeros make
    // its value small.
    while (q < e && q - digits < 8) {
      const char c = *q;
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      cp = cp * (hex ? 16 : 10) + d;
      ++q;
    }
    if (q == digits || q >= e || *q != ';' || !is_xml_char(cp)) unsure();
    if (out) append_code_point(*out, cp);
    return q + 1;
  }
  // Each name carries its ";", so a prefix match is enough and "&ampx" or a name cut off by `e`
  // matches none.
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  const std::string_view rest(q, static_cast<std::size_t>(e - q));
  for (const auto& [name, c] : kNamed) {
    if (rest.starts_with(name)) {
      if (out) out->push_back(c);
      return q + name.size();
    }
  }
  unsure();
}

// Copies in runs: `run` marks the first byte not yet appended, and only bytes whose text differs
// from their source force a flush. For "a&amp;b" that appends "a", then "&", then "b" at the end.
// Text appended before an Unsure stays in `out`.
void read_text(const char* p, const char* e, base::SecretString* out) {
  const char* run = p;
  auto flush = [&](const char* to) {
    if (out && to > run) out->append(run, static_cast<std::size_t>(to - run));
  };
  while (p < e) {
    const auto c = static_cast<unsigned char>(*p);
    if (kTextClass[c] == PLAIN) {
      ++p;
    } else if (c >= 0x80) {
      p = skip_utf8(p, e);
    } else if (c == '&') {
      flush(p);
      p = read_reference(p, e, out);
      run = p;
    } else if (c == '\r') {
      // CR and CR LF both become one line feed. A CR written as a numeric reference goes through
      // read_reference instead and stays a CR.
      flush(p);
      if (out) out->push_back('\n');
      ++p;
      if (p < e && *p == '\n') ++p;
      run = p;
    } else if (c == ']') {
      // Only the full "]]>" is refused; a lone "]" stays in the current run. Stepping one byte at
      // a time also finds it in "]]]>".
      if (e - p >= 3 && p[1] == ']' && p[2] == '>') unsure();
      ++p;
    } else {
      unsure();  // a control character
    }
  }
  flush(p);
}

bool read_attribute_value(const char* p, const char* e) {
  bool literal = true;
  while (p < e) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      p = skip_utf8(p, e);
    } else if (c == '<') {
      unsure();
    } else if (c == '&') {
      p = read_reference(p, e, nullptr);
      literal = false;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      // Normalisation turns these into spaces, so the raw bytes are no longer the value. The scan
      // still goes on, because the rest has to be checked too.
      literal = false;
      ++p;
    } else if (c < 0x20) {
      unsure();
    } else {
      ++p;
    }
  }
  return literal;
}

const char* scan_name(const char* p, const char* e, std::size_t& colon,
                      std::string_view delimiters) {
  const char* start = p;
  // 0 can stand for "no colon" because a name never starts with one. For "x:row>" with ">" as a
  // delimiter, `colon` becomes 1 and the result points at ">".
  colon = 0;
  if (p >= e) return nullptr;
  if (!is_name_start(*p)) unsure();
  ++p;
  for (;;) {
    // Reaching the end is no success even after a complete-looking name, as more name characters
    // could follow in the next bytes.
    if (p >= e) return nullptr;
    const char c = *p;
    if (is_name_char(c)) {
      ++p;
    } else if (c == ':' && colon == 0) {
      colon = static_cast<std::size_t>(p - start);
      ++p;
      if (p >= e) return nullptr;
      if (!is_name_start(*p)) unsure();
    } else if (delimiters.find(c) != std::string_view::npos) {
      return p;
    } else {
      unsure();
    }
  }
}

}  // namespace morva::core::formats::sheets::xlsx::xml_subset
