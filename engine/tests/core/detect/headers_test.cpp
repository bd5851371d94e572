/*
 * Checks how a column's title is read, and how a first row is judged to be titles or data.
 * header_hint() maps the words of a title to at most one Hint, which also converts to and from
 * text. title_look() compares one title with the values below it and answers DATA, HEADER or
 * NEUTRAL. header_is_data() then weighs the looks of a whole row and decides whether that row is
 * data.
 */
#include "morva/core/detect/headers.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/morva_error.hpp"

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

using H = Hint;

// Titles are matched by whole words, with case, accents and punctuation set aside:
// "Codice_Fiscale:" matches, "codicefiscale" does not. "C.F." falls apart into "c" and "f" and
// gives nothing, while "CF" is one word; likewise "Telefono 2" works and "Indirizzo2" does not.
// When several hints fit, word order does not decide: "Nome azienda" and "Azienda nome" are both
// PERSON_NAME. A number or code word beats a customer word ("Codice cliente" is RECORD_ID) but
// yields to a phone, e-mail or money word ("Importo n." is MONEY).
TEST(HeaderHint, Table) {
  struct Case {
    // No title at all and a title without words, such as "---", both end in no hint.
    std::optional<std::string> header;
    std::optional<Hint> hint;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"---", std::nullopt},
      {"Codice fiscale", H::PERSONAL_ID},
      {"CODICE-FISCALE", H::PERSONAL_ID},
      {"codice_fiscale", H::PERSONAL_ID},
      {"Codice_Fiscale:", H::PERSONAL_ID},
      {"codicefiscale", std::nullopt},
      {"Steuer-ID", H::PERSONAL_ID},
      {"Sozialversicherungsnummer", H::PERSONAL_ID},
      {"N\u00ba de S\u00e9curit\u00e9 Sociale", H::PERSONAL_ID},
      {"P.IVA", H::BUSINESS_ID},
      {"P. IVA", H::BUSINESS_ID},
      {"N. IVA", H::BUSINESS_ID},
      {"USt-IdNr.", H::BUSINESS_ID},
      {"IVA", H::MONEY},
      {"VAT", H::BUSINESS_ID},
      {"Codice fiscale / Partita IVA", H::PERSONAL_ID},
      {"Partita IVA / Codice fiscale", H::PERSONAL_ID},
      {"Account", H::ORGANIZATION},
      {"Account number", H::BANK},
      {"E-mail", H::EMAIL},
      {"Tel./Fax", H::PHONE},
      {"Nome azienda", H::PERSON_NAME},
      {"Azienda nome", H::PERSON_NAME},
      {"Email cliente", H::ORGANIZATION},
      {"Note cliente", H::ORGANIZATION},
      {"Telefono e nome", H::PERSON_NAME},
      {"Codice cliente", H::RECORD_ID},
      {"Customer ID", H::RECORD_ID},
      {"Employee no", H::RECORD_ID},
      {"Nota n.", H::RECORD_ID},
      {"Mitarbeiter Nr.", H::RECORD_ID},
      {"Numero", H::RECORD_ID},
      {"ID", H::RECORD_ID},
      {"Rif.", H::RECORD_ID},
      {"Numero fattura", H::RECORD_ID},
      {"Numero di telefono", H::PHONE},
      {"Phone number", H::PHONE},
      {"Email ID", H::EMAIL},
      {"Importo n.", H::MONEY},
      {"Ragione sociale cod", H::ORGANIZATION},
      {"Numero di serie", H::SERIAL},
      {"Numero conto", H::BANK},
      {"Codice postale", H::POSTCODE},
      {"Zip code", H::POSTCODE},
      {"C.F.", std::nullopt},
      {"CF", H::PERSONAL_ID},
      {"Telefono 2", H::PHONE},
      {"Indirizzo2", std::nullopt},
      {"Kundennummer", H::RECORD_ID},
      {"Kunde", H::ORGANIZATION},
      {"Data", std::nullopt},
      {"Data di nascita", H::BIRTH_DATE},
      {"Date of birth", H::BIRTH_DATE},
      {"DOB", H::BIRTH_DATE},
      {"telefonnummer", std::nullopt},
      {"Stra\u00dfe", std::nullopt},  // folds to "strae"
      {"Localit\u00e0", H::CITY},
      {"Pr\u00e9nom", H::PERSON_NAME},
      {"\uff25\uff4d\uff41\uff49\uff4c", H::EMAIL},  // full-width letters
      {"\u59d3\u540d", std::nullopt},
  };
  for (const auto& c : cases) {
    // The view owns no text; it points into the case, which outlives the call.
    const auto got =
        header_hint(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    EXPECT_EQ(got, c.hint) << (c.header ? *c.header : "<none>");
  }
}

