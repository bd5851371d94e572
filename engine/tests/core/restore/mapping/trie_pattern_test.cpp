#include "morva/core/restore/mapping/trie_pattern.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/regex.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

using Hits = std::vector<std::pair<std::size_t, std::size_t>>;

std::string pattern_of(std::vector<std::string_view> words) {
  return std::string(trie_pattern(words));
}

Hits matcher_hits(const WordMatcher& matcher, std::string_view text) {
  Hits hits;
  std::size_t pos = 0;
  // Each hit must have at least one byte: an empty one at pos would leave pos unchanged and the
  // loop would not end.
  while (auto hit = matcher.find(text, pos)) {
    hits.emplace_back(hit->begin, hit->end);
    pos = hit->end;
  }
  return hits;
}

Hits words_in(std::vector<std::string_view> words, std::string_view text) {
  const WordMatcher matcher(words);
  return matcher_hits(matcher, text);
}

TEST(TriePatternTest, ShapesTheWordsAsATrie) {
  struct Case {
    std::vector<std::string_view> words;
    std::string pattern;
  };
  // A word that ends where others go on makes the rest optional: after "kilo" come 's' and 'm',
  // hence "(?:(?:s|m))?". A single continuation needs no inner group, as in "ab(?:c)?". Blanks and
  // punctuation are escaped, a tab as a backslash before the raw tab.
  const Case cases[] = {
      {{"kilo", "kilos", "kilom"}, "kilo(?:(?:s|m))?"},
      {{"kilo", "mega"}, "(?:mega|kilo)"},
      {{"x.y z"}, "x\\.y\\ z"},
      {{}, ""},
      {{"abc", "abc", "abc"}, "abc"},
      {{"ab", "abc"}, "ab(?:c)?"},
      // Children in descending code point order: U+00E9 sorts above 'z'.
      {{"az", "a\xc3\xa9"}, "a(?:\xc3\xa9|z)"},
      {{"a(b)", "a*"}, "a(?:\\*|\\(b\\))"},
      {{"a-b|c", "a#~&"}, "a(?:\\-b\\|c|\\#\\~\\&)"},
      {{"t\tn\n"}, "t\\\tn\\\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern_of(c.words), c.pattern) << c.pattern;
  const std::vector<std::string> owned = {"kilo", "kilos", "kilom"};
  EXPECT_EQ(std::string(trie_pattern(owned)), "kilo(?:(?:s|m))?");
}

TEST(WordMatcherTest, FindsWholeWordsLongestFirst) {
  struct Case {
    std::string text;
    Hits hits;
  };
  const std::vector<std::string_view> kilo = {"kilo", "kilos", "kilom"};
  // Offsets count bytes, not characters. In "kilosx kilo" the x rules out "kilos" and the s rules
  // out the shorter "kilo", so the first hit is at 7.
  const Case cases[] = {
      {"kilos x", {{0, 5}}},
      {"kilosx kilo", {{7, 11}}},
      {"kilom_kilo", {}},
      {"kilo-kilos", {{0, 4}, {5, 10}}},
      {"(kilom).", {{1, 6}}},
      {"1kilo kilo2 kilo", {{12, 16}}},
      // Letters of any script are word characters: é, Cyrillic, a CJK ideograph.
      {"\xc3\xa9kilo kilo\xd0\xb6 \xe4\xb8\x80kilo kilo\xc2\xa0", {{22, 26}}},
      // An ill-formed byte is no word character.
      {"\xff"
       "kilo\x80",
       {{1, 5}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words_in(kilo, c.text), c.hits) << c.text;
}

// The words come in any order, repeated or empty: the matcher is the same.
TEST(WordMatcherTest, OrderRepeatsAndEmptyWordsChangeNothing) {
  const std::vector<std::string_view> kilo = {"kilo", "kilos", "kilom"};
  const std::vector<std::string_view> shuffled = {"kilom", "", "kilos", "kilo",
                                                  "kilom", "", "kilo"};
  for (const std::string_view text : {"kilos x", "kilo-kilos", "kilom kilomx kilo", "xkilo kilos_"})
    EXPECT_EQ(words_in(shuffled, text), words_in(kilo, text)) << text;
  // A list of empty words matches nothing, rather than matching at every gap.
  EXPECT_EQ(words_in({"", ""}, "a b"), Hits{});
}

TEST(WordMatcherTest, ScanStartsAtPositionButSeesTextBefore) {
  const WordMatcher matcher(std::vector<std::string_view>{"abc"});
  const std::string text = "xabc abc";
  // From byte 1 the word "abc" touches the x before it.
  const auto hit = matcher.find(text, 1);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->begin, 5u);
  // Byte 6 lies inside the last "abc" (5 to 8), so no whole word starts from there on.
  EXPECT_FALSE(matcher.find(text, 6).has_value());
}

// The matcher must find exactly what the regex engine finds with the same
// trie inside the boundary rule, a number's continuation through a decimal
// mark included: random words over a small alphabet share prefixes and touch
// each other often.
TEST(WordMatcherTest, AgreesWithTheRegexOfItsPattern) {
  const std::vector<std::string> alphabet = {"a", "b", "\xc3\xa9", "\xd0\xb6",     "_",        "1",
                                             " ", "-", ".",        "\xe2\x80\x94", "\xd9\xa3", ","};
  std::mt19937 random(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto draw = [&](std::size_t min_len, std::size_t max_len) {
    std::string out;
    const std::size_t len = min_len + pick(max_len - min_len + 1);
    for (std::size_t i = 0; i < len; ++i) out += alphabet[pick(alphabet.size())];
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> owned;
    const std::size_t count = 1 + pick(6);
    for (std::size_t i = 0; i < count; ++i) owned.push_back(draw(1, 5));
    const std::vector<std::string_view> words(owned.begin(), owned.end());
    const base::Regex regex("(?<!\\w)(?!(?<=[0-9][.,])[0-9])(?:" + pattern_of(words) +
                            ")(?!\\w)(?!(?<=[0-9])[.,][0-9])");
    const WordMatcher matcher(words);
    for (int t = 0; t < 10; ++t) {
      const std::string text = draw(0, 30);
      Hits expected;
      regex.for_each(text, [&](const base::Match& m) {
        expected.emplace_back(m.start(), m.end());
        return true;
      });
      ASSERT_EQ(matcher_hits(matcher, text), expected) << "round " << round << " text " << t;
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
