/*
 * Checks the checksum validators, the remainder helpers under them and the national check rules
 * inside IBANs. A shared name-to-function table drives three of the tests: rows read from a
 * generated table of vectors, hand-written edge cases, and a sweep of texts that must be refused.
 * The remaining tests call the helpers directly and build their own IBANs with mod97_10, so a
 * fault in that function shows up in several tests at once. The mod97_10 results are pinned on
 * their own, which makes them the first place to look when the IBAN tests fail together.
 */
#include "morva/core/detect/checksums.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

using Validator = std::function<bool(std::string_view)>;

// The keys are the names used in the first column of the vectors file and in kCases, so renaming
// one means changing both. The map is a local static, built on the first call and then shared;
// callers get a const reference and can't alter it. A validator added here also enters the sweep
// over empty and non-ASCII texts without further work.
const std::map<std::string, Validator>& validators() {
  static const std::map<std::string, Validator> table = {
      {"luhn", luhn},
      {"iban", iban},
      {"payment_card", payment_card},
      {"it_codice_fiscale", it_codice_fiscale},
      {"it_partita_iva", it_partita_iva},
      {"es_dni", es_dni},
      {"es_nie", es_nie},
      {"es_cif", es_cif},
      {"pt_nif", pt_nif},
      {"fr_nir", fr_nir},
      {"fr_siren", fr_siren},
      {"fr_siret", fr_siret},
      {"fr_tva", fr_tva},
      {"de_steuer_id", de_steuer_id},
      {"de_ust_idnr", de_ust_idnr},
  };
  return table;
}

// Valid identifiers and one-digit-off variants, judged by python-stdnum.
TEST(ChecksumsTest, AgreesWithIndependentOracle) {
  std::ifstream in(morva::testing::test_dir("core/detect") /
                   "tables/checksum_vectors_generated.tsv");
  // A missing file has to stop the test here, because reading from a failed stream yields no lines
  // and the loop below would simply be skipped.
  ASSERT_TRUE(in) << "missing checksum_vectors_generated.tsv";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    // The empty test comes first so that line[0] is read only on a line with content.
    if (line.empty() || line[0] == '#') continue;
    // A row is name, text and expected verdict, split by tabs, so the text may hold spaces but no
    // tab. A row that ends early leaves the later strings empty.
    std::istringstream fields(line);
    std::string name, text, expected;
    std::getline(fields, name, '\t');
    std::getline(fields, text, '\t');
    std::getline(fields, expected, '\t');
    const auto it = validators().find(name);
    // This must be an ASSERT, since the next line dereferences the iterator and end() can't be
    // dereferenced.
    ASSERT_NE(it, validators().end()) << name;
    // Only the exact text 1 means valid; anything else in the third field, even nothing, is read
    // as a refusal.
    EXPECT_EQ(it->second(text), expected == "1") << name << " " << text;
    ++rows;
  }
  // Guards against a file that opens but holds only comments or blank lines, which would otherwise
  // pass without one comparison.
  EXPECT_GT(rows, 0);
}

// One row of the edge table: validator is a key of validators(), text is passed on unchanged,
// spaces and case included, and expected is the verdict.
struct Case {
  const char* validator;
  std::string text;
  bool expected;
};

// GoogleTest finds this function through the namespace of Case, so it must stay beside the type.
// It makes a failing parameter readable in the test output.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.validator << "(" << c.text << ")";
}

class ChecksumCases : public ::testing::TestWithParam<Case> {};

// Looks the validator up with at(), so a misspelled name in a row throws instead of adding an
// empty entry. As a worked row, the luhn text 79927398713 doubles every second digit from the
// right, taking 9 off results above 9, and sums to 70, a multiple of 10; ending it in 0 instead
// gives 67, which is refused.
TEST_P(ChecksumCases, Verdict) {
  const Case& c = GetParam();
  EXPECT_EQ(validators().at(c.validator)(c.text), c.expected) << c.validator << " " << c.text;
}

