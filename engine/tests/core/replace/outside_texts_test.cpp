#include "morva/core/replace/outside_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::replace {
namespace MORVA_TEST_FILE {

// What a text standing outside the zones makes taken: the text in any
// spelling, and each run of up to MAX_SPAN_WORDS whole words of it, as the
// restore's whole-word scan would find a fake inside it; never part of a word.
struct TakenCase {
  const char* name;
  std::string outside;
  std::string candidate;  // as the session spells it before normalising
  bool taken;
};

void PrintTo(const TakenCase& c, std::ostream* os) {
  *os << c.name;
}

class OutsideTextsTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(OutsideTextsTest, TakesTheTextAndItsRunsOfWords) {
  const TakenCase& c = GetParam();
  OutsideTexts texts;
  texts.observe(c.outside);
  texts.observe("unrelated filler");
  texts.seal();
  EXPECT_EQ(texts.taken(normalize(c.candidate)), c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTextsTest,
    ::testing::Values(
        TakenCase{"placeholder_whole", "Item_0001", "Item_0001", true},
        TakenCase{"other_case", "ITEM_0001", "Item_0001", true},
        TakenCase{"edge_and_inner_space", "  Anna \n Rossi\r", "Anna Rossi", true},
        TakenCase{"word_inside_a_sentence", "vedi Item_0001, grazie", "Item_0001", true},
        TakenCase{"run_inside_a_sentence", "Dear Anna Maria Rossi, hello", "Anna Maria Rossi",
                  true},
        TakenCase{"one_name_of_a_full_name", "Anna Rossi", "Rossi", true},
        TakenCase{"email_part", "write to anna.rossi@example.com", "rossi@example.com", true},
        TakenCase{"accented_words", "Città di Bérgamo", "BÉRGAMO", true},
        TakenCase{"part_of_a_word", "Item_00012", "Item_0001", false},
        TakenCase{"prefix_of_a_word", "Marion", "Mario", false},
        TakenCase{"longer_than_the_runs", "a b c d e f", "a b c d e", false},
        TakenCase{"run_of_four", "a b c d e f", "b c d e", true},
        TakenCase{"across_a_removed_gap", "Anna Rossi", "AnnaRossi", false},
        TakenCase{"other_text", "Anna Rossi", "Marco Bianchi", false}),
    [](const ::testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

TEST(OutsideTextsLifeTest, DuplicatesAreKeptOnceAndWipeForgetsAll) {
  OutsideTexts texts;
  EXPECT_TRUE(texts.empty());
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5000; ++i) texts.observe("Code " + std::to_string(i % 100));
  }
  texts.observe("");
  texts.observe(" \n ");
  texts.seal();
  // Each text, its two words: "code" once, "0".."99" once each, and the texts.
  EXPECT_EQ(texts.size(), 1u + 100u + 100u);
  EXPECT_TRUE(texts.taken("code 42"));
  EXPECT_FALSE(texts.taken(""));
  texts.wipe();
  EXPECT_TRUE(texts.empty());
  EXPECT_FALSE(texts.taken("code 42"));
  texts.observe("Anna");
  texts.seal();
  EXPECT_TRUE(texts.taken("anna"));
  EXPECT_FALSE(texts.taken("code 42"));
}

TEST(OutsideTextsLifeTest, EveryTextStaysFoundAcrossCompactionsAndALaterSeal) {
  // Enough distinct texts, repeats among them, for several batches to be
  // digested and the list compacted after each, merging each new part into
  // the sorted one; then more texts after the seal, and a second seal.
  OutsideTexts texts;
  constexpr int kFirst = 90000;
  constexpr int kAll = 93000;
  for (int i = 0; i < kFirst; ++i) {
    texts.observe("t" + std::to_string(i));
    if (i % 3 == 0) texts.observe("t" + std::to_string(i / 2));
  }
  texts.seal();
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kFirst));
  for (int i = kFirst; i < kAll; ++i) texts.observe("t" + std::to_string(i));
  texts.seal();
  texts.seal();  // nothing new: the list stays as it is
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kAll));
  int missing = 0;
  for (int i = 0; i < kAll; ++i) missing += texts.taken("t" + std::to_string(i)) ? 0 : 1;
  EXPECT_EQ(missing, 0);
  for (int i = kAll; i < kAll + 1000; ++i) EXPECT_FALSE(texts.taken("t" + std::to_string(i))) << i;
}

TEST(OutsideTextsLifeTest, TextsDigestedAfterTheSealAreFoundBeforeTheNext) {
  // After a seal, a batch's worth of texts more is digested into the list
  // without another seal: they are found as soon as they are in it, the
  // texts sealed before them too.
  OutsideTexts texts;
  for (int i = 0; i < 1000; ++i) texts.observe("before " + std::to_string(i));
  texts.seal();
  constexpr int kAfter = 40000;  // more than one batch
  for (int i = 0; i < kAfter; ++i) texts.observe("after " + std::to_string(i));
  int missing = 0;
  for (int i = 0; i < 1000; ++i) missing += texts.taken("before " + std::to_string(i)) ? 0 : 1;
  // The first batch after the seal is digested by now; the rest waits.
  for (int i = 0; i < 30000; ++i) missing += texts.taken("after " + std::to_string(i)) ? 0 : 1;
  EXPECT_EQ(missing, 0);
}

TEST(OutsideTextsLifeTest, TwoObjectsKeyTheirDigestsApart) {
  // The digests say nothing outside their object: a text kept by one is not
  // taken by another that never saw it.
  OutsideTexts one;
  OutsideTexts other;
  one.observe("Anna");
  one.seal();
  other.observe("Marco");
  other.seal();
  EXPECT_TRUE(one.taken("anna"));
  EXPECT_FALSE(other.taken("anna"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::replace
