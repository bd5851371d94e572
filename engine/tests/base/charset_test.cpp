/*
 * Checks charset guessing in two halves: the mapping from ICU's charset names to Python codec
 * names, and the candidate list that detect_charsets builds from a byte sample. The list is
 * ordered, and the tests take its front as the best guess. It may be empty, so they assert that it
 * is not before reading the front.
 */
#include "morva/base/charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morva::base {
namespace MORVA_TEST_FILE {

TEST(Charset, IcuNamesBecomePythonCodecNames) {
  struct Case {
    const char* icu;
    const char* codec;
  };
  // Little-endian UTF-16 maps to plain utf_16 while big-endian keeps its suffix. The last row
  // shows the fallback for a name without a special spelling: lower case, with hyphens turned into
  // underscores.
  const Case cases[] = {
      {"ISO-8859-1", "latin_1"},  {"ISO-8859-2", "iso8859_2"},        {"windows-1252", "cp1252"},
      {"windows-1250", "cp1250"}, {"windows-1251", "cp1251"},         {"UTF-8", "utf_8"},
      {"UTF-16LE", "utf_16"},     {"UTF-16BE", "utf_16_be"},          {"KOI8-R", "koi8_r"},
      {"Shift_JIS", "shift_jis"}, {"Some-New-Name", "some_new_name"},
  };
  for (const auto& c : cases) EXPECT_EQ(codec_name_for_icu(c.icu), c.codec) << c.icu;
}

TEST(Charset, EmptySampleHasNoCandidates) {
  EXPECT_TRUE(detect_charsets("").empty());
}

// Latin text with bytes in the C1 range is Windows-1252 to ICU; the same text
// without them is ISO 8859-1. Cyrillic Windows-1251 text is recognised as such.
TEST(Charset, DetectsTheCommonSingleBytePages) {
  std::string western;
  for (int i = 0; i < 20; ++i) {
    western += "Le caf\xE9 de la gare est ferm\xE9 le dimanche \x96 \x93vraiment\x94.\n";
  }
  auto w = detect_charsets(western);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), "cp1252");

  std::string latin;
  for (int i = 0; i < 20; ++i) latin += "Le caf\xE9 de la gare est ferm\xE9 le dimanche.\n";
  auto l = detect_charsets(latin);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.front(), "latin_1");

  std::string cyrillic;
  for (int i = 0; i < 20; ++i) {
    // "Привет, как дела? Это пример текста." in Windows-1251.
    cyrillic +=
        "\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0? \xDD\xF2\xEE "
        "\xEF\xF0\xE8\xEC\xE5\xF0 \xF2\xE5\xEA\xF1\xF2\xE0.\n";
  }
  auto c = detect_charsets(cyrillic);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), "cp1251");
}

TEST(Charset, CandidatesAreDistinct) {
  std::string sample = "abc \xE9\xE8\xE0 def\n";
  auto all = detect_charsets(sample);
  // Starting at i + 1 compares each pair once and never a name with itself.
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
