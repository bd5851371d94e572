/*
 * Checks how text is folded to plain lower-case ASCII and how the lists of first names, last names
 * and places are loaded. The lists hold folded entries, so finding a word is a plain set search.
 * Tests on the scratch folder write a list file, then call first_names(), last_names() or
 * places(), which read their file on first use and hand back the same set afterwards. A file must
 * therefore be in place before the call that first needs it. The last two tests turn to the real
 * lists, beside the executable and in the source tree.
 */
#include "morva/core/detect/dictionaries.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "morva/base/resources.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

// The results follow from splitting characters into their compatibility parts and then dropping
// what is not ASCII. "ü" becomes "u" plus a mark and loses the mark, while "ß" and "ø" have no
// parts and vanish whole, so "Straße" gives "strae". "½" is 1, a fraction slash and 2, hence "12".
// U+00A0, U+202F and U+3000 split into a plain space and still separate words, but U+1680 and
// U+2028 do not, so "a" and "b" close up. The typographic apostrophe is turned into the ASCII one
// instead of being dropped.
TEST(FoldTest, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Jean-Luc   D\u2019Amico ", "jean-luc d'amico"},
      {"D\u2019Amico", "d'amico"},
      {"D'Amico", "d'amico"},
      {"M\u00fcller", "muller"},
      {"Fran\u00e7ois", "francois"},
      {"S\u00e3o Paulo", "sao paulo"},
      {"Stra\u00dfe", "strae"},
      {"K\u00f8benhavn", "kbenhavn"},
      {"\u0141\u00f3d\u017a", "odz"},
      {"\ufb01le", "file"},
      {"\uff27\uff49\uff55\uff4c\uff49\uff41", "giulia"},
      {"\u00bd", "12"},
      {"\u5317\u4eac", ""},
      {"\u0391\u03b8\u03ae\u03bd\u03b1", ""},
      {"\u041c\u043e\u0441\u043a\u0432\u0430", ""},
      {"a\u00a0b", "a b"},
      {"a\u202fb", "a b"},
      {"a\u3000b", "a b"},
      {"a\u1680b", "ab"},
      {"a\u2028b", "ab"},
      {"a\x1c\x1d\x1e\x1f b", "a b"},
      {"a\t\n\r\v\fb", "a b"},
      {"", ""},
      {"   ", ""},
      {"ABC xyz", "abc xyz"},
      {"\xff\xfe"
       "ab\xc3",
       "ab"},  // ill-formed UTF-8 bytes are dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold(c.in), c.out) << c.out;
    // A list entry is already folded text, so a second pass must leave it alone.
    EXPECT_EQ(fold(fold(c.in)), fold(c.in)) << "fold is idempotent";
  }
}

// Gives each test its own empty folder for word lists. TearDown clears the override so that later
// tests do not look in a folder that is gone.
class WordListDir : public ::testing::Test {
 protected:
  void SetUp() override { set_word_list_dir_for_testing(dir_); }
  void TearDown() override { set_word_list_dir_for_testing(std::nullopt); }
  void write(const std::string& name, const std::string& bytes) { scratch_.write(name, bytes); }
  const morva::testing::ScratchDir scratch_;
  // Initialised from scratch_, so it has to be declared after it.
  const fs::path dir_ = scratch_.path();
};

// "\r\n" counts as one break, and \v, \f, \x1c to \x1e, U+0085, U+2028 and U+2029 end a line too.
// \x1f does not, so "x\x1fy" stays one entry. Literals are cut after some escapes because a hex
// escape swallows every hex digit that follows: "\x1eeva" would not be \x1e and "eva".
TEST_F(WordListDir, LinesSplitLikeSplitlinesAndKeptAsWritten) {
  write("first_names.txt",
        "giulia\r\nmario\rluca\vanna\fpia\x1c"
        "ugo\x1d"
        "lia\x1e"
        "eva\xc2\x85"
        "sara\xe2\x80\xa8"
        "ada\xe2\x80\xa9"
        "ida\n\n\nneri \ngiulia\nx\x1f"
        "y\n");
  const WordSet& set = first_names();
  const WordSet expected = {"giulia",
                            "mario",
                            "luca",
                            "anna",
                            "pia",
                            "ugo",
                            "lia",
                            "eva",
                            "sara",
                            "ada",
                            "ida",
                            "neri ",
                            "x\x1f"
                            "y"};
  EXPECT_EQ(set, expected);
  EXPECT_EQ(set.count("neri"), 0u);  // the trailing space stays: never found
  EXPECT_EQ(&first_names(), &set);   // loaded once
}