// Edge cases of the clean-up rules, ranges and special numbers.
const Case kCases[] = {
    // luhn
    {"luhn", "0", false},
    {"luhn", "00", true},
    {"luhn", "79927398713", true},
    {"luhn", "79927398710", false},
    {"luhn", "7992 7398713", false},
    {"luhn", "7992a7398713", false},
    // iban: spaces and case are cleaned up, hyphens are not
    {"iban", "DE89370400440532013000", true},
    {"iban", "de89 3704 0044 0532 0130 00", true},
    {"iban", "DE89-3704-0044-0532-0130-00", false},
    {"iban", "DE8937040044053201300", false},  // known country, wrong length
    {"iban", "GB82WEST12345698765432", true},
    {"iban", "IT60X0542811101000000123456", true},
    {"iban", "NO9386011117947", true},
    {"iban", "TR33 0006 1005 1978 6457 8413 26", true},
    {"iban", "XX00000000000000", false},  // unknown country, bad remainder
    {"iban", "XX940000000000", false},    // 14 characters
    {"iban", "D189370400440532013000", false},
    {"iban", "", false},
    // payment_card: lengths, range ends, separators
    {"payment_card", "4111111111111111", true},
    {"payment_card", "4111-1111 1111-1111", true},
    {"payment_card", "4111.1111.1111.1111", false},
    {"payment_card", "4222222222222", true},  // 13 digits
    {"payment_card", "411111111116", false},  // 12 digits
    {"payment_card", "4111111111111111111", false},
    {"payment_card", "4000000000000000006", true},  // 19 digits
    {"payment_card", "2221000000000009", true},
    {"payment_card", "2720990000000007", true},
    {"payment_card", "2220990000000008", false},
    {"payment_card", "2721000000000008", false},
    {"payment_card", "30000000000004", true},
    {"payment_card", "30500000000003", true},
    {"payment_card", "30600000000002", false},
    {"payment_card", "3528000000000007", true},
    {"payment_card", "3589000000000003", true},
    {"payment_card", "3527000000000008", false},
    {"payment_card", "3590000000000001", false},
    {"payment_card", "5100000000000008", true},
    {"payment_card", "5500000000000004", true},
    {"payment_card", "5000000000000009", false},
    {"payment_card", "5600000000000003", false},
    {"payment_card", "6400000000000000", false},
    {"payment_card", "6011000000000004", true},
    {"payment_card", "6500000000000002", true},
    // Discover 644-649 and UnionPay 62
    {"payment_card", "6445 6445 6445 6445", true},
    {"payment_card", "6490000000000004", true},
    {"payment_card", "6430000000000007", false},
    {"payment_card", "6200000000000005", true},
    {"payment_card", "6250941006528599", true},
    {"payment_card", "6100000000000006", false},
    {"payment_card", "378282246310005", true},
    // it_codice_fiscale
    {"it_codice_fiscale", "RSSMRA85T10A562S", true},
    {"it_codice_fiscale", "rssmra85t10a562s", true},
    {"it_codice_fiscale", "RSSMRAURTMLARSNL", true},  // every digit replaced (omocodia)
    {"it_codice_fiscale", "RSSMRA85T10A5620", false},
    {"it_codice_fiscale", "RSSMRA85T10A562", false},
    {"it_codice_fiscale", "RSSMRA85T10A562S ", false},
    // it_partita_iva
    {"it_partita_iva", "01114601006", true},
    {"it_partita_iva", "IT01114601006", true},
    {"it_partita_iva", "it01114601006", true},
    {"it_partita_iva", "iT01114601006", true},
    {"it_partita_iva", "ITIT01114601006", false},
    {"it_partita_iva", "00000000000", false},
    {"it_partita_iva", "01114601007", false},
    // es_dni
    {"es_dni", "12345678Z", true},
    {"es_dni", "12345678-Z", true},
    {"es_dni", "12345678z", true},
    {"es_dni", "12345678 Z", false},
    {"es_dni", "12345678A", false},
    // es_nie: X behaves as a leading 0, Y as 1, Z as 2
    {"es_nie", "X1234567L", true},  // same letter as DNI 01234567L
    {"es_nie", "Y1234567X", true},  // DNI 11234567 -> X
    {"es_nie", "Z1234567R", true},  // DNI 21234567 -> R
    {"es_nie", "x-1234567-l", true},
    {"es_nie", "A1234567L", false},
    // es_cif: letter-only, digit-only and either
    {"es_cif", "A58818501", true},
    {"es_cif", "A5881850A", false},
    {"es_cif", "P0800000B", true},
    {"es_cif", "P08000002", false},
    {"es_cif", "Q2826000H", true},
    {"es_cif", "Q28260008", false},
    {"es_cif", "B65410011", true},
    {"es_cif", "B6541001A", false},
    {"es_cif", "G12345674", true},
    {"es_cif", "G1234567D", true},
    {"es_cif", "K12345674", false},
    {"es_cif", "L1234567D", false},
    {"es_cif", "M12345674", false},
    {"es_cif", "X1234567D", false},
    // pt_nif
    {"pt_nif", "123456789", true},
    {"pt_nif", "PT123456789", true},
    {"pt_nif", "pt123456789", true},
    {"pt_nif", "PTPT123456789", false},
    {"pt_nif", "423456789", false},
    {"pt_nif", "023456789", false},
    {"pt_nif", "700000000", false},
    {"pt_nif", "100000010", true},  // weighted sum 11 leaves 0: check digit 0
    {"pt_nif", "500000000", true},  // 45 mod 11 = 1: check digit 0
    // the 45 of non-resident persons and the 7x and 9x entities
    {"pt_nif", "451234561", true},
    {"pt_nif", "701234563", true},
    {"pt_nif", "741234564", true},
    {"pt_nif", "PT901234567", true},
    {"pt_nif", "980123453", true},
    {"pt_nif", "423456784", false},  // right check digit, 4 without 5 after it
    // fr_nir
    {"fr_nir", "295109912611193", true},
    {"fr_nir", "2 95 10 99 126 111 93", true},
    {"fr_nir", "253072B07300470", true},
    {"fr_nir", "253072A07300443", true},
    {"fr_nir", "253072a07300443", true},
    {"fr_nir", "2530 2A07300443", false},
    {"fr_nir", "25307202A300443", false},
    {"fr_nir", "395109912611193", false},
    {"fr_nir", "100000000004797", true},  // body divisible by 97 needs key 97
    {"fr_nir", "100000000000000", false},
    // fr_siren / fr_siret
    {"fr_siren", "732829320", true},
    {"fr_siren", "732 829 320", true},
    {"fr_siren", "000000000", true},
    {"fr_siren", "732829321", false},
    {"fr_siret", "73282932000074", true},
    {"fr_siret", "732 829 320 00074", true},
    {"fr_siret", "00000000000000", true},
    {"fr_siret", "35600000000010", true},  // La Poste: digit sum 15, Luhn fails
    {"fr_siret", "35600000000019", false},
    {"fr_siret", "73282932000075", false},
    // fr_tva
    {"fr_tva", "FR44732829320", true},
    {"fr_tva", "fr 44 732829320", true},
    {"fr_tva", "44732829320", false},
    {"fr_tva", "FRK7399859412", false},
    {"fr_tva", "FR45732829320", false},
    // de_steuer_id
    {"de_steuer_id", "86095742719", true},
    {"de_steuer_id", "86 095 742 719", true},
    {"de_steuer_id", "47036892816", true},
    {"de_steuer_id", "65929970489", true},   // 9 three times
    {"de_steuer_id", "06095742719", false},  // leading zero
    {"de_steuer_id", "12345678903", false},  // ten different digits
    {"de_steuer_id", "11223456789", false},  // two digits repeated
    {"de_steuer_id", "11113456780", false},  // one digit four times
    {"de_steuer_id", "86095742710", false},
    // de_ust_idnr
    {"de_ust_idnr", "DE136695976", true},
    {"de_ust_idnr", "de 136 695 976", true},
    {"de_ust_idnr", "136695976", false},
    {"de_ust_idnr", "DE136695977", false},
};

