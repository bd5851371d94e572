/*
 * Runs WordFinder over short texts and compares the hits, in text order, with hand-written or
 * generated lists. Both tests go through one helper, which builds a finder from the keys, folds
 * the text, and pairs the stretch of unfolded text each hit covers with the key it found. So a
 * wrong place, a wrong key, a missed hit and an extra one all fail the same comparison.
 */
#include "morva/core/restore/text/word_finder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

// Each hit as the original text it covers and the key it found.
std::vector<std::pair<std::string, std::string>> hits(const std::vector<std::string_view>& keys,
                                                      std::string_view text) {
  const WordFinder finder(keys);
  const FoldedText folded(text);
  std::vector<std::pair<std::string, std::string>> out;
  finder.for_each(folded, [&](const WordFinder::Hit& hit) {
    // A hit's bounds count in the folded text, so they must be mapped back before they can cut the
    // caller's text.
    const auto [first, last] = folded.original_range(hit.first, hit.last);
    out.emplace_back(std::string(text.substr(first, last - first)), std::string(finder.key(hit)));
  });
  return out;
}

using Found = std::vector<std::pair<std::string, std::string>>;

TEST(WordFinder, FindsTheLongestWholeKeyAtEachPlace) {
  struct Case {
    const char* what;
    std::vector<std::string_view> keys;
    std::string_view text;
    Found found;
  };
  // In the first case "anna müller 1" cannot complete "anna müller 12", so the hit falls back to
  // "anna müller". In the number case the full stop after the last 15.06 is followed by a space,
  // not a digit, so that one counts.
  const std::vector<Case> cases = {
      {"keys that share their start, given out of order",
       {"anna müller 12", "anna", "anna müller", "anna müller 12"},
       "Anna Müller 12 met anna müller 1 and ANNA.",
       {{"Anna Müller 12", "anna müller 12"}, {"anna müller", "anna müller"}, {"ANNA", "anna"}}},
      {"a key never inside a longer word",
       {"ann", "rossi"},
       "Anna Rossini, ann, rossi_x, rossi.",
       {{"ann", "ann"}, {"rossi", "rossi"}}},
      {"a space of a key takes any run of white space",
       {"rossi mario"},
       "Rossi \t  Mario wrote",
       {{"Rossi \t  Mario", "rossi mario"}}},
      {"a folding that expands", {"strasse 5"}, "Straße 5", {{"Straße 5", "strasse 5"}}},
      {"a key not yet folded keeps its own spelling",
       {"Zeta Spa", "omega"},
       "zeta spa, OMEGA",
       {{"zeta spa", "Zeta Spa"}, {"OMEGA", "omega"}}},
      {"a key of ill-formed bytes is found as U+FFFD",
       {"ab\xff"},
       "x ab\xff y",
       {{"ab\xff", "ab\xEF\xBF\xBD"}}},
      {"a number key never inside a longer number",
       {"15.06", "2023"},
       "15.06.2023, 1.15.06 or 15.06,5; paid 15.06. in 2023.",
       {{"15.06", "15.06"}, {"2023", "2023"}}},
      {"no key", {}, "anything", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hits(c.keys, c.text), c.found) << c.what;
}

TEST(WordFinder, ManyKeysSpelledInPartsMakeOneTrie) {
  // Enough keys to be spelled and sorted in parts: numbered names given in
  // a shuffled order, some sharing their start with a longer key, and
  // aliases not yet folded, so that every part holds pieces of the same
  // branches.
  std::vector<std::string> owned;
  for (int i = 0; i < 30'000; ++i) {
    // 7919 shares no factor with 30,000, so n takes each value from 0 to 29,999 once and no key
    // repeats.
    const int n = i * 7919 % 30'000;
    owned.push_back("name " + std::to_string(n));
    if (n % 3 == 0) owned.push_back("Alias " + std::to_string(n));
    if (n % 1'000 == 0) owned.push_back("name " + std::to_string(n) + " jr");
  }
  // The views point into the strings of owned, which must not grow from here on.
  const std::vector<std::string_view> keys(owned.begin(), owned.end());
  std::string all;
  Found each;
  for (const std::string& key : owned) {
    // The comma keeps "name 3000" from running on into a following word.
    all += key + ", ";
    each.emplace_back(key, key);
  }
  EXPECT_EQ(hits(keys, all), each);
  // "name 30000" holds the key "name 3000" but goes on with a digit, and 13 is no multiple of 3,
  // so neither gives a hit.
  EXPECT_EQ(hits(keys, "NAME 29999, name 3000 jr and name 30000 or alias 12, alias 13."),
            (Found{{"NAME 29999", "name 29999"},
                   {"name 3000 jr", "name 3000 jr"},
                   {"alias 12", "Alias 12"}}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