TEST(HeaderHint, Enumeration) {
  EXPECT_EQ(to_string(H::PERSON_NAME), "person_name");
  EXPECT_EQ(to_string(H::NOTES), "notes");
  // Casting the index relies on the enumerators running from 0 without gaps up to kHintCount.
  for (std::size_t i = 0; i < kHintCount; ++i) {
    const auto hint = static_cast<Hint>(i);
    EXPECT_EQ(hint_from_string(to_string(hint)), hint);
  }
  // Only the exact lower-case text is accepted; the enumerator's own spelling is an error, not an
  // empty result.
  EXPECT_MORVA_ERROR(hint_from_string("PERSON_NAME"), ErrorCode::INTERNAL, "bad_enum_text");
  EXPECT_TRUE(is_personal_hint(H::BANK));
  EXPECT_FALSE(is_personal_hint(H::MONEY));
  EXPECT_FALSE(is_personal_hint(H::ORGANIZATION));
}

// Builds a column of texts whose kind is still unknown, so title_look() has to judge by the text
// itself.
std::vector<Value> texts_of(std::initializer_list<const char*> list) {
  std::vector<Value> out;
  for (const char* t : list) out.emplace_back(std::string(t), ValueKind::UNKNOWN_TEXT);
  return out;
}

// The same title can get different answers over different columns, so each case pairs it with the
// values below. "1987" is DATA over years, whether those are texts or numbers. A word over them is
// weaker evidence: "Anno" over year texts is only NEUTRAL, while "Importo" over numbers and "CAP"
// over postcodes are HEADER. Space around a title does not count, as " 08075" shows.
TEST(TitleLook, ATitleThatReadsLikeItsColumnIsData) {
  using L = TitleLook;
  const std::vector<Value> years = texts_of({"1984", "1964", "1985", "1986"});
  const std::vector<Value> numbers = {Value(std::int64_t{1984}, ValueKind::NUMBER),
                                      Value(std::int64_t{1964}, ValueKind::NUMBER)};
  const std::vector<Value> caps = texts_of({"00184", "20121", "10121", "40121"});
  const std::vector<Value> emails = texts_of({"anna.rossi@example.it", "l.ferrari@example.com"});
  struct Case {
    const char* title;
    // Points at the vectors above, which must outlive the table.
    const std::vector<Value>* below;
    TitleLook want;
  };
  const Case cases[] = {
      {"1987", &years, L::DATA},
      {"1987", &numbers, L::DATA},
      {"Anno", &years, L::NEUTRAL},
      {"Importo", &numbers, L::HEADER},
      {" 08075", &caps, L::DATA},
      {"CAP", &caps, L::HEADER},
      {"mario.bianchi@example.it", &emails, L::DATA},
      {"E-mail", &emails, L::HEADER},
  };
  for (const Case& c : cases) EXPECT_EQ(title_look(c.title, *c.below), c.want) << c.title;
  // With no values to compare, or a blank title as in the next line, there is no evidence either
  // way.
  EXPECT_EQ(title_look("1987", {}), L::NEUTRAL);
  EXPECT_EQ(title_look("  ", years), L::NEUTRAL);
}

// Two DATA looks out of three win even against a HEADER. One out of two is a tie, which counts as
// data beside a NEUTRAL but not beside a HEADER. One out of three is too few. At least one DATA
// look is needed, so an empty row and a row of NEUTRAL looks are not data.
TEST(TitleLook, MoreThanHalfOfDataOrAHintlessTieMakesTheRowData) {
  using L = TitleLook;
  struct Case {
    std::vector<TitleLook> looks;
    bool data;
  };
  const Case cases[] = {
      {{}, false},
      {{L::NEUTRAL, L::NEUTRAL}, false},
      {{L::DATA, L::DATA}, true},
      {{L::DATA, L::NEUTRAL}, true},
      {{L::DATA, L::HEADER}, false},
      {{L::DATA, L::NEUTRAL, L::NEUTRAL}, false},
      {{L::DATA, L::DATA, L::HEADER}, true},
      {{L::DATA, L::HEADER, L::NEUTRAL, L::NEUTRAL}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(header_is_data(c.looks), c.data) << c.looks.size();
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
