/*
 * Runs table-driven checks of how one piece of text is read: as a number, a date, an address, a
 * name, and finally as one overall class. The helper readers are tested first on their own, and
 * the classification table then shows which reading wins when a text fits several. Name and place
 * results depend on word lists, so those tests use a fixture that redirects the lookup to a folder
 * with three tiny lists. Two tests delete a list to prove which texts get that far.
 */
#include "morva/core/detect/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "morva/core/detect/dictionaries.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using K = ValueKind;
using C = Confidence;

// Small word lists that the cases below rely on, in a folder of their own.
class WithWordLists : public ::testing::Test {
 protected:
  // "neri" is put in both the last names and the places, so that a case can show which of the two
  // wins. The folder is switched only once all three lists exist.
  void SetUp() override {
    write("first_names.txt", "giulia\nmario\n");
    write("last_names.txt", "neri\nrossi\nd'amico\n");
    write("places.txt", "sao paulo\nroma\nneri\n");
    set_word_list_dir_for_testing(dir_);
  }
  // Without this, tests run later in the same process would still look up words in this fixture's
  // folder.
  void TearDown() override { set_word_list_dir_for_testing(std::nullopt); }
  void write(const std::string& name, const std::string& bytes) { scratch_.write(name, bytes); }
  const morva::testing::ScratchDir scratch_;
  // Must stay declared after scratch_: members are initialised in declaration order, and this one
  // reads the path from it.
  const fs::path dir_ = scratch_.path();
};

// An empty decimal means the source declares no decimal mark. An empty value means the text must
// be refused as a number, and kind is then not compared.
struct NumberCase {
  std::string text;
  std::optional<std::string> decimal;
  std::optional<double> value;
  K kind = K::NUMBER;
};

// The declared mark settles ambiguous texts: "1,234" is 1234 without one and 1.234 with ",". A
// percent sign divides by 100 ("12,5%" gives 0.125) and wins over a currency sign. Grouping marks
// need not stand three digits apart: "1.2.3,4" gives 123.4. Only a closed pair of parentheses
// negates, so "(5" stays 5. The length limit lies between 40 digits, accepted, and 41, refused.
TEST(ParseNumberText, Table) {
  const NumberCase cases[] = {
      {"\u20ac 1.234,56", {}, 1234.56, K::CURRENCY},
      {"12,5%", {}, 0.125, K::PERCENT},
      {"\u20ac 5%", {}, 0.05, K::PERCENT},
      {"$1,234.56", {}, 1234.56, K::CURRENCY},
      {"5 usd", {}, 5, K::CURRENCY},
      {"5eur", {}, 5, K::CURRENCY},
      {"5 EUR", {}, 5, K::CURRENCY},
      {"CHF 1'250.50", {}, 1250.5, K::CURRENCY},
      {"USD", {}, {}},
      {"%", {}, {}},
      {"1,234", {}, 1234},
      {"1,234", ",", 1.234},
      {"1,5", {}, 1.5},
      // A lone mark that other than three digits follow is the decimal mark,
      // whatever the source declares: it can group no thousands.
      {"1,5", ".", 1.5},
      {"7.99 \u20ac", ",", 7.99, K::CURRENCY},
      {"991.79", ",", 991.79},
      {"1.2345", ",", 1.2345},
      {"1.234", ",", 1234},
      {"1,000", ".", 1000},
      {"1.000", {}, 1000},
      {"12.3456", {}, 12.3456},
      {"12.30", {}, 12.3},
      {"1,000,000", {}, 1000000},
      {"1,000,000", ",", {}},
      {"1.2.3,4", {}, 123.4},
      {"1,234.5.6", {}, {}},
      {"5,", {}, 5},
      {",5", {}, 0.5},
      {"..5", {}, 5},
      {"0123", {}, {}},
      {"00", {}, {}},
      {"+0123", {}, {}},
      {"- 0123", {}, {}},
      {"0", {}, 0},
      {"0,5", {}, 0.5},
      {"(1.234,56)", {}, -1234.56},
      {"- 5", {}, -5},
      {"+(5)", {}, 5},
      {"(5", {}, 5},
      {"5-", {}, {}},
      {"1'234.50", {}, 1234.5},
      {"1\u2019234", {}, {}},
      {"1 234 567,89", {}, 1234567.89},
      {"1\u00a0234\u00a0567,89", {}, 1234567.89},
      {"1\u202f234\u202f567,89", {}, 1234567.89},
      {"1e5", {}, {}},
      {std::string(41, '1'), {}, {}},
      {std::string(40, '1'), {}, 1111111111111111111111111111111111111111.0},
      {"\uff11\uff12\uff13", {}, 123},
      {"\u0661\u0662\u066b", {}, {}},  // Arabic decimal separator is no mark
      {"  42  ", {}, 42},
      {"", {}, {}},
      {"   ", {}, {}},
      {"12.05.2023", {}, 12052023},
      {"12.05.2023", ".", {}},
      // A lone "0" before one separator: that separator is the decimal mark.
      {"0.123", {}, 0.123},
      {"0,001", {}, 0.001},
      {"-0.250", {}, -0.25},
      {"0.123", ",", 123},  // a declared comma decimal still decides
      {"10.123", {}, 10123},
      {"0.123.456", {}, 123456},
  };
  for (const auto& c : cases) {
    const auto got = parse_number_text(c.text, c.decimal);
    // Fatal on purpose: once both sides agree on whether there is a value, dereferencing got and
    // c.value below is valid.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->first, *c.value) << "'" << c.text << "'";
    EXPECT_EQ(got->second, c.kind) << "'" << c.text << "'";
  }
}