// Each row becomes a test of its own, numbered by its position in kCases, as in
// Edges/ChecksumCases.Verdict/0. A row inserted in the middle shifts the numbers of those after
// it, so append rows if some test filter relies on the numbers.
INSTANTIATE_TEST_SUITE_P(Edges, ChecksumCases, ::testing::ValuesIn(kCases));

// Every validator refuses the empty text and any text holding a character
// outside ASCII, without throwing.
TEST(ChecksumsTest, GuardRefusesNonAsciiAndEmpty) {
  // The first two texts are valid identifiers with a foreign character appended, so a validator
  // that merely skipped unknown bytes would accept them. In the third and the last, the foreign
  // character takes the place of the check letter. Bytes above 0x7F can be negative as plain char,
  // which matters to code that uses them as an index or a digit.
  const std::vector<std::string> texts = {
      "",
      "4111111111111111\xC2\xB2",        // superscript two
      "DE89370400440532013000\xD9\xA3",  // Arabic-Indic three
      "RSSMRA85T10A562\xC3\x89",         // E acute
      "\xFF\xFE",                        // broken UTF-8
      "12345678\xEF\xBC\xBA",            // full-width Z
  };
  // Runs all fifteen validators on all six texts, 90 checks. The message gives only the
  // validator's name, as the broken bytes would not print well.
  for (const auto& [name, check] : validators()) {
    for (const auto& text : texts) EXPECT_FALSE(check(text)) << name;
  }
}

