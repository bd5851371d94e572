// Differential fuzz target of the formula reader: its hand scanners must find
// exactly what the formula language's patterns find (string literals, calls,
// comparisons with fixed text, references with their groups), leftmost and
// without overlap, on any text; and parse() must never fail. Texts holding
// code points above U+FFFF skip the comparison: there the pattern library's
// letter and number classes and the Unicode database the scanners use may
// disagree on a few characters, which only ever matter inside sheet names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/analysis/formulas.hpp"

namespace {

namespace f = morva::core::formats::sheets::formulas;
using morva::base::Regex;

const Regex& string_re() {
  static const Regex re(R"re("(?:[^"]|"")*")re");
  return re;
}
const Regex& compare_re() {
  static const Regex re(R"re("(?:[^"]|"")+"\s*(?:=|<>)|(?:=|<>)\s*"(?:[^"]|"")+")re");
  return re;
}
const Regex& call_re() {
  static const Regex re(
      R"re((?<![A-Za-z0-9_.])(?:_xlfn\.|_xlws\.)?([A-Za-z][A-Za-z0-9.]*)\s*\()re");
  return re;
}
const Regex& ref_re() {
  static const Regex re(
      R"re((?<![A-Za-z0-9_.\]!'])(?:(?:'(?P<q>(?:[^']|'')+)'|(?P<u>[A-Za-z0-9_\u00C0-\uFFFF][\w.\u00C0-\uFFFF]*))!)?)re"
      R"re((?:(?P<a1>\$?[A-Za-z]{1,3}\$?[0-9]{1,7})(?::(?P<a2>\$?[A-Za-z]{1,3}\$?[0-9]{1,7}))?)re"
      R"re(|(?P<c1>\$?[A-Za-z]{1,3}):(?P<c2>\$?[A-Za-z]{1,3})|(?P<r1>\$?[0-9]{1,7}):(?P<r2>\$?[0-9]{1,7})))re"
      R"re((?![A-Za-z0-9_(.!]))re");
  return re;
}

// Code-point offset -> byte offset of the UTF-8 text.
std::vector<std::size_t> byte_offsets(const std::u32string& cps) {
  std::vector<std::size_t> at;
  std::size_t pos = 0;
  for (char32_t c : cps) {
    at.push_back(pos);
    pos += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  at.push_back(pos);
  return at;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void same_span(const morva::base::Match& m, std::size_t group, f::detail::Span s,
               const std::vector<std::size_t>& at) {
  if (!m.matched(group)) {
    check(s.start == f::detail::NO_GROUP);
    return;
  }
  check(s.start != f::detail::NO_GROUP);
  check(m.start(group) == at[s.start] && m.end(group) == at[s.end]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const f::SheetIds ids = {{"data", "s2"}, {"it's", "s3"}};
  (void)f::parse(raw, 1 + static_cast<std::int64_t>(size % 7),
                 1 + static_cast<std::int64_t>(size % 5), ids);

  const std::string text = morva::base::sanitize_utf8(raw);
  const std::u32string cps = morva::base::decode_utf8(text);
  for (char32_t c : cps) {
    if (c > 0xFFFF || c == 0) return 0;
  }
  const std::vector<std::size_t> at = byte_offsets(cps);
  try {
    const auto literals = f::detail::string_literals(cps);
    const auto want_literals = string_re().find_all(text);
    check(literals.size() == want_literals.size());
    for (std::size_t i = 0; i < literals.size(); ++i)
      same_span(want_literals[i], 0, literals[i], at);

    check(f::detail::has_text_compare(cps) == compare_re().found_in(text));

    const auto calls = f::detail::calls(cps);
    const auto want_calls = call_re().find_all(text);
    check(calls.size() == want_calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      same_span(want_calls[i], 0, calls[i].whole, at);
      same_span(want_calls[i], 1, calls[i].name, at);
    }

    const auto refs = f::detail::references(cps);
    const auto want_refs = ref_re().find_all(text);
    check(refs.size() == want_refs.size());
    const Regex& re = ref_re();
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const auto& m = want_refs[i];
      const auto& r = refs[i];
      same_span(m, 0, r.whole, at);
      same_span(m, re.group_index("q"), r.quoted, at);
      same_span(m, re.group_index("u"), r.unquoted, at);
      same_span(m, re.group_index("a1"), r.a1, at);
      same_span(m, re.group_index("a2"), r.a2, at);
      same_span(m, re.group_index("c1"), r.c1, at);
      same_span(m, re.group_index("c2"), r.c2, at);
      same_span(m, re.group_index("r1"), r.r1, at);
      same_span(m, re.group_index("r2"), r.r2, at);
    }
  } catch (const morva::base::RegexLimitError&) {
    // The pattern library gave up on a pathological text; nothing to compare.
  }
  return 0;
}