// With the year last, either order of day and month will do: "12/31/2023" passes as month first,
// while "13/13/2023" fits neither order. The year-first form is checked against the calendar, so
// 29 February passes in 2024 and fails in 2023. Year 0000 passes only in the year-last form.
TEST(DateText, Table) {
  for (const char* t :
       {"31/12/2023", "12/31/2023", "1.2.23", "12-05-2023", "31/12/0000", "2024-02-29", "1/2-2023"})
    EXPECT_TRUE(date_text(t)) << t;
  for (const char* t : {"13/13/2023", "00/12/2023", "2023-02-29", "0000-01-01", "2023/01/05",
                        "2023-1-5", "5/6/123", "32/01/2023", ""})
    EXPECT_FALSE(date_text(t)) << t;
}

// This judges shape, not whether a place exists: "Spring 2023" passes. A separate street word must
// open the text and have something after it, so "12 rue de la Paix" and a bare "Via" fail.
TEST(LooksLikeAddress, Table) {
  for (const char* t : {"Via Roma 12", "viale Europa", "Rue\tde la Paix", "St Louis",
                        "Hauptstra\u00dfe 5", "Bahnhofstr.12", "Ringweg 3", "Spring 2023",
                        "  Piazza Duomo", "Lindenweg 3", "Hauptstrasse 7"})
    EXPECT_TRUE(looks_like_address(t)) << t;
  for (const char* t : {"12 rue de la Paix", "Pra\u00e7a da S\u00e9 1", "All\u00e9e des Roses",
                        "Via", "Viaggio 5", ""})
    EXPECT_FALSE(looks_like_address(t)) << t;
}

