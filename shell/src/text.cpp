/*
 * Checks, trims and cuts UTF-8 text by whole code points. valid_utf8 must accept a text before
 * trim_unicode or first_chars sees it, because their shared decoder reads continuation bytes
 * without checking bounds. Both return views into the caller's text, which must outlive them.
 */
#include "text.hpp"

#include <cstdint>

namespace pavilune {
namespace {

// Decodes one scalar value at `pos` of valid UTF-8; advances `pos`.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload: for C3 A9, `extra` is 1, C3 & 1F is 3, and the loop
  // gives E9.
  char32_t value = lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) value = (value << 6) | (byte(pos + i) & 0x3F);
  pos += extra + 1;
  return value;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    std::uint32_t value = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = (value << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives D800) and
    // values past the Unicode range.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white(next_scalar(text, next))) break;
    begin = next;
  }
  // `end` moves only past non-white characters, so inner spaces survive: " a b " gives begin 1,
  // end 4.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    if (!is_white(next_scalar(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

// Counts code points, not bytes, so a cut never splits a sequence; shorter text comes back whole.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_scalar(text, pos);
  return text.substr(0, pos);
}

}  // namespace pavilune