TEST(ChecksumsTest, Mod97AndMod1110) {
  EXPECT_EQ(mod97_10(""), 0);
  // This is DE89370400440532013000 with its first four characters moved to the end, the order in
  // which the remainder is taken; 1 marks a valid IBAN. Lower case must give the same result.
  EXPECT_EQ(mod97_10("370400440532013000DE89"), 1);
  EXPECT_EQ(mod97_10("370400440532013000de89"), 1);
  // A letter counts as a two-digit number starting at A = 10, so a lone A leaves 10.
  EXPECT_EQ(mod97_10("A"), 10);
  EXPECT_EQ(mod97_10("97"), 0);
  // Characters outside letters and digits raise an error and are not skipped, so callers have to
  // remove spaces and refuse foreign bytes before they call.
  EXPECT_MORVA_ERROR(mod97_10("12-3"), ErrorCode::INTERNAL, "not_alphanumeric");
  EXPECT_MORVA_ERROR(mod97_10("\xC3\xA9"), ErrorCode::INTERNAL, "not_alphanumeric");

  // The running product starts at 10, so with no digits the check digit is 11 - 10 = 1.
  EXPECT_EQ(iso7064_mod11_10(""), 1);
  // Expected check digit for each single digit 0 to 9. For 8: 8 + 10 = 18, mod 10 is 8, doubled is
  // 16, mod 11 is 5, and 11 - 5 = 6. For 6 the product ends at 1, and 11 - 1 = 10 is written as 0.
  const int singles[] = {2, 9, 7, 5, 3, 1, 0, 8, 6, 4};
  for (int d = 0; d < 10; ++d)
    EXPECT_EQ(iso7064_mod11_10(std::string(1, static_cast<char>('0' + d))), singles[d]) << d;
  // These are the first ten digits of 86095742719, which the de_steuer_id rows accept, and 9 is
  // its last digit.
  EXPECT_EQ(iso7064_mod11_10("8609574271"), 9);
  EXPECT_MORVA_ERROR(iso7064_mod11_10("12a"), ErrorCode::INTERNAL, "not_digit");
}

TEST(ChecksumsTest, IbanLengthsTable) {
  // The count is pinned, so adding or removing an entry means changing 89 here. The loop below
  // asks for strictly rising keys, which catches a duplicate as well as an entry out of order.
  EXPECT_EQ(IBAN_LENGTHS.size(), 89u);
  for (std::size_t i = 1; i < IBAN_LENGTHS.size(); ++i)
    EXPECT_LT(IBAN_LENGTHS[i - 1].first, IBAN_LENGTHS[i].first);
}