TEST_F(WordListDir, BlankAndRepeatedLinesLoadTheSameSet) {
  write("a.txt", "roma\nmilano\n");
  // The blank lines must not add an empty entry, or this set would have three members instead of
  // two.
  write("b.txt", "\nroma\n\nmilano\nroma\n\n");
  EXPECT_EQ(load_word_list(dir_ / "a.txt", "a"), load_word_list(dir_ / "b.txt", "b"));
}

TEST_F(WordListDir, MissingFileFailsAndIsNotRemembered) {
  EXPECT_MORVA_ERROR(places(), ErrorCode::INTERNAL, "word_list_missing");
  // A second failing call, made to read the error's parameters: "list" names the list that could
  // not be loaded.
  const auto error = morva::testing::thrown_error([] { places(); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(morva::testing::error_text_param(*error, "list"), "places");
  write("places.txt", "roma\n");
  // Succeeds only because the two failures above left nothing cached.
  EXPECT_EQ(places().count("roma"), 1u);
}

TEST_F(WordListDir, InvalidUtf8Fails) {
  // \xc3 opens a two-byte sequence, but \x28 is no continuation byte. fold() would drop such a
  // byte; the loader rejects the whole file, valid lines included.
  write("last_names.txt", "rossi\n\xc3\x28\n");
  EXPECT_MORVA_ERROR(last_names(), ErrorCode::INTERNAL, "word_list_not_utf8");
}

// A byte-order mark would join the first word and hide it from every lookup.
TEST_F(WordListDir, AByteOrderMarkOrAFolderFails) {
  // The mark is well-formed UTF-8, so the encoding check alone would let it through.
  write("first_names.txt", "\xEF\xBB\xBFgiulia\nmario\n");
  EXPECT_MORVA_ERROR(first_names(), ErrorCode::INTERNAL, "word_list_bom");
  // The path exists, so this is reported as unreadable and not as missing.
  fs::create_directory(dir_ / "places.txt");
  EXPECT_MORVA_ERROR(places(), ErrorCode::INTERNAL, "word_list_unreadable");
}

// Eight threads may all find the list not yet loaded. The names are distinct, so a thread that saw
// a half-filled set would count fewer than 5000 and leave the total below 8.
TEST_F(WordListDir, ConcurrentFirstUseSeesOneCompleteSet) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "name" + std::to_string(i) + "\n";
  write("last_names.txt", text);
  std::vector<std::thread> threads;
  std::atomic<int> complete{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (last_names().size() == 5000u) ++complete;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(complete.load(), 8);
}

// The build copies the lists beside every executable, where the engine looks.
TEST(ShippedWordLists, InstalledBesideExecutable) {
  const fs::path installed = base::resource_path("morva/core/detect/data/places.txt");
  // Skipping leaves the test here, before file_size() would throw on the absent file.
  if (!fs::exists(installed)) GTEST_SKIP() << "word lists not copied beside the executable";
  EXPECT_EQ(fs::file_size(installed), fs::file_size(morva::testing::source_dir() /
                                                    "engine/morva/core/detect/data/places.txt"));
}

// The lists in the tree: every entry already folded, and large enough to
// recognise ordinary names and places of the six languages.
TEST(ShippedWordLists, FoldedAndPlentiful) {
  // Must come before the lists array below, whose initialisers already load the three lists.
  set_word_list_dir_for_testing(morva::testing::source_dir() / "engine/morva/core/detect/data");
  struct List {
    const WordSet& set;
    std::size_t at_least;
    std::vector<std::string> samples;
  };
  const List lists[] = {
      {first_names(), 1500, {"giulia", "mario", "jose", "francois", "joao", "jurgen", "emily"}},
      {last_names(), 2000, {"rossi", "neri", "garcia", "dubois", "silva", "muller", "smith"}},
      {places(), 2000, {"roma", "sao paulo", "munchen", "a coruna", "saint-etienne", "london"}},
  };
  for (const auto& list : lists) {
    EXPECT_GE(list.set.size(), list.at_least);
    // Stops at the first bad entry, as one wrong file could otherwise report thousands.
    for (const auto& entry : list.set) ASSERT_EQ(fold(entry), entry) << "not folded";
    for (const auto& s : list.samples) EXPECT_EQ(list.set.count(s), 1u) << s;
  }
  set_word_list_dir_for_testing(std::nullopt);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
