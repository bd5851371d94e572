// The leak matcher over arbitrary bytes, with a small fixed set of originals:
// hits, contains, is_original, find_words and word_runs must answer for any
// text, never crash, hang or throw, and agree with each other. The set holds
// an original of MAX_WORDS words, so the matcher tries runs as long as
// word_runs lists, and the originals a text holds are exactly the runs of
// word_runs that are long enough and in the set. normalize is checked against
// the white-space split and case folding it stands for.
#include "morva/core/replace/leaks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/secrets.hpp"

using namespace morva::core;
using namespace morva::core::replace;

namespace {

const SecretValueSet& originals() {
  static const SecretValueSet set{
      "oak",
      "ab",
      "blue harbour",
      "harbour",
      "harbour.",
      "oak, blue",
      "l'arte",
      "l\u2019arte",
      "x-ray",
      "x_y",
      "1.5",
      "caf\u00e9",
      "strasse",
      "\u0441\u0438\u043d\u0438\u0439 oak",
      "a b c d e f g h",
      "one two three four five six seven eight nine",
  };
  return set;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SecretValueSet& set = originals();
  static const LeakMatcher matcher(set);

  const std::vector<std::string> all = matcher.hits(text);
  const std::vector<std::string> first = matcher.hits(text, true);
  const bool contains = matcher.contains(text);
  check(contains == !first.empty());
  check(first.size() <= 1);
  check(all.empty() == first.empty());
  if (matcher.is_original(text)) check(contains);

  const std::string norm = normalize(text);
  std::size_t last = 0;
  for (const WordSpan& w : find_words(norm)) {
    check(w.begin >= last && w.begin < w.end && w.end <= norm.size());
    last = w.end;
  }

  // The runs are many strings per word: bound the text they are built from.
  if (norm.size() > 4096) return 0;

  // normalize walks the bytes once; it must equal the split, join and fold
  // it stands for.
  std::string joined;
  for (std::string_view piece : morva::base::split(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  check(norm == morva::base::casefold(joined));

  std::unordered_set<std::string> expected;
  for (std::string_view run : word_runs(norm))
    if (morva::base::cp_length(run) >= MIN_CHARS && set.contains(run)) expected.emplace(run);
  const std::unordered_set<std::string> got(all.begin(), all.end());
  check(got.size() == all.size());  // each original once
  check(got == expected);
  if (!first.empty()) check(got.contains(first.front()));
  return 0;
}
