// The texts of a part: how every mention count of the residual scan, and the
// output validator's leak test, cut XML bytes into texts. A fragment gives its
// text nodes first, then its double-quoted attribute values, each decoded
// (UTF-8 with U+FFFD, character references resolved the way HTML reads them
// in text, white space trimmed); empty texts and namespace names are dropped.
//
// The sequences are lazy and hold user data: they live in memory only. Pure
// apart from the stream they read; one consumer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morva/base/pull.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

// The read size of stream_texts.
inline constexpr std::size_t TEXT_CHUNK = 4'194'304;

// One raw value as text: invalid UTF-8 becomes U+FFFD (maximal subparts),
// character references are resolved, and str.isspace white space is trimmed
// at both ends. Never fails.
std::string decode_value(std::string_view raw);

// The texts of one fragment, lazily: its non-empty text nodes, then its
// non-empty attribute values other than namespace names (values that begin
// with "http://schemas" or "urn:schemas"). `data` must outlive the sequence.
base::Pull<std::string> texts_of(std::string_view data);

// The texts of a whole part read from `src` in reads of `chunk` bytes (0 means
// TEXT_CHUNK), cut into fragments only before a "<": no text node or attribute
// of well-formed XML is split, so every chunk size gives the same texts. They
// come fragment by fragment (each fragment's text nodes, then its attribute
// values), so their order follows the cuts. Memory holds one read plus the
// bytes after the last "<" (a part without any "<" is carried whole). `src`
// stays the caller's and must outlive the sequence.
base::Pull<std::string> stream_texts(io::ByteSource& src, std::size_t chunk = TEXT_CHUNK);

// How many of the texts contain an original; consumes them to their end.
std::int64_t count_mentions(const replace::LeakMatcher& matcher, base::Pull<std::string> texts);

}  // namespace morva::core::formats::sheets::xlsx
