// Hand-written scanners for the start tag and attribute patterns of the pivot
// cache, pivot table and list validation cleanups, beside the element
// scanners they share (scanners.hpp) and on the same lexical basics
// (lex_basics.hpp). Internal to residuals/.
//
// Like those, and for the same reason: they run over whole parts that may be
// hundreds of megabytes, so they give the leftmost matches of the patterns
// written beside each function in time linear in the input, with no
// backtracking engine to go quadratic or give up on hostile input.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {

// <(P)NAME\b([^>]*?)(/?)> — the first start tag of NAME; the empty form marks
// the "/" before ">", and the content is the empty span after the tag. Unlike
// each_start_tag it stops at the first match.
std::optional<Element> find_start_tag(std::string_view data, std::string_view name);

// \sNAME="([^"]*)" — the first match's value span [first, second) in `attrs`.
struct AttrSpan {
  std::size_t begin = 0;  // the white-space character before the name
  std::size_t end = 0;    // one past the closing quote
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  std::string_view value(std::string_view attrs) const {
    return attrs.substr(value_begin, value_end - value_begin);
  }
};
std::optional<AttrSpan> find_attr(std::string_view attrs, std::string_view name);
// The first match of \sNAME="(\d+)" (ASCII digits), skipping values that are
// not all digits.
std::optional<AttrSpan> find_digits_attr(std::string_view attrs, std::string_view name);

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