// The score is the number of words found, then the number of words in the text: "Giulia Xyz" gives
// {1, 2}. A text of the wrong shape gives {0, 0}, whatever its length, as "giulia neri" does for
// its lower case.
TEST_F(WithWordLists, NameScore) {
  struct Case {
    std::string text;
    std::pair<int, int> score;
  };
  const Case cases[] = {
      {"Giulia Neri", {2, 2}},  {"Neri, Giulia", {2, 2}},
      {"GIULIA NERI", {2, 2}},  {"Giulia", {1, 1}},
      {"Giulia Xyz", {1, 2}},   {"D'Amico", {1, 1}},
      {"giulia neri", {0, 0}},  {"Giulia Neri Mario Rossi Xyz", {0, 0}},
      {"D\u2019Amico", {0, 0}}, {"\u015etefan", {0, 0}},
      {"G. Neri", {0, 0}},      {"", {0, 0}},
      {" , ", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(name_score(c.text), c.score) << c.text;
}

TEST_F(WithWordLists, ShapesThatAreNoNameReadNoList) {
  // With this list gone, a score of {0, 0} without an exception shows that the shape was refused
  // before the list was needed.
  fs::remove(dir_ / "first_names.txt");
  for (const char* t : {"giulia neri", "G. Neri", "D\u2019Amico", "A B C D E"})
    EXPECT_EQ(name_score(t), std::make_pair(0, 0)) << t;
  // A text of the right shape does need the list. This also proves that the loop above did not
  // pass on words still held in memory.
  EXPECT_MORVA_ERROR(name_score("Giulia Neri"), ErrorCode::INTERNAL, "word_list_missing");
}

struct ClassCase {
  std::string text;
  std::optional<std::string> decimal;
  TextClass expected;
};

// Order decides here: "12.05.2023" also parses as 12052023 but is a date, while "13.13.2023" is no
// date and falls through to the number 13132023. "0123" is refused as a number and ends as a code.
// One name word found out of one gives LOW, two out of two MEDIUM, one out of two no name at all.
// Free text starts at 40 characters or six words; the "abcdefgh" case has 39 characters in five
// words and stays unknown.
TEST_F(WithWordLists, ClassifyText) {
  const std::string forty(40, 'x');
  const ClassCase cases[] = {
      {"", {}, {K::EMPTY, {}, C::LOW, {}}},
      {"   ", {}, {K::EMPTY, {}, C::LOW, {}}},
      {"mario.rossi@example.com", {}, {K::EMAIL, IdType::EMAIL, C::HIGH, {}}},
      {"DE89 3704 0044 0532 0130 00", {}, {K::IBAN, IdType::IBAN, C::HIGH, {}}},
      {"RSSMRA85T10A562S", {}, {K::CODE, IdType::IT_CODICE_FISCALE, C::HIGH, {}}},
      {"+39 333 123 4567", {}, {K::PHONE, IdType::PHONE, C::MEDIUM, {}}},
      {"\u20ac 1.234,56", {}, {K::CURRENCY, {}, C::MEDIUM, 1234.56}},
      {"12,5%", {}, {K::PERCENT, {}, C::MEDIUM, 0.125}},
      {"1.000", {}, {K::NUMBER, {}, C::MEDIUM, 1000}},
      {"0.123", {}, {K::NUMBER, {}, C::MEDIUM, 0.123}},
      // A day.month.year date is a date whatever the decimal mark.
      {"12.05.2023", {}, {K::DATE, {}, C::MEDIUM, {}}},
      {"12.05.2023", ",", {K::DATE, {}, C::MEDIUM, {}}},
      {"12.05.2023", ".", {K::DATE, {}, C::MEDIUM, {}}},
      {"31.12.1980", {}, {K::DATE, {}, C::MEDIUM, {}}},
      {"31/12/2023", {}, {K::DATE, {}, C::MEDIUM, {}}},
      {"2024-02-29", {}, {K::DATE, {}, C::MEDIUM, {}}},
      // Mixed separators are no date shape that beats the number reading.
      {"13.13.2023", {}, {K::NUMBER, {}, C::MEDIUM, 13132023}},
      {"AB-123", {}, {K::CODE, {}, C::LOW, {}}},
      {"A1", {}, {K::CODE, {}, C::LOW, {}}},
      {"0123", {}, {K::CODE, {}, C::LOW, {}}},
      {"12/05", {}, {K::CODE, {}, C::LOW, {}}},
      {"A-1-", {}, {K::UNKNOWN_TEXT, {}, C::LOW, {}}},
      {"ABC", {}, {K::UNKNOWN_TEXT, {}, C::LOW, {}}},
      {"12:30", {}, {K::UNKNOWN_TEXT, {}, C::LOW, {}}},
      {"Via Roma 12", {}, {K::PLACE, {}, C::MEDIUM, {}}},
      {"Giulia Neri", {}, {K::PERSON_NAME, {}, C::MEDIUM, {}}},
      {"Neri", {}, {K::PERSON_NAME, {}, C::LOW, {}}},  // a name and a place: a name
      {"Giulia Xyz", {}, {K::UNKNOWN_TEXT, {}, C::LOW, {}}},
      {"S\u00e3o Paulo", {}, {K::PLACE, {}, C::MEDIUM, {}}},
      {"  ROMA ", {}, {K::PLACE, {}, C::MEDIUM, {}}},
      {forty, {}, {K::FREE_TEXT, {}, C::MEDIUM, {}}},
      {"abcdefgh abcdefgh abcdefgh abcdefgh abc", {}, {K::UNKNOWN_TEXT, {}, C::LOW, {}}},
      {"one two three four five six", {}, {K::FREE_TEXT, {}, C::MEDIUM, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_text(c.text, c.decimal), c.expected)
        << "'" << c.text << "' gave " << classify_text(c.text, c.decimal);
  }
}

// Only texts that reach the place step need the place list.
TEST_F(WithWordLists, MissingPlacesFailOnlyWhereNeeded) {
  fs::remove(dir_ / "places.txt");
  for (const char* t : {"1.234", "31/12/2023", "AB-123", "Via Roma 12", "Giulia Neri"})
    EXPECT_NO_THROW(classify_text(t)) << t;
  // A missing list must surface as an error, not quietly turn the text into UNKNOWN_TEXT.
  EXPECT_MORVA_ERROR(classify_text("Xyz Abc"), ErrorCode::INTERNAL, "word_list_missing");
  // The same text must succeed once the list is there, so a failed load may not be remembered.
  write("places.txt", "xyz abc\n");
  EXPECT_EQ(classify_text("Xyz Abc").kind, K::PLACE);
}

// The printed form may tell that a number is present, but not its value: a set number prints as
// "<redacted>", an absent one as "none".
TEST(TextClassTest, PrintedFormRedactsTheNumber) {
  const TextClass c{K::CURRENCY, std::nullopt, C::MEDIUM, 1234.56};
  EXPECT_EQ(to_string(c),
            "TextClass(kind=currency, id_type=none, confidence=medium, number=<redacted>)");
  const TextClass id{K::CODE, IdType::FR_TVA, C::HIGH, std::nullopt};
  EXPECT_EQ(to_string(id), "TextClass(kind=code, id_type=fr_tva, confidence=high, number=none)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
