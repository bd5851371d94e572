// Fakes replaced inside texts that came back from outside, over arbitrary
// bytes: replace_inside must answer for any text, never crash, hang or throw,
// and count one replacement per whole-word fake found. On well-formed UTF-8
// the reverse map's own word scan is checked against the regular expression
// of the same trie inside the same boundaries, so the two forms of the trie
// never drift apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/restore/mapping/trie_pattern.hpp"

using namespace morva::core;
using namespace morva::core::restore;

namespace {

// Fakes sharing beginnings, holding spaces and punctuation, in several
// scripts; a short and an ambiguous one that are never looked for inside.
const std::vector<std::string_view>& fakes() {
  static const std::vector<std::string_view> words = {
      "kilo",
      "kilos",
      "kilom",
      "Pisa",
      "Pisa Nord",
      "Pisa-Nord 2",
      "x.y z",
      "a_b",
      "caf\u00e9",
      "caf\u00e9s",
      "\u0441\u0438\u043d\u0438\u0439",
      "\u4e00\u4e8c\u4e09",
      "12-34",
      "K-733",
      "(Beta)",
  };
  return words;
}

const ReverseMap& reverse() {
  static const ReverseMap map = [] {
    ReverseMap m;
    int n = 0;
    for (std::string_view w : fakes())
      m.add(Raw("orig" + std::to_string(++n)), Raw(std::string(w)));
    m.add(Raw(std::string("short")), Raw(std::string("ab")));
    m.add(Raw(std::string("one")), Raw(std::string("Same")));
    m.add(Raw(std::string("two")), Raw(std::string("Same")));
    return m;
  }();
  return map;
}

const morva::base::Regex& regex() {
  static const morva::base::Regex re("(?<!\\w)(?:" + std::string(trie_pattern(fakes())) +
                                     ")(?!\\w)");
  return re;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ReverseMap& map = reverse();
  const WordMatcher* matcher = map.inner();
  check(matcher != nullptr);

  std::vector<std::pair<std::size_t, std::size_t>> hits;
  std::size_t pos = 0;
  while (auto hit = matcher->find(text, pos)) {
    check(hit->begin >= pos && hit->end > hit->begin && hit->end <= text.size());
    hits.emplace_back(hit->begin, hit->end);
    pos = hit->end;
  }

  RestoreCounts counts;
  const std::string restored = map.replace_inside(text, counts);
  check(counts.inside == static_cast<std::int64_t>(hits.size()));
  if (hits.empty()) check(restored == text);

  if (morva::base::is_valid_utf8(text)) {
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    regex().for_each(text, [&](const morva::base::Match& m) {
      expected.emplace_back(m.start(), m.end());
      return true;
    });
    check(hits == expected);
  }
  return 0;
}
