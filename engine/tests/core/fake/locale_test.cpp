/*
 * Checks the name and city lists behind the fakes: looking them up by language, loading them from
 * JSON files, testing names against them and guessing a language from sample texts. The built-in
 * data is reached through locale_data() and words(), while the loaders are fed scratch files so
 * that each kind of broken content shows its own reason. Unknown languages are treated in two
 * ways: locale_data() falls back to Italian, but guess_language() refuses an unknown fallback.
 */
#include "morva/core/fake/locale.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::fake {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

// One file in a scratch folder of its own.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view content) : path_(dir_.write("data.json", content)) {}
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // made by writing into this folder.
  const morva::testing::ScratchDir dir_;
  const fs::path path_;
};

TEST(LocaleDataTest, ServesTheSixLanguagesAndFallsBackToItalian) {
  for (auto code : LANGS) {
    const LocaleData& data = locale_data(code);
    EXPECT_EQ(data.lang, code);
    EXPECT_FALSE(data.first_male.empty());
    EXPECT_FALSE(data.first_female.empty());
    EXPECT_FALSE(data.last.empty());
    EXPECT_FALSE(data.cities.empty());
    // first_any is the male list followed by the female one, with nothing merged, so its size is
    // the plain sum.
    EXPECT_EQ(data.first_any.size(), data.first_male.size() + data.first_female.size());
    EXPECT_EQ(data.first_any.front(), data.first_male.front());
  }
  // Codes are matched by exact case, so EN falls back as an unknown language does.
  for (std::string_view other : {"EN", "", "nl"}) EXPECT_EQ(locale_data(other).lang, "it");
  // Equal addresses show that repeated calls hand out one shared object instead of loading the
  // data again.
  EXPECT_EQ(&locale_data("fr"), &locale_data("fr"));
  EXPECT_FALSE(words().empty());
}

TEST(LocaleDataTest, FileChecks) {
  const char* valid =
      R"({"first_male":["Luca"],"first_female":["Anna"],"last":["Rossi"],"cities":["Roma"],"extra":1})";
  struct Case {
    std::string content;
    const char* reason;  // nullptr: the file loads
  };
  // Unknown members such as extra are ignored, but a byte order mark is refused even before valid
  // JSON. A null list counts as not a list, and not as missing.
  const Case cases[] = {
      {valid, nullptr},
      {std::string("\xEF\xBB\xBF") + valid, "fake_data_bom"},
      {R"(["Luca"])", "locale_data_bad"},
      {R"({"first_male":["Luca"],"first_female":["Anna"],"last":["Rossi"]})",
       "fake_data_missing_member"},
      {R"({"first_male":"Luca","first_female":["Anna"],"last":["Rossi"],"cities":["Roma"]})",
       "fake_data_not_a_list"},
      {R"({"first_male":[1],"first_female":["Anna"],"last":["Rossi"],"cities":["Roma"]})",
       "fake_data_not_a_text"},
      {R"({"first_male":null,"first_female":["Anna"],"last":["Rossi"],"cities":["Roma"]})",
       "fake_data_not_a_list"},
      {"{not json", "fake_data_not_json"},
  };
  for (const auto& c : cases) {
    ScratchFile file(c.content);
    if (c.reason == nullptr) {
      EXPECT_EQ(load_locale_file(file.path(), "it").last.front(), "Rossi");
    } else {
      EXPECT_MORVA_ERROR(load_locale_file(file.path(), "it"), ErrorCode::INTERNAL, c.reason)
          << c.content;
    }
  }
  ScratchFile object_words(R"({"a":1})");
  EXPECT_MORVA_ERROR(load_words_file(object_words.path()), ErrorCode::INTERNAL, "word_list_bad");
  EXPECT_MORVA_ERROR(load_locale_file("/nonexistent/it.json", "it"), ErrorCode::INTERNAL,
                     "fake_data_missing");
}

TEST(LocaleDataTest, NamePredicates) {
  // Outer spaces and case are ignored, beyond ASCII too. The literal is split because the A would
  // otherwise be read as part of the hex escape.
  EXPECT_TRUE(
      is_first_name("  MAR\xc3\x8d"
                    "A  "));
  EXPECT_TRUE(is_first_name("Giulia"));
  EXPECT_TRUE(is_female_first_name("Giulia"));
  EXPECT_FALSE(is_female_first_name("Marco"));
  EXPECT_TRUE(is_last_name("rossi"));
  EXPECT_TRUE(is_last_name("M\xc3\xbcller"));
  EXPECT_FALSE(is_last_name("Zzyzx"));
  // Listed as female only in another language than the one that lists it as male.
  EXPECT_TRUE(is_female_first_name("Andrea"));  // male in it, female in de
  EXPECT_FALSE(is_first_name(""));
}

TEST(LocaleDataTest, GuessLanguage) {
  EXPECT_EQ(guess_language(std::vector<std::string>{}, "it"), "it");
  EXPECT_EQ(guess_language(std::vector<std::string>{"xyz", "123"}, "fr"), "fr");
  EXPECT_EQ(guess_language(std::vector<std::string>{"Hans M\xc3\xbcller", "Schmidt", "Berlin"}),
            "de");
  // Names inside a mail address count too, although it holds no comma or white space to split at.
  EXPECT_EQ(guess_language(std::vector<std::string>{"anna.garc\xc3\xad"
                                                    "a@example.com"}),
            "es");
  // Tokens split only at commas and white space.
  EXPECT_EQ(guess_language(std::vector<std::string>{"Smith_John", "Smith;"}, "it"), "it");
  EXPECT_EQ(guess_language(std::vector<std::string>{"Smith, John"}, "it"), "en");
  // Only the first 300 texts are read.
  std::vector<std::string> sample(300, "zzz");
  // This is text 301, so it is not read and the fallback stands.
  sample.push_back("Dupont");
  EXPECT_EQ(guess_language(sample, "it"), "it");
  EXPECT_MORVA_ERROR(guess_language(std::vector<std::string>{"x"}, "nl"), ErrorCode::INTERNAL,
                     "unknown_language");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::fake