// A country outside the table takes any length from 15 up.
TEST(ChecksumsTest, IbanUnknownCountryAnyLength) {
  // Builds an IBAN with correct check digits for any country and BBAN, so that a refusal can only
  // come from another rule.
  auto make = [](const std::string& country, const std::string& bban) {
    // With 00 in place of the check digits, 98 minus the remainder is what brings the whole to 1.
    // For the German example the remainder is 9 and the digits are 98 - 9 = 89. The result lies
    // between 2 and 98, hence the padding zero below 10.
    const int check = 98 - mod97_10(bban + country + "00");
    std::string out = country;
    out += (check < 10 ? "0" : "") + std::to_string(check);
    out += bban;
    return out;
  };
  // Two letters, two check digits and eleven BBAN characters make 15, the shortest length
  // accepted. The size checks make sure the helper really produced the length under test.
  const std::string fifteen = make("QZ", "12345678901");
  ASSERT_EQ(fifteen.size(), 15u);
  EXPECT_TRUE(iban(fifteen));
  const std::string long44 = make("QZ", std::string(40, '7'));
  ASSERT_EQ(long44.size(), 44u);
  EXPECT_TRUE(iban(long44));
  // One character shorter, still with right check digits, so only the length can refuse it.
  const std::string fourteen = make("QZ", "1234567890");
  EXPECT_FALSE(iban(fourteen));
  // A known country at a wrong length fails even with a right remainder.
  EXPECT_FALSE(iban(make("DE",
                         "370400440532013000"
                         "1")));
  // Turkey is in the registry: one character too long fails.
  EXPECT_TRUE(iban(make("TR", "0006100519786457841326")));
  // The BBAN has 23 characters instead of 22, which makes 27 in total.
  EXPECT_FALSE(iban(make("TR", "00061005197864578413261")));
}

// The national check inside the BBAN, on each rule's published example IBAN
// (as the registry and the national banking bodies print them) and on the
// same IBAN with one BBAN check character changed and the ISO digits
// recomputed, so that only the national rule can refuse it.
struct NationalCase {
  // May hold spaces for reading; the test strips them before it uses check_at.
  const char* iban;
  // Counts from 0 with the country and ISO digits included. In BE71096123456769 position 14 is the
  // 6 of the final 69.
  std::size_t check_at;  // one national check character in the compact IBAN
};

