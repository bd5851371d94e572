/*
 * Checks text search from the outside: a query is built from a string and flags and asked about
 * one cell at a time, and a result object collects the hits up to a cap. Matching rules live in
 * one table that a single loop walks, so a new rule needs only a new row. The other tests cover
 * the numeric pre-check, equality with hashing, the redacted printed form and the cap. Each test
 * builds its own objects, so their order does not matter.
 */
#include "morva/core/find.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace morva::core {
namespace MORVA_TEST_FILE {

// Rows are filled by position, so swapping two of the three flags here would still compile and
// silently change what every row tests.
struct MatchCase {
  const char* query;
  bool match_case;
  bool whole_word;
  bool whole_cell;
  const char* cell;
  bool expected;
};

TEST(TextQueryTest, MatchTable) {
  // For whole word, the edge is judged from the character next to the match, even when the query
  // ends in punctuation: "ann." fails in "ann.x" because x follows the dot, and passes in "ann. x"
  // because a space does.
  const MatchCase cases[] = {
      // every character is literal
      {"a.c", false, false, false, "a.c", true},
      {"a.c", false, false, false, "xa.cx", true},
      {"a.c", false, false, false, "abc", false},
      {"(1+2)*3", false, false, false, "(1+2)*3", true},
      {"a\\E.*", false, false, false, "xa\\E.*y", true},
      {"a\\E.*", false, false, false, "a\\Exyz", false},
      {"[a-z]+$", false, false, false, "[a-z]+$", true},
      {"^x|y", false, false, false, "y", false},
      // case
      {"ALPHA", false, false, false, "alpha", true},
      {"ALPHA", false, false, false, "Alpha", true},
      {"ALPHA", true, false, false, "alpha", false},
      {"ALPHA", true, false, false, "Alpha", false},
      {"ALPHA", true, false, false, "xALPHAx", true},
      {"straße", false, false, false, "STRASSE", false},  // one code point each side
      {"STRAẞE", false, false, false, "straße", true},    // capital sharp s folds to ß
      {"ΣΟΦΟΣ", false, false, false, "σοφος", true},      // final sigma folds to σ
      {"İ", false, false, false, "i", false},             // no full folding
      // whole word
      {"ann", false, true, false, "Anna", false},
      {"ann", false, true, false, "ann_b", false},
      {"ann", false, true, false, "ann1", false},
      {"ann", false, true, false, "annè", false},
      {"ann", false, true, false, "ann", true},
      {"ann", false, true, false, "ann.", true},
      {"ann", false, true, false, "ann-marie", true},
      {"ann", false, true, false, "(ann)", true},
      {"ann", false, true, false, "Ann", true},
      {"ann", false, true, false, "Anna and ann", true},  // a later occurrence counts
      {"ann", false, true, false, "xann²", false},        // superscript two is numeric
      {"ann", false, true, false, "ann\u0301", true},     // a combining mark is no word char
      {"ann.", false, true, false, "ann.x", false},
      {"ann.", false, true, false, "ann. x", true},
      // whole cell
      {" Rome ", false, false, true, "Rome", true},
      {" Rome ", false, false, true, "  rome", true},
      {" Rome ", false, false, true, "rome\t", true},
      {" Rome ", false, false, true, "\u00a0rome\u001f\u3000", true},
      {" Rome ", false, false, true, "Rome city", false},
      {" Rome ", false, false, true, "Ro me", false},
      {"New York", false, false, true, "New  York", false},
      {"New York", false, false, true, "new york", true},
      {"ann", false, true, true, "ann-marie", false},  // whole cell wins over whole word
      {"ann", false, true, true, " ann ", true},
      // leading space is literal without whole cell
      {" 12", false, false, false, "a 12", true},
      {" 12", false, false, false, "12", false},
      // empty and blank queries
      {"", false, false, false, "", true},
      {"", false, false, false, "anything", true},
      {"", false, false, true, "", true},
      {"", false, false, true, " \t", true},
      {"", false, false, true, "x", false},
      {"  ", false, false, true, "\n", true},
      {"  ", false, false, false, "a  b", true},
      {"  ", false, false, false, "a b", false},
      // ill-formed bytes in a cell never break matching
      {"ab", false, false, false,
       "\xff"
       "ab\xc3",
       true},
  };
  for (const auto& c : cases) {
    // The trace omits the flags, so "ALPHA / alpha" can come from two rows; the expected value in
    // the failure tells them apart.
    SCOPED_TRACE(std::string(c.query) + " / " + c.cell);
    const TextQuery q(c.query, c.match_case, c.whole_word, c.whole_cell);
    EXPECT_EQ(q.matches(c.cell), c.expected);
  }
}

TEST(TextQueryTest, CouldMatchNumber) {
  // One digit anywhere is enough, and ² and ٣ count as digits while ½ does not. Without a digit,
  // the trimmed text must be a whole truth word, so "vero" passes and "vero!" fails.
  const std::pair<const char*, bool> cases[] = {
      {"2024", true}, {"12:30", true},   {"x²", true},   {" 3 ", true},   {"٣", true},
      {"TRUE", true}, {" Falso ", true}, {"vero", true}, {"false", true}, {"vero!", false},
      {"-", false},   {".", false},      {"yes", false}, {"", false},     {"½", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TextQuery(text).could_match_number(), expected) << text;
    // Turning match_case on must not change the answer, even for the truth words.
    EXPECT_EQ(TextQuery(text, true).could_match_number(), expected) << text;
  }
}

TEST(TextQueryTest, EqualityHashAndPrintedForm) {
  const TextQuery a("Mario Rossi", false, true);
  EXPECT_EQ(a, TextQuery("Mario Rossi", false, true));
  EXPECT_FALSE(a == TextQuery("Mario Rossi", true, true));
  // The set shrinks to one element only if equal queries also hash alike, so this covers the hash
  // and operator== together.
  std::unordered_set<TextQuery, TextQueryHash> set{a, TextQuery("Mario Rossi", false, true)};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(to_string(a), "TextQuery(<redacted>)");
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "TextQuery(<redacted>)");
}

TEST(FindResultTest, KeepsTheFirstHitsAndCountsAll) {
  FindResult r;
  EXPECT_FALSE(r.truncated());
  // Fills the result exactly to the cap, which must not yet count as truncated. The literal 10000
  // has to stay equal to MAX_HITS.
  for (std::int64_t i = 0; i < 10000; ++i) r.add("s1", i, i % 7);
  EXPECT_EQ(r.total(), 10000);
  EXPECT_FALSE(r.truncated());
  // One hit past the cap raises the total but is not stored, so the last kept hit is still row
  // 9999 of "s1", with 9999 % 7 = 3.
  r.add("s2", 0, 0);
  EXPECT_EQ(r.total(), 10001);
  EXPECT_TRUE(r.truncated());
  ASSERT_EQ(r.hits().size(), MAX_HITS);
  EXPECT_EQ(r.hits().front(), (FindHit{"s1", 0, 0}));
  EXPECT_EQ(r.hits().back(), (FindHit{"s1", 9999, 9999 % 7}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
