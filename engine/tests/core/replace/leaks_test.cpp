#include "morva/core/replace/leaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

using Hits = std::vector<std::string>;

// ---- a plain reference: the documented lookup, run by run -------------------

std::string reference_normalize(std::string_view text) {
  std::string joined;
  for (std::string_view piece : base::split(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return base::casefold(joined);
}

// The words of a text, code point by code point.
std::vector<std::string> reference_words(std::string_view text) {
  const std::u32string cps = base::decode_utf8(text);
  const auto starts = [](char32_t c) { return base::is_alnum(c); };
  const auto inside = [&](char32_t c) {
    return starts(c) || std::u32string_view(U"_.'\u2019@&/+-").find(c) != std::u32string_view::npos;
  };
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < cps.size()) {
    if (!starts(cps[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    for (std::size_t j = i + 1; j < cps.size() && inside(cps[j]); ++j)
      if (starts(cps[j])) end = j + 1;
    out.push_back(base::encode_utf8(cps.substr(i, end - i)));
    i = end;
  }
  return out;
}

std::size_t reference_longest(const SecretValueSet& set) {
  std::size_t longest = 1;
  for (std::string_view o : set)
    longest = std::max(longest,
                       std::min<std::size_t>(MAX_WORDS, std::count(o.begin(), o.end(), ' ') + 1));
  return longest;
}

Hits reference_hits(const SecretValueSet& set, std::string_view text, bool first) {
  Hits found;
  if (text.empty() || set.empty()) return found;
  const std::string norm = reference_normalize(text);
  const auto counts = [&set](const std::string& c) {
    return base::cp_length(c) >= MIN_CHARS && set.contains(c);
  };
  // Byte offset in norm of each entry of both lists, for the result's order.
  std::map<std::string, std::size_t> first_at;
  const auto add = [&](const std::string& c, std::size_t at) {
    const auto it = first_at.find(c);
    if (it == first_at.end() || at < it->second) first_at[c] = at;
  };
  if (counts(norm)) {
    if (first) return {norm};
    add(norm, 0);
  }
  std::vector<std::string> tokens;
  std::vector<std::size_t> token_at;
  for (std::string_view t : base::split(norm, " ")) {
    token_at.push_back(static_cast<std::size_t>(t.data() - norm.data()));
    tokens.emplace_back(t);
  }
  std::vector<std::string> words = reference_words(norm);
  std::vector<std::size_t> word_at;
  std::size_t from = 0;
  for (const std::string& w : words) {
    from = norm.find(w, from);
    word_at.push_back(from);
    from += w.size();
  }
  const std::size_t longest = reference_longest(set);
  for (const auto* list : {&tokens, &words}) {
    const auto& at = list == &tokens ? token_at : word_at;
    const std::size_t n = list->size();
    for (std::size_t size = 1; size <= std::min(longest, n); ++size) {
      for (std::size_t start = 0; start + size <= n; ++start) {
        std::string run = (*list)[start];
        for (std::size_t k = start + 1; k < start + size; ++k) run += ' ' + (*list)[k];
        if (run == norm || !counts(run)) continue;
        if (first) return {run};
        add(run, at[start]);
      }
    }
  }
  std::vector<std::pair<std::size_t, std::string>> ordered;
  for (const auto& [run, pos] : first_at) ordered.emplace_back(pos, run);
  std::sort(ordered.begin(), ordered.end());
  for (auto& [pos, run] : ordered) found.push_back(std::move(run));
  return found;
}

TEST(LeakMatcherTest, WholeWordsOfNormalizedText) {
  SecretValueSet set{"oak", "ab", "blue harbour", "harbour", "l'arte", "x-ray", "acme corp"};
  const LeakMatcher m(set);
  struct Case {
    const char* text;
    bool contains;
  };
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
  EXPECT_TRUE(m.contains("oak tree"));
  EXPECT_TRUE(m.is_original("  OAK "));
  EXPECT_EQ(m.count(std::vector<std::string>{"x", "the oak", "oak"}), 2u);
  std::ostringstream os;
  os << m;
  EXPECT_EQ(os.str(), "LeakMatcher(7 redacted)");
}

TEST(LeakMatcherTest, HitsInOrderOfFirstOccurrenceAndFirstMode) {
  SecretValueSet set{"oak", "blue harbour", "harbour", "zeta", "alpha"};
  const LeakMatcher m(set);
  EXPECT_EQ(m.hits("oak blue harbour", true), Hits{"oak"});
  EXPECT_EQ(m.hits("oak blue harbour"), (Hits{"oak", "blue harbour", "harbour"}));
  EXPECT_EQ(m.hits("Zeta, alpha; zeta OAK"), (Hits{"zeta", "alpha", "oak"}));
  EXPECT_EQ(m.hits("blue harbour", true), Hits{"blue harbour"});  // the whole text first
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
  EXPECT_EQ(m.longest(), MAX_WORDS);
  EXPECT_TRUE(m.contains("One  two three four five six seven eight NINE"));
  EXPECT_FALSE(m.contains("zero " + nine));
  set.wipe();
  EXPECT_FALSE(m.contains("near blue harbour today"));
  // Refilled to the size it had before: the new originals are found all the same.
  set.add("red lantern");
  set.add("mill");
  EXPECT_TRUE(m.contains("by the red lantern"));
  EXPECT_TRUE(m.contains("old mill road"));
}

TEST(LeakMatcherTest, WordsFollowPythonWordCharacters) {
  // A combining mark ends a word: "cafe" + U+0301 holds the word "cafe".
  SecretValueSet set{"cafe", "naïve", "l’arte"};
  const LeakMatcher m(set);
  EXPECT_TRUE(m.contains("un cafe\u0301 buono"));
  EXPECT_TRUE(m.contains("très NAÏVE!"));
  EXPECT_TRUE(m.contains("(L’Arte)"));
  EXPECT_FALSE(m.contains("naïveté"));
  const auto words = find_words("_x.y_ __a-b-- 12½ ..");
  std::vector<std::string> texts;
  for (const auto& w : words)
    texts.push_back(std::string("_x.y_ __a-b-- 12½ ..").substr(w.begin, w.end - w.begin));
  EXPECT_EQ(texts, (std::vector<std::string>{"x.y", "a-b", "12½"}));
}

TEST(LeakMatcherTest, WordRuns) {
  const auto empty = word_runs("");
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty.contains(""));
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
  EXPECT_FALSE(m.contains("cust1x ust10"));
}

// A token that cancels itself at its n-th look.
class CancelAtLook final : public CancelToken {
 public:
  explicit CancelAtLook(int n) : n_(n) {}
  int looks = 0;
  void check(std::int64_t items) override {
    if (++looks == n_) cancel();
    CancelToken::check(items);
  }

 private:
  int n_;
};

TEST(LeakMatcherTest, PrepareLooksAtItsTokenAndACancelLeavesTheMatcherWhole) {
  SecretValueSet set;
  for (int i = 0; i < 12000; ++i) set.add("client " + std::to_string(i));
  const LeakMatcher m(set);
  for (const int at : {1, 3, 5}) {
    CancelAtLook token(at);
    EXPECT_MORVA_ERROR(m.prepare(&token), ErrorCode::CANCELLED, "");
    EXPECT_EQ(token.looks, at);
  }
  // Built at the first search instead, with the same answers.
  EXPECT_TRUE(m.contains("see client 11999 here"));
  EXPECT_FALSE(m.contains("client 12000"));
  CancelToken live;
  m.prepare(&live);
  EXPECT_EQ(m.hits("client 7, client 8").size(), 2u);
}

TEST(LeakMatcherTest, MatchersOfOneSetShareItsIndexUntilTheSetChanges) {
  SecretValueSet set;
  for (int i = 0; i < 12000; ++i) set.add("client " + std::to_string(i));
  EXPECT_EQ(set.word_index(), nullptr);
  const LeakMatcher first(set);
  first.prepare(nullptr);
  EXPECT_NE(set.word_index(), nullptr);
  // A later matcher of the same originals builds nothing: a token that
  // cancels at its first look is never looked at.
  const auto builds_nothing = [](const LeakMatcher& m) {
    CancelAtLook token(1);
    m.prepare(&token);
    return token.looks == 0;
  };
  const LeakMatcher second(set);
  EXPECT_TRUE(builds_nothing(second));
  EXPECT_TRUE(second.contains("see client 11999 here"));
  // A new original lets the index go: the next question builds one that
  // holds it, and it is kept in turn.
  set.add("blue harbour");
  EXPECT_EQ(set.word_index(), nullptr);
  EXPECT_TRUE(first.contains("near blue harbour today"));
  EXPECT_NE(set.word_index(), nullptr);
  const LeakMatcher third(set);
  EXPECT_TRUE(builds_nothing(third));
  EXPECT_TRUE(third.contains("near blue harbour today"));
  // A wipe lets it go too, and a set moved into another takes none along.
  set.wipe();
  EXPECT_EQ(set.word_index(), nullptr);
  EXPECT_FALSE(third.contains("see client 11999 here"));
  SecretValueSet other{"red lantern"};
  const LeakMatcher of_other(other);
  EXPECT_TRUE(of_other.contains("by the red lantern"));
  set = std::move(other);
  EXPECT_EQ(set.word_index(), nullptr);
  EXPECT_EQ(other.word_index(), nullptr);
  EXPECT_TRUE(LeakMatcher(set).contains("by the red lantern"));
  // A set made by moving takes the index along; the one moved from holds
  // nothing, and its matcher finds nothing.
  const LeakMatcher of_set(set);
  EXPECT_TRUE(of_set.contains("by the red lantern"));
  SecretValueSet moved(std::move(set));
  EXPECT_NE(moved.word_index(), nullptr);
  EXPECT_EQ(set.word_index(), nullptr);
  EXPECT_FALSE(of_set.contains("by the red lantern"));
  EXPECT_TRUE(builds_nothing(LeakMatcher(moved)));
}

// Random texts from pieces that stress the edges of words and tokens
// (punctuation, combining marks, non-ASCII white space, ill-formed bytes,
// case), checked against the reference in all modes.
TEST(LeakMatcherTest, AgreesWithThePlainLookupOnRandomTexts) {
  SecretValueSet set{"oak",
                     "ab",
                     "blue harbour",
                     "harbour",
                     "harbour,",
                     "l'arte",
                     "x-ray",
                     "oak oak",
                     "oak, blue",
                     "stra\u00dfe",  // never found: normalized texts fold it to "strasse"
                     "strasse oak",
                     "caf\u00e9",
                     "cafe",
                     "na\u00efve oak",
                     "x_y",
                     "1.5",
                     "a b c d e f g h",
                     "a b c d e f g h i",
                     "oak-harbour"};
  const LeakMatcher m(set);
  const char* pieces[] = {
      "oak", "OAK", "Blue", "harbour", "Harbour", "x", "-", "Ray", "X-RAY", "l'", "arte",
      "L\u2019Arte", ",", ".", "_", "y", "a", "b", "c d e", "f g h", "i", "Stra\u00dfe", "STRASSE",
      "caf\u00e9", "cafe\u0301", "NA\u00cfVE", "1.5", "15", "\u00a0", "\t", "\xff", "\xe2\x80",
      "\xc3", "(", ")", "oak-", "\u00bd", "\u2019",
      // Folds that lengthen or change script, and white space of two and
      // three bytes, next to ill-formed sequences.
      "\u0130", "\u0390", "\u03a3\u03c2", "\u1e9e", "\u2003", "\u0085", "\xdf\xbf", "\xc0\x80",
      "\xc2", "\u0421\u0418\u041d", "\xf0\x9f\x98\x80", "\u00c5ngstr\u00f6m"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> gap(0, 5);
  std::uniform_int_distribution<int> length(1, 14);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int k = length(rng); k > 0; --k) {
      text += pieces[piece(rng)];
      const int g = gap(rng);
      if (g <= 2) text += ' ';
      if (g == 3) text += "  ";
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(normalize(text), reference_normalize(text));
    const Hits expected = reference_hits(set, text, false);
    ASSERT_EQ(m.hits(text), expected);
    ASSERT_EQ(m.hits(text, true), reference_hits(set, text, true));
    ASSERT_EQ(m.contains(text), !expected.empty());
    ASSERT_EQ(m.is_original(text),
              base::cp_length(normalize(text)) >= MIN_CHARS && set.contains(normalize(text)));
  }
}

// hold_originals of one text alone.
bool held_alone(std::string_view text, const SecretValueSet& originals) {
  return hold_originals(std::span<const std::string_view>(&text, 1), originals).front();
}

TEST(HoldsOriginalTest, AsTheMatcherWouldFindItWithoutAnIndex) {
  const SecretValueSet originals{"colombo", "al", "rossi mario", "08075"};
  struct Case {
    const char* text;
    bool held;
  };
  const Case cases[] = {
      {"Stipendio Colombo", true},
      {"COLOMBO", true},
      {"Colombotti", false},
      // "ross" and "mari" lie inside the original's words, not as words.
      {"Ross Mari", false},
      {"Rossi", true},
      {"visto Al", false},
      {"ROSSI   Mario", true},
      {"Mario Rossi", true},
      {" 08075", true},
      {"Nome", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(held_alone(c.text, originals), c.held) << c.text;
  // Asked all at once, as a report asks for its zones' names, each text
  // keeps its own answer, whichever texts share words and in any order.
  std::vector<std::string_view> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  for (int turn = 0; turn < 2; ++turn) {
    const std::vector<bool> held = hold_originals(texts, originals);
    ASSERT_EQ(held.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto c = std::find_if(std::begin(cases), std::end(cases),
                                  [&](const Case& k) { return texts[i] == k.text; });
      EXPECT_EQ(held[i], c->held) << texts[i];
    }
    std::reverse(texts.begin(), texts.end());
  }
  EXPECT_EQ(hold_originals({}, originals), std::vector<bool>());
  // A part of an original that reads otherwise is still part of it.
  const SecretValueSet quoted{"\\hacksaw\\\" jim duggan\""};
  EXPECT_TRUE(held_alone("\"Hacksaw\" Jim Duggan", quoted));
  EXPECT_FALSE(held_alone("Wrestler", quoted));
  EXPECT_FALSE(held_alone("Colombo", SecretValueSet{}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace
