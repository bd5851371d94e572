// Small text helpers the shell needs for the texts the page and the engine
// hand it: UTF-8 validity, Unicode white space trimming, cutting to a number
// of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pavilune {

// Whether `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool valid_utf8(std::string_view text);

// `text` without Unicode white space at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace pavilune
