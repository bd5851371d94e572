// The checked pieces of the XML that real writers make, for readers that
// take that subset themselves and leave everything else to the general XML
// reader: UTF-8 text, the predefined and numeric references, ASCII names with
// at most one ":", attributes in either quote. Each piece either checks its
// bytes as the XML specification holds them or raises Unsure, never passing
// bytes that a conforming parser refuses; Unsure says only that the bytes
// leave the subset, not that they are malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morva/base/secure.hpp"

namespace morva::core::formats::sheets::xlsx::xml_subset {

// Raised when the bytes leave the subset.
struct Unsure {};
[[noreturn]] void unsure();

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
// XML 1.0 Char.
inline bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The end of the well-formed UTF-8 sequence of a character XML allows at `p`
// (a byte of 0x80 or more), within [p, e).
const char* skip_utf8(const char* p, const char* e);

// A reference at `p` ("&"), within [p, e): checked, and its character
// appended to `out` when there is one. Returns the byte after its ";".
const char* read_reference(const char* p, const char* e, base::SecretString* out);

// Character data [p, e) (no "<" in it): checked, and its text appended to
// `out` when there is one, line ends normalised as the general reader does.
void read_text(const char* p, const char* e, base::SecretString* out);

// The value of an attribute, between its quotes: checked. True when it is
// its own text (no reference, no character that normalisation changes).
bool read_attribute_value(const char* p, const char* e);

// A name at `p` of ASCII name characters with at most one ":" between two
// parts. Returns its end, nullptr when the buffer ends first; `colon` is its
// offset of the ":" or 0. The byte after it must be one of `delimiters`.
const char* scan_name(const char* p, const char* e, std::size_t& colon,
                      std::string_view delimiters);

}  // namespace morva::core::formats::sheets::xlsx::xml_subset