// Each row goes through two rounds: the IBAN as given must pass, then the altered one must fail.
// IBANs with check characters in more than one place appear once per place, as the Spanish,
// Croatian, Hungarian and Czech rows do.
TEST(ChecksumsTest, IbanNationalChecks) {
  const NationalCase cases[] = {
      {"BE71 0961 2345 6769", 14},
      {"ES91 2100 0418 4502 0005 1332", 12},
      {"ES91 2100 0418 4502 0005 1332", 13},
      {"NO93 8601 1117 947", 14},
      {"FR14 2004 1010 0505 0001 3M02 606", 25},
      {"MC58 1122 2000 0101 2345 6789 030", 26},
      {"IT60 X054 2811 1010 0000 0123 456", 4},
      {"SM86 U032 2509 8000 0000 0270 100", 4},
      {"PT50 0002 0123 1234 5678 9015 4", 24},
      {"ME25 5050 0001 2345 6789 51", 21},
      {"BA39 1290 0794 0102 8494", 19},
      {"MK07 2501 2000 0058 984", 18},
      {"RS35 2600 0560 1001 6113 79", 21},
      {"SI56 2633 0001 2039 086", 18},
      {"TL38 0080 0123 4567 8910 157", 22},
      {"MR13 0002 0001 0100 0012 3456 753", 26},
      {"TN59 1000 6035 1835 9847 8831", 23},
      {"FI21 1234 5600 0007 85", 17},
      {"HR12 1001 0051 8630 0016 0", 10},
      {"HR12 1001 0051 8630 0016 0", 20},
      {"PL61 1090 1014 0000 0712 1981 2874", 11},
      {"HU42 1177 3016 1111 1018 0000 0000", 11},
      {"HU42 1177 3016 1111 1018 0000 0000", 27},
      {"CZ65 0800 0000 1920 0014 5399", 13},
      {"CZ65 0800 0000 1920 0014 5399", 23},
      {"SK31 1200 0000 1987 4263 7541", 23},
  };
  for (const auto& c : cases) {
    std::string compact;
    for (const char* p = c.iban; *p; ++p)
      if (*p != ' ') compact += *p;
    ASSERT_TRUE(iban(compact)) << c.iban;
    EXPECT_TRUE(has_iban_national_check(compact.substr(0, 2))) << c.iban;
    EXPECT_TRUE(iban_national(c.iban)) << c.iban;
    // Returns the positions of the check characters and the values they should have, and the loop
    // compares them with those in the IBAN. The optional must be tested first, because it is empty
    // when no check character can exist.
    const auto check = iban_national_check(compact);
    ASSERT_TRUE(check.has_value()) << c.iban;
    for (std::size_t k = 0; k < check->at.size(); ++k)
      EXPECT_EQ(compact[check->at[k]], check->chars[k]) << c.iban;

    std::string off = compact;
    char& ch = off[c.check_at];
    // Steps to the next character and wraps 9 to 0 and Z to A, so a digit stays a digit and a
    // letter a letter. Without the wrap, 9 would turn into a colon and mod97_10 would throw.
    ch = ch == '9' ? '0' : ch == 'Z' ? 'A' : static_cast<char>(ch + 1);
    // The Belgian row shows the steps: the final 69 becomes 79, the remainder with 00 is 6, and 98
    // - 6 = 92, so the altered text is BE92096123456779. The value never exceeds 98, so it fits
    // the two places written below.
    const int digits = 98 - mod97_10(off.substr(4) + off.substr(0, 2) + "00");
    off[2] = static_cast<char>('0' + digits / 10);
    off[3] = static_cast<char>('0' + digits % 10);
    ASSERT_TRUE(iban(off)) << off;
    EXPECT_FALSE(iban_national(off)) << off;
  }
  // Countries without a rule here pass; a Norwegian remainder of 10 fits no
  // digit; lower case and spaces are cleaned up first.
  EXPECT_FALSE(has_iban_national_check("DE"));
  EXPECT_TRUE(iban_national("DE89370400440532013000"));
  EXPECT_TRUE(iban_national("gb82 west 1234 5698 7654 32"));
  EXPECT_TRUE(iban_national("it60 x054 2811 1010 0000 0123 456"));
  EXPECT_FALSE(iban_national_check("NO0090000000000").has_value());  // 9·6 = 54 = 4·11 + 10
  // The two bytes of the accented letter replace the final 47, so the text still has the 15 bytes
  // of a Norwegian IBAN and its length can't be the reason for refusal.
  EXPECT_FALSE(iban_national("NO93860111179\xC3\xA9"));
}

// The expected numbers follow how many leading digits settle the card's range. 23 lies wholly
// inside 2221 to 2720, so two are enough, while 22 needs four to tell 2299 from 2220. A number in
// no known range gives 0. The check digit plays no part: 2299000000000000 fails Luhn and still
// gives 4.
TEST(ChecksumsTest, CardIssuerDigits) {
  const std::pair<const char*, int> cases[] = {
      {"4111 1111 1111 1111", 1}, {"2221000000000009", 4}, {"2299000000000000", 4},
      {"2300000000000000", 2},    {"2720000000000005", 4}, {"3000000000000004", 3},
      {"3056930902590400", 3},    {"3528000000000007", 4}, {"3589000000000003", 4},
      {"3600000000000000", 2},    {"378282246310005", 2},  {"5500-0000-0000-0004", 2},
      {"6011000999900016", 4},    {"6200000000000005", 2}, {"6445644564456445", 3},
      {"6490000000000004", 3},    {"6500000000000002", 2}, {"6010000000000000", 0},
      {"6430000000000007", 0},    {"2220990000000008", 0}, {"1234", 0},
  };
  for (const auto& [text, digits] : cases) EXPECT_EQ(card_issuer_digits(text), digits) << text;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
