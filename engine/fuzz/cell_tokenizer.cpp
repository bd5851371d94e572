// Differential fuzz target of the cell scanner: every cell it finds in a
// segment must be the cell match of the tokenizer's byte pattern, at the same
// offsets with the same groups, in the same order (up to the first cell that
// fails its sheet limits), and every row tag the row walk meets a match of
// the row pattern. The token readers run on every cell found.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

namespace {

using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

struct Found {
  std::size_t start, end;
  std::string prefix, attrs;
  std::optional<std::string> body;
  bool operator==(const Found&) const = default;
};

const morva::base::Regex& token_pattern() {
  // A cell never runs over a row end "</" P "row>", in its tag or its body.
  static const morva::base::Regex re = morva::base::Regex::bytes(
      "<([A-Za-z_][\\w.\\-]*:)?(?:row(?=[\\s/>])([^>]*)>|c(?=[\\s/>])"
      "((?:(?!</(?:[A-Za-z_][\\w.\\-]*:)?row>)[^>])*?)"
      "(?:/>|>((?:(?!</(?:[A-Za-z_][\\w.\\-]*:)?row>).)*?)</(?:[A-Za-z_][\\w.\\-]*:)?c>))",
      morva::base::RegexFlags::DOTALL);
  return re;
}

const morva::base::Regex& row_pattern() {
  static const morva::base::Regex re =
      morva::base::Regex::bytes("<(?:[A-Za-z_][\\w.\\-]*:)?row(?=[\\s/>])([^>]*)>");
  return re;
}

void exercise(const CellToken& t) {
  try {
    (void)t.type();
  } catch (const morva::core::MorvaError&) {
  }
  (void)t.style();
  (void)t.has_formula();
  try {
    (void)t.raw_value();
    (void)t.inline_text();
  } catch (const morva::core::MorvaError&) {
  }
  (void)t.without_cached_value();
  (void)t.with_shared_string(3);
  (void)t.with_inline_string(" x ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view seg(reinterpret_cast<const char*>(data), size);
  std::vector<Found> expected;
  try {
    token_pattern().for_each(seg, [&](const morva::base::Match& m) {
      if (m.matched(3)) {
        std::optional<std::string> body;
        if (m.matched(4)) body.emplace(m.group(4));
        expected.push_back({m.start(), m.end(), std::string(m.group(1)), std::string(m.group(3)),
                            std::move(body)});
      }
      return true;
    });
  } catch (const morva::base::RegexLimitError&) {
    return 0;  // the reference gave up; nothing to compare
  }
  Cursor cur;
  std::vector<Found> got;
  try {
    CellScanner scanner(seg, cur, nullptr);
    while (auto item = scanner.next()) {
      exercise(item->token);
      got.push_back(
          {item->start, item->end, item->token.prefix, item->token.attrs, item->token.body});
    }
  } catch (const morva::core::MorvaError&) {
    // A cell outside the sheet ends the sequence; what came before must agree.
    if (got.size() >= expected.size()) __builtin_trap();
    expected.resize(got.size());
  }
  if (got != expected) __builtin_trap();
  // The row tags a walk meets are the row pattern's matches.
  std::vector<std::pair<std::size_t, std::string_view>> rows_expected;
  std::vector<std::pair<std::size_t, std::string_view>> rows_got;
  try {
    row_pattern().for_each(seg, [&](const morva::base::Match& m) {
      rows_expected.emplace_back(m.start(), m.group(1));
      return true;
    });
  } catch (const morva::base::RegexLimitError&) {
    return 0;
  }
  lexical::each_row_tag(seg, [&](std::size_t start, std::string_view attrs) {
    rows_got.emplace_back(start, attrs);
    return true;
  });
  if (rows_got != rows_expected) __builtin_trap();
  (void)advance_rows(seg, 0);
  try {
    (void)xml_unescape(seg.substr(0, 256));
  } catch (const morva::core::MorvaError&) {
  }
  return 0;
}
