/*
 * Checks how a column of cell values, with or without a header, is turned into a profile of kind,
 * sensitivity, confidence, identifier type, counts and reasons. Small builders put columns
 * together, and a table of cases compares the whole resulting profile, so a change in one reason
 * or count fails a row. The fixture swaps in tiny word lists first, which ties the verdicts on
 * names and places to the words written here. Separate tests cover people mentioned inside longer
 * texts and the printed form of a profile.
 */
#include "morva/core/detect/columns.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "morva/core/detect/dictionaries.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using K = ValueKind;
using S = Sensitivity;
using C = Confidence;
using Column = std::vector<Value>;

// Passes no kind, unlike the two number helpers, so a text of digits such as 2 is not marked as a
// number.
Value text(const std::string& s) {
  return Value(Raw(s));
}
Value number(double d) {
  return Value(Raw(d), K::NUMBER);
}
// Kept apart from number() so that a column can mix the integer 2 and the floating 2.0, which the
// table expects to count as one distinct content.
Value integer(std::int64_t i) {
  return Value(Raw(i), K::NUMBER);
}

// The count must not be negative: the cast would turn it into a huge size and the vector would
// throw.
Column repeat(const Value& v, int count) {
  return Column(static_cast<std::size_t>(count), v);
}
// Takes the left column by value and appends to that copy, so shared constants such as kPlaces
// stay unchanged. Order is kept, and it matters, because a tie between kinds goes to the one seen
// first.
Column operator+(Column a, const Column& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Texts of the given lengths that classify as unknown text (lower-case
// letters: no code, no name shape, no listed place).
Column unknown_texts(const std::vector<std::size_t>& lengths) {
  Column out;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // The letter changes with the index, so up to 26 texts are distinct even at equal lengths, and
    // the distinct counts in the table rely on that.
    std::string s(lengths[i], static_cast<char>('a' + i % 26));
    // Puts a space at 9, 19, 29 and so on without changing the length. A text of 15 becomes nine
    // letters, a space and five letters; one of 9 or fewer gets no space.
    for (std::size_t pos = 9; pos < s.size(); pos += 10) s[pos] = ' ';
    out.push_back(text(s));
  }
  return out;
}

// One row: the column, an optional header, where empty braces mean that there is none, and the
// full profile expected. The name serves only to label a failure.
struct ProfileCase {
  std::string name;
  Column values;
  std::optional<std::string> header;
  ColumnProfile expected;
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the table test, through the ProfileColumn alias, and by a plain TEST_F. The alias
// gives the parameterised tests a suite name of their own; a TEST_F on this fixture must not call
// GetParam, as it has no parameter.
class ColumnsWithLists : public ::testing::TestWithParam<ProfileCase> {
 protected:
  // The lists are written before the directory is set, so they are in place whenever they are
  // first read. They are in lower case while the cells say Roma or Giulia Neri, so matching has to
  // ignore case.
  void SetUp() override {
    lists_.write("first_names.txt", "giulia\nmario\nanna\n");
    lists_.write("last_names.txt", "neri\nrossi\nbianchi\n");
    lists_.write("places.txt", "roma\nmilano\ntorino\nnapoli\n");
    set_word_list_dir_for_testing(lists_.path());
  }
  // The override outlives a single test, so it is cleared here, before lists_ is destroyed, and
  // later tests don't look in this test's directory.
  void TearDown() override { set_word_list_dir_for_testing(std::nullopt); }
  const morva::testing::ScratchDir lists_;
};

using ProfileColumn = ColumnsWithLists;

TEST_P(ProfileColumn, Verdict) {
  const ProfileCase& c = GetParam();
  // The view points into the row's own string, which outlives the call. Without a header the
  // function gets nullopt, which is not the same as an empty header.
  const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
  const ColumnProfile got = profile_column(c.values, header);
  EXPECT_EQ(got, c.expected) << "got " << got << "\nwant " << c.expected;
}

// One Roma and four Milano give five values with two distinct. Followed by kNames this makes a
// five to five tie with three distinct values, won by places because they come first. These
// constants must stay above kCases, as globals in one source file are initialised from top to
// bottom.
const Column kPlaces = repeat(text("Roma"), 1) + repeat(text("Milano"), 4);
const Column kNames = repeat(text("Giulia Neri"), 5);
// Two spellings of one code: the distinct count is 2, yet all ten must pass the checksum, although
// the second is in lower case and holds spaces.
const Column kCodiciFiscali =
    repeat(text("RSSMRA85T10A562S"), 5) + repeat(text("rssmra 85t10 a562s"), 5);
// All three among ten values add the organisation reason and raise the sensitivity to medium; the
// row that takes only the first two stays low.
const Column kOrgs = {text("Xyz S.p.A."), text("Abc GmbH"), text("Azienda Xyz")};

const ProfileCase kCases[] = {
    {"nothing", {}, {}, {K::EMPTY, S::NONE, C::LOW, {}, 0, 0, {}}},
    {"only empty",
     repeat(Value(), 3) + repeat(text(""), 2),
     {},
     {K::EMPTY, S::NONE, C::LOW, {}, 0, 0, {}}},
    {"empty under email", {}, "E-mail", {K::EMAIL, S::HIGH, C::LOW, {}, 0, 0, {"header:email"}}},
    {"empty under birth date",
     repeat(text("   "), 2),
     "Data di nascita",
     {K::EMPTY, S::HIGH, C::LOW, {}, 0, 0, {"header:birth_date"}}},
    {"empty under notes",
     {},
     "Note",
     {K::FREE_TEXT, S::MEDIUM, C::LOW, {}, 0, 0, {"header:notes"}}},
    {"only the first 2000 values",
     repeat(Value(), 2000) + kNames,
     {},
     {K::EMPTY, S::NONE, C::LOW, {}, 0, 0, {}}},
    {"spaces count as distinct only",
     repeat(text("Giulia Neri"), 3) + repeat(text("   "), 1),
     {},
     {K::PERSON_NAME, S::HIGH, C::MEDIUM, {}, 3, 2, {"values:person_name"}}},
    {"2 and 2.0 are one content, '2' another",
     {integer(2), number(2.0), text("2"), Value(Raw(true), K::BOOLEAN), integer(1)},
     {},
     {K::NUMBER, S::NONE, C::MEDIUM, {}, 5, 3, {}}},
    {"tie goes to the kind seen first",
     kPlaces + kNames,
     {},
     {K::PLACE, S::MEDIUM, C::LOW, {}, 10, 3, {"values:place"}}},
    {"six places of ten",
     kPlaces + repeat(text("Torino"), 1) + repeat(text("Giulia Neri"), 4),
     {},
     {K::PLACE, S::MEDIUM, C::MEDIUM, {}, 10, 4, {"values:place"}}},
    {"codici fiscali",
     kCodiciFiscali,
     {},
     {K::CODE, S::HIGH, C::HIGH, IdType::IT_CODICE_FISCALE, 10, 2, {"checksum:it_codice_fiscale"}}},
    {"eight of ten identifiers, seven strong",
     repeat(text("IT46272661805"), 7) + repeat(text("46272661805"), 1) + repeat(text("abc"), 2),
     {},
     {K::CODE, S::MEDIUM, C::MEDIUM, IdType::IT_PARTITA_IVA, 10, 3, {"checksum:it_partita_iva"}}},
    {"seven e-mails of ten",
     repeat(text("a@example.com"), 7) + unknown_texts({5, 6, 7}),
     {},
     {K::EMAIL, S::HIGH, C::MEDIUM, IdType::EMAIL, 10, 4, {"pattern:email"}}},
    {"five e-mails of ten",
     repeat(text("a@example.com"), 5) + unknown_texts({5, 6, 7, 8, 9}),
     {},
     {K::EMAIL, S::HIGH, C::LOW, {}, 10, 6, {}}},
    {"unknown text averaging 40",
     unknown_texts({30, 30, 30, 30, 30, 30}) + repeat(text(std::string(55, 'x')), 4),
     {},
     {K::FREE_TEXT, S::MEDIUM, C::MEDIUM, {}, 10, 7, {"values:free_text"}}},
    {"unknown text averaging 39.9",
     unknown_texts({30, 30, 30, 30, 30, 30}) + repeat(text(std::string(55, 'x')), 3) +
         repeat(text(std::string(54, 'x')), 1),
     {},
     {K::CATEGORICAL, S::LOW, C::MEDIUM, {}, 10, 8, {"values:categorical"}}},
    {"four names of ten",
     unknown_texts({5, 6, 7, 8, 9, 10}) + repeat(text("Mario Rossi"), 4),
     {},
     {K::PERSON_NAME,
      S::HIGH,
      C::MEDIUM,
      {},
      10,
      7,
      {"values:categorical", "dictionary:person_name"}}},
    {"three names of ten",
     unknown_texts({5, 6, 7, 8, 9, 10, 11}) + repeat(text("Anna"), 3),
     {},
     {K::CATEGORICAL, S::LOW, C::MEDIUM, {}, 10, 8, {"values:categorical"}}},
    {"whole numbers under postcode",
     {integer(20121), number(184.0), integer(10100)},
     "CAP",
     {K::CODE, S::MEDIUM, C::HIGH, {}, 3, 3, {"header:postcode"}}},
    {"a fraction under postcode",
     {integer(20121), number(12.5)},
     "CAP",
     {K::NUMBER, S::NONE, C::MEDIUM, {}, 2, 2, {"header:postcode"}}},
    {"a boolean under postcode",
     repeat(integer(20121), 9) + repeat(Value(Raw(true), K::BOOLEAN), 1),
     "CAP",
     {K::NUMBER, S::NONE, C::MEDIUM, {}, 10, 2, {"header:postcode"}}},
    {"notes averaging 14.9",
     unknown_texts({15, 15, 15, 15, 15, 15, 15, 15, 15, 14}),
     "Note",
     {K::CATEGORICAL, S::LOW, C::MEDIUM, {}, 10, 10, {"values:categorical"}}},
    {"notes averaging 15",
     unknown_texts({15, 15, 15, 15, 15, 15, 15, 15, 15, 15}),
     "Note",
     {K::FREE_TEXT, S::MEDIUM, C::HIGH, {}, 10, 10, {"values:categorical", "header:notes"}}},
    {"long codes under notes",
     repeat(text("AB-123456789012345"), 4),
     "Note",
     {K::CODE, S::MEDIUM, C::MEDIUM, {}, 4, 1, {"header:notes"}}},
    {"short codes under notes",
     repeat(text("AB-123"), 4),
     "Note",
     {K::CODE, S::LOW, C::MEDIUM, {}, 4, 1, {}}},
    {"numbers under money",
     {integer(100), number(2.5)},
     "Importo",
     {K::CURRENCY, S::MEDIUM, C::HIGH, {}, 2, 2, {"header:money"}}},
    {"percentages under money",
     {Value(Raw(0.5), K::PERCENT)},
     "Importo",
     {K::PERCENT, S::NONE, C::MEDIUM, {}, 1, 1, {"header:money"}}},
    {"numbers under a name header",
     {integer(1), integer(2)},
     "Nome",
     {K::NUMBER, S::NONE, C::MEDIUM, {}, 2, 2, {"header:person_name"}}},
    {"dates under birth date",
     {Value(Raw(base::Date{1980, 5, 12}), K::DATE)},
     "Geburtsdatum",
     {K::DATE, S::HIGH, C::HIGH, {}, 1, 1, {"header:birth_date"}}},
    {"text dates under birth date",
     {text("12.05.1980"), text("31/12/1975")},
     "DOB",
     {K::DATE, S::HIGH, C::HIGH, {}, 2, 2, {"header:birth_date"}}},
    {"categorical under birth date",
     unknown_texts({5, 6}),
     "DOB",
     {K::CATEGORICAL, S::LOW, C::MEDIUM, {}, 2, 2, {"values:categorical", "header:birth_date"}}},
    {"three organisations of ten",
     kOrgs + unknown_texts({5, 6, 7, 8, 9, 10, 11}),
     {},
     {K::CATEGORICAL,
      S::MEDIUM,
      C::MEDIUM,
      {},
      10,
      10,
      {"values:categorical", "values:organization"}}},
    {"two organisations of ten",
     Column(kOrgs.begin(), kOrgs.begin() + 2) + unknown_texts({5, 6, 7, 8, 9, 10, 11, 12}),
     {},
     {K::CATEGORICAL, S::LOW, C::MEDIUM, {}, 10, 10, {"values:categorical"}}},
    {"names under a name header",
     kNames,
     "Cognome e nome",
     {K::PERSON_NAME, S::HIGH, C::HIGH, {}, 5, 1, {"values:person_name", "header:person_name"}}},
    {"categorical under a city header",
     unknown_texts({5, 6, 7}),
     "Citt\u00e0",
     {K::PLACE, S::MEDIUM, C::HIGH, {}, 3, 3, {"values:categorical", "header:city"}}},
};

// Many rows sit in pairs on either side of a limit. Six texts of 30 and four of 55 average 400 /
// 10 = 40 and count as free text, while shortening one by a single character gives 39.9 and a
// categorical column. Under a notes header the limit is 15, and nine texts of 15 with one of 14
// average 14.9. When a limit is changed, both rows of its pair need new numbers.
INSTANTIATE_TEST_SUITE_P(Table, ProfileColumn, ::testing::ValuesIn(kCases));

// Free texts that name or contact a person raise the column to high.
TEST_F(ColumnsWithLists, FreeTextMentioningPeople) {
  // At 55 characters this is well above the average of 40 that makes unknown text free text, so
  // the kind holds whichever mention is mixed in.
  const std::string plain = "the delivery arrived late and the box was damaged again";
  // An e-mail address, an IBAN in brackets and a listed name, each in the middle of a sentence, so
  // they have to be found inside the text and not only as a whole cell.
  const std::string mentions[] = {
      "please call the office, or write to desk@example.com today",
      "the refund went to IBAN (DE89370400440532013000) yesterday",
      "the parcel was handed to Giulia Neri at the front door",
  };
  for (const auto& mention : mentions) {
    // A single mention among ten values must be enough.
    const Column column = repeat(text(plain), 9) + repeat(text(mention), 1);
    const ColumnProfile p = profile_column(column);
    EXPECT_EQ(p.kind, K::FREE_TEXT) << mention;
    EXPECT_EQ(p.sensitivity, S::HIGH) << mention;
    EXPECT_EQ(p.reasons, (std::vector<std::string>{"values:free_text", "values:mentions_people"}))
        << mention;
  }
  // The same text without a mention stays at medium, which shows that the mention alone causes the
  // rise.
  const ColumnProfile none = profile_column(repeat(text(plain), 10));
  EXPECT_EQ(none.sensitivity, S::MEDIUM);
  EXPECT_EQ(none.reasons, std::vector<std::string>{"values:free_text"});
}

TEST(ColumnProfileTest, SensitivityAndPrintedForm) {
  // The ends of the scale are pinned at 0 and 3, so sensitivities can be compared by rank.
  EXPECT_EQ(rank(S::HIGH), 3);
  EXPECT_EQ(rank(S::NONE), 0);
  EXPECT_EQ(sensitivity_from_string("medium"), S::MEDIUM);
  // Only the lower-case spelling is read; other text raises an error and does not fall back to a
  // default.
  EXPECT_MORVA_ERROR(sensitivity_from_string("MEDIUM"), ErrorCode::INTERNAL, "bad_enum_text");
  const ColumnProfile p{K::CODE, S::MEDIUM, C::HIGH, IdType::FR_SIREN, 3, 2, {"checksum:fr_siren"}};
  EXPECT_TRUE(p.suggested());
  // At the same kind and confidence, medium is suggested and low is not. The extra parentheses
  // keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_FALSE((ColumnProfile{K::CODE, S::LOW, C::HIGH, {}, 1, 1, {}}).suggested());
  // Pins the text exactly, with enum values in lower case and fields in a fixed order; the table
  // test prints profiles this way when a row fails.
  std::ostringstream os;
  os << p;
  EXPECT_EQ(os.str(),
            "ColumnProfile(kind=code, sensitivity=medium, confidence=high, id_type=fr_siren, "
            "non_empty=3, distinct=2, reasons=[checksum:fr_siren])");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
