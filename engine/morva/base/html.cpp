#include "morva/base/html.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morva::base {
namespace {

using detail::HtmlNamedReference;

std::span<const HtmlNamedReference> named_references() {
  return {detail::kHtmlNamedReferences, detail::kHtmlNamedReferenceCount};
}

std::string_view name_of(const HtmlNamedReference& ref) {
  return {detail::kHtmlNamedText + ref.offset, ref.name_length};
}

std::string_view value_of(const HtmlNamedReference& ref) {
  return {detail::kHtmlNamedText + ref.offset + ref.name_length,
          static_cast<std::size_t>(ref.value_and_flags & 0x7F)};
}

bool accepted_bare(const HtmlNamedReference& ref) {
  return (ref.value_and_flags & 0x80) != 0;
}

const HtmlNamedReference* find_name(std::string_view name) {
  const auto refs = named_references();
  const auto it = std::lower_bound(
      refs.begin(), refs.end(), name,
      [](const HtmlNamedReference& ref, std::string_view key) { return name_of(ref) < key; });
  return it != refs.end() && name_of(*it) == name ? &*it : nullptr;
}

// A byte that ends the run of characters after "&" that may hold a name.
bool ends_name_run(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\f':
    case ' ':
    case '<':
    case '&':
    case '#':
    case ';':
      return true;
    default:
      return false;
  }
}

int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

constexpr char32_t kNoCodePoint = 0xFFFFFFFF;
// Reading saturates here: every value from it on decodes alike (to U+FFFD).
constexpr std::uint32_t kBeyondUnicode = 0x110000;

// What a numeric reference of this value decodes to; kNoCodePoint for nothing.
char32_t decode_numeric(std::uint32_t value) {
  const auto* remaps = detail::kHtmlNumericRemaps;
  const auto* remaps_end = remaps + detail::kHtmlNumericRemapCount;
  const auto remap = std::lower_bound(
      remaps, remaps_end, value,
      [](const detail::HtmlNumericRemap& r, std::uint32_t v) { return r.value < v; });
  if (remap != remaps_end && remap->value == value) return remap->decoded;
  if (value >= kBeyondUnicode || (value >= 0xD800 && value <= 0xDFFF)) return U'\uFFFD';
  const auto* dropped = detail::kHtmlNumericDropped;
  const auto* dropped_end = dropped + detail::kHtmlNumericDroppedCount;
  const auto range = std::upper_bound(
      dropped, dropped_end, value,
      [](std::uint32_t v, const detail::HtmlNumericRange& r) { return v < r.first; });
  if (range != dropped && value <= std::prev(range)->last) return kNoCodePoint;
  return value;
}

// A decoded reference: how many input bytes it covers from its "&" and the
// text that replaces them. length 0: the "&" starts no reference.
struct Reference {
  std::size_t length = 0;
  std::string_view text;
};

// The scratch for a numeric reference's UTF-8.
using Utf8Buffer = std::array<char, 4>;

std::string_view utf8_of(char32_t cp, Utf8Buffer& buffer) {
  if (cp == kNoCodePoint) return {};
  if (cp < 0x80) {
    buffer[0] = static_cast<char>(cp);
    return {buffer.data(), 1};
  }
  if (cp < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (cp >> 6));
    buffer[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return {buffer.data(), 2};
  }
  if (cp < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (cp >> 12));
    buffer[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return {buffer.data(), 3};
  }
  buffer[0] = static_cast<char>(0xF0 | (cp >> 18));
  buffer[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buffer[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buffer[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return {buffer.data(), 4};
}

// text[amp] is "&" and text[amp + 1] is "#".
Reference read_numeric(std::string_view text, std::size_t amp, Utf8Buffer& buffer) {
  std::size_t pos = amp + 2;
  unsigned base = 10;
  if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
    base = 16;
    ++pos;
  }
  const std::size_t digits = pos;
  std::uint32_t value = 0;
  for (int d; pos < text.size() && (d = digit_value(text[pos], base)) >= 0; ++pos) {
    value = std::min<std::uint32_t>(kBeyondUnicode, value * base + static_cast<unsigned>(d));
  }
  if (pos == digits) return {};
  if (pos < text.size() && text[pos] == ';') ++pos;
  return {pos - amp, utf8_of(decode_numeric(value), buffer)};
}

Reference read_named(std::string_view text, std::size_t amp) {
  // Only the first kHtmlLongestName + 1 bytes of the run can matter: a longer
  // run cannot be a name followed by ";", and a legacy prefix is shorter still.
  const std::size_t start = amp + 1;
  const std::size_t limit = std::min(text.size(), start + detail::kHtmlLongestName + 1);
  std::size_t end = start;
  while (end < limit && !ends_name_run(text[end])) ++end;
  const std::string_view run = text.substr(start, end - start);
  if (run.size() <= detail::kHtmlLongestName && end < text.size() && text[end] == ';') {
    if (const auto* ref = find_name(run)) return {run.size() + 2, value_of(*ref)};
  }
  for (std::size_t length = std::min(run.size(), detail::kHtmlLongestBareName); length >= 2;
       --length) {
    const auto* ref = find_name(run.substr(0, length));
    if (ref != nullptr && accepted_bare(*ref)) return {length + 1, value_of(*ref)};
  }
  return {};
}

// Walks the text once, handing every piece of the result to `emit` in order.
template <class Emit>
void unescape_pieces(std::string_view text, Emit&& emit) {
  Utf8Buffer buffer;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      emit(text.substr(pos));
      return;
    }
    emit(text.substr(pos, amp - pos));
    Reference ref;
    if (amp + 1 < text.size()) {
      ref = text[amp + 1] == '#' ? read_numeric(text, amp, buffer) : read_named(text, amp);
    }
    if (ref.length == 0) {
      emit(text.substr(amp, 1));
      pos = amp + 1;
    } else {
      emit(ref.text);
      pos = amp + ref.length;
    }
  }
}

}  // namespace

std::string html_unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // One measuring walk first, so the result is allocated once at its size.
  std::size_t size = 0;
  unescape_pieces(text, [&size](std::string_view piece) { size += piece.size(); });
  std::string out;
  out.reserve(size);
  unescape_pieces(text, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace morva::base
