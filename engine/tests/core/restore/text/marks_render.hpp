// A converted text with its marks written inline, for assertions that check
// the text and every mark's place at once: each marked stretch is shown as
// [[k:...]], k being the first letter of the mark's kind, placed by the
// marks' code-point positions. Also checks that the marks are ordered, lie
// inside the text and never overlap.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "morva/base/text.hpp"
#include "morva/core/restore/text/conversion.hpp"

namespace morva::core::restore::text::testing {

inline std::string render(const TextResult& result) {
  const std::u32string cps = base::decode_utf8(result.text);
  std::size_t previous_end = 0;
  for (const auto& mark : result.marks) {
    EXPECT_LE(previous_end, mark.start);
    EXPECT_LE(mark.start, mark.end);
    EXPECT_LE(mark.end, cps.size());
    previous_end = mark.end;
  }
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i <= cps.size(); ++i) {
    if (next > 0 && result.marks[next - 1].end == i && result.marks[next - 1].start != i) {
      out += "]]";
    }
    while (next < result.marks.size() && result.marks[next].start == i) {
      out += "[[";
      out += to_string(result.marks[next].kind).front();
      out += ':';
      if (result.marks[next].end == i) out += "]]";
      ++next;
    }
    if (i < cps.size()) base::append_utf8(out, cps[i]);
  }
  return out;
}

}  // namespace morva::core::restore::text::testing
