/*
 * Checks that the secret values of a set are found in free text as whole words, whatever the case
 * and spacing, and that longer words holding them do not count. A matcher is built over a set and
 * keeps following it: values added later are found, and wiped ones are not. The tests ask whether
 * a text holds an original, which ones and in what order, and whether the text is itself one. The
 * splitting into words and runs of words is tested on its own.
 */
#include "morva/core/leaks.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morva::core {
namespace {

using Hits = std::vector<std::string>;

TEST(LeakMatcherTest, WholeWordsOfNormalizedText) {
  SecretValueSet set{"oak", "ab", "blue harbour", "harbour", "l'arte", "x-ray", "acme corp"};
  const LeakMatcher m(set);
  struct Case {
    const char* text;
    bool contains;
  };
  // A hyphen or apostrophe inside a word belongs to it, so "x-ray" does not match "x ray", while
  // punctuation around a word is ignored.
  const Case cases[] = {
      {"the old oak stands", true},
      {"OAK", true},
      {"ab", false},  // shorter than MIN_CHARS
      {"x ab y", false},
      {"near Blue    HARBOUR today", true},
      {"harbourside", false},
      {"Harbour,", true},
      {"the harbour", true},
      {"Ask L'Arte.", true},
      {"an X-Ray.", true},
      {"x ray", false},
      {"acme-corp", false},  // one word for the matcher
      {"ACME Corp\t2024", true},
      {"oaks", false},
      {"", false},
      {"   \t ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(m.contains(c.text), c.contains);
    EXPECT_EQ(m.hits(c.text).empty(), !c.contains);
  }
  EXPECT_FALSE(m.is_original("ab"));
  EXPECT_FALSE(m.is_original("oak tree"));
  // contains() searches within the text, whereas is_original() above compares all of it.
  EXPECT_TRUE(m.contains("oak tree"));
  EXPECT_TRUE(m.is_original("  OAK "));
  EXPECT_EQ(m.count(std::vector<std::string>{"x", "the oak", "oak"}), 2u);
  std::ostringstream os;
  // The printed form gives a count and no original. The 7 includes "ab", though it is too short to
  // match.
  os << m;
  EXPECT_EQ(os.str(), "LeakMatcher(7 redacted)");
}

TEST(LeakMatcherTest, HitsInOrderOfFirstOccurrenceAndFirstMode) {
  SecretValueSet set{"oak", "blue harbour", "harbour", "zeta", "alpha"};
  const LeakMatcher m(set);
  EXPECT_EQ(m.hits("oak blue harbour", true), Hits{"oak"});
  // Overlapping originals are both reported: "blue harbour" starts at offset 4, "harbour" at 9.
  EXPECT_EQ(m.hits("oak blue harbour"), (Hits{"oak", "blue harbour", "harbour"}));
  EXPECT_EQ(m.hits("Zeta, alpha; zeta OAK"), (Hits{"zeta", "alpha", "oak"}));
  EXPECT_EQ(m.hits("blue harbour", true), Hits{"blue harbour"});  // the whole text first
  // First mode need not return the first entry of the full list: "harbour" stands in the text as
  // it is, while "blue harbour" appears only once the comma is dropped.
  EXPECT_EQ(m.hits("the blue, harbour", true), Hits{"harbour"});
  // Through the word list only: punctuation between the words.
  EXPECT_EQ(m.hits("the blue, harbour"), (Hits{"blue harbour", "harbour"}));
}

TEST(LeakMatcherTest, LongOriginalsAndLongestTrackedAsOriginalsArrive) {
  SecretValueSet set;
  const LeakMatcher m(set);
  EXPECT_FALSE(m);
  EXPECT_FALSE(m.contains("anything at all"));
  EXPECT_EQ(m.longest(), 1u);
  // Added after the matcher was built: multi-word originals are found too.
  set.add("blue harbour");
  EXPECT_TRUE(m);
  EXPECT_EQ(m.longest(), 2u);
  EXPECT_TRUE(m.contains("near blue harbour today"));
  const std::string nine = "one two three four five six seven eight nine";
  set.add(nine);
  // Nine words exceed the cap, so such an original is found only when it is the whole text. A
  // single word in front, as in "zero one two...", hides it.
  EXPECT_EQ(m.longest(), MAX_WORDS);
  EXPECT_TRUE(m.contains("One  two three four five six seven eight NINE"));
  EXPECT_FALSE(m.contains("zero " + nine));
  set.wipe();
  EXPECT_FALSE(m.contains("near blue harbour today"));
}

TEST(LeakMatcherTest, WordsFollowPythonWordCharacters) {
  // A combining mark ends a word: "cafe" + U+0301 holds the word "cafe".
  SecretValueSet set{"cafe", "naïve", "l’arte"};
  const LeakMatcher m(set);
  EXPECT_TRUE(m.contains("un cafe\u0301 buono"));
  EXPECT_TRUE(m.contains("très NAÏVE!"));
  EXPECT_TRUE(m.contains("(L’Arte)"));
  EXPECT_FALSE(m.contains("naïveté"));
  // Underscores, dots and hyphens are trimmed from the ends but kept inside, so "__a-b--" gives
  // "a-b" and ".." gives no word.
  const auto words = find_words("_x.y_ __a-b-- 12½ ..");
  std::vector<std::string> texts;
  for (const auto& w : words)
    texts.push_back(std::string("_x.y_ __a-b-- 12½ ..").substr(w.begin, w.end - w.begin));
  EXPECT_EQ(texts, (std::vector<std::string>{"x.y", "a-b", "12½"}));
}

TEST(LeakMatcherTest, WordRuns) {
  // An empty text still has one run, the empty string.
  const auto empty = word_runs("");
  EXPECT_EQ(empty, (std::unordered_set<std::string>{""}));
  const auto runs = word_runs("the quick, brown fox");
  for (const char* expected :
       {"the quick, brown fox", "quick,", "quick brown", "the quick,", "brown fox", "the", "fox"})
    EXPECT_TRUE(runs.contains(expected)) << expected;
  EXPECT_FALSE(runs.contains("quick, brown fox x"));
}

TEST(LeakMatcherTest, ManyOriginalsSharingPrefixesAndSuffixes) {
  SecretValueSet set;
  std::vector<std::string> all;
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 100000, so the 3000 numbers are all different and the hit count
    // below can equal the list's size. For example, 13 gives 102947, hence "cust2947".
    all.push_back("cust" + std::to_string(i * 7919 % 100000));
    set.add(all.back());
  }
  set.add("ust1");  // a suffix of others: must not fire inside them
  const LeakMatcher m(set);
  std::string text;
  for (const auto& s : all) text += "x " + s + ", ";
  const auto hits = m.hits(text);
  EXPECT_EQ(hits.size(), all.size());
  EXPECT_EQ(hits.front(), all.front());
  // "ust1" occurs in both words, but a letter or digit touches it each time.
  EXPECT_FALSE(m.contains("cust1x ust10"));
}

}  // namespace
}  // namespace morva::core
