/*
 * Checks which kinds of identifier a text can be: e-mail, IP address, payment card, IBAN, national
 * numbers, phone or postcode. detect_identifiers() returns each reading that fits with its
 * confidence, best first, and an empty list when none does. best_identifier() must agree with the
 * front of that list, so both run on each row of one table. The remaining tests cover the text
 * forms of the enumerations, the ValueKind given to an identifier type, and odd input that must
 * not throw.
 */
#include "morva/core/detect/identifiers.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/morva_error.hpp"

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

using C = Confidence;
using T = IdType;

struct Case {
  std::string text;
  // Order is part of the result. "383744091" passes two checks: weighted 9 down to 2, its first
  // eight digits sum to 208, which leaves 10 modulo 11 and so check digit 1 for PT_NIF; its Luhn
  // sum is 40, which suits FR_SIREN. Both are MEDIUM, and PT_NIF is listed first.
  std::vector<IdMatch> expected;
};

// googletest finds this by the argument's namespace, so it must stay beside Case. Without it a
// failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "'" << c.text << "'";
}

class DetectIdentifiers : public ::testing::TestWithParam<Case> {};

TEST_P(DetectIdentifiers, Matches) {
  const Case& c = GetParam();
  EXPECT_EQ(detect_identifiers(c.text), c.expected);
  const auto best = best_identifier(c.text);
  if (c.expected.empty()) {
    EXPECT_FALSE(best.has_value());
  } else {
    // Ends the test here when there is no value, before the dereference below.
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(*best, c.expected.front());
  }
}

// Must be defined before kCases, which builds further texts from it while the file's globals are
// initialised in order.
const std::string kEmail64 = std::string(52, 'a') + "@example.com";  // 64 characters

// The bound of 64 characters applies after trimming: one more letter gives nothing, spaces around
// do not matter. "30000000000004" is both a card and a SIRET because each uses the Luhn sum, here
// 3 doubled plus 4, which is 10; the card ranks first as HIGH. An international prefix, "+" or
// "00", raises a phone number from LOW to MEDIUM. Separators can decide too: "0612 3456" is a
// phone number, the bare "06123456" is not. Five digits are a postcode only when they start with
// "0", so "20121" gives nothing.
const Case kCases[] = {
    // empty and length bound
    {"", {}},
    {"  \t ", {}},
    {kEmail64, {{T::EMAIL, C::HIGH}}},
    {"a" + kEmail64, {}},
    {"  " + kEmail64 + "  ", {{T::EMAIL, C::HIGH}}},
    // e-mail: "@" decides alone
    {"mario.rossi@example.com", {{T::EMAIL, C::HIGH}}},
    {"o'neill+tag@mail.example.co.uk", {{T::EMAIL, C::HIGH}}},
    {"mario@example", {}},
    {"mario@example.c", {}},
    {"mario rossi@example.com", {}},
    {"a@b@example.com", {}},
    {"+39 333 123 4567 @", {}},
    // IP addresses
    {"192.168.1.1", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"0.0.0.0", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"255.255.255.255", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"::1", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"::", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"2001:db8::8a2e:370:7334", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"::ffff:192.168.1.1", {{T::IP_ADDRESS, C::MEDIUM}}},
    {"192.168.1", {}},
    {"256.1.1.1", {}},
    {"1.2.3.4.5", {}},
    {"01.2.3.4", {{T::IT_CAP, C::LOW}}},  // no IP: five digits from "0" are a postcode
    {"::ffff:192.168.01.1", {}},
    {"1:2:3:4:5:6:7:8:9", {}},
    {"12345:1::", {}},
    // a date is neither an IP address nor a phone number
    {"12.05.2023", {}},
    // generic digit runs: medium bare, high with their country prefix
    {"46272661805", {{T::IT_PARTITA_IVA, C::MEDIUM}}},
    {"IT46272661805", {{T::IT_PARTITA_IVA, C::HIGH}}},
    {"it 462 726 618 05", {{T::IT_PARTITA_IVA, C::HIGH}}},
    {"74656093825", {{T::IT_PARTITA_IVA, C::MEDIUM}, {T::DE_STEUER_ID, C::MEDIUM}}},
    {"383 744 091", {{T::PT_NIF, C::MEDIUM}, {T::FR_SIREN, C::MEDIUM}}},
    {"383744091", {{T::PT_NIF, C::MEDIUM}, {T::FR_SIREN, C::MEDIUM}}},
    {"PT518487539", {{T::PT_NIF, C::HIGH}}},
    // non-resident persons (45) and the 7x and 9x entities
    {"451 234 561", {{T::PT_NIF, C::MEDIUM}, {T::FR_SIREN, C::MEDIUM}}},
    {"701234563", {{T::PT_NIF, C::MEDIUM}}},
    {"PT 741 234 564", {{T::PT_NIF, C::HIGH}}},
    {"980123453", {{T::PT_NIF, C::MEDIUM}}},
    // grouped with dots, hyphens or no-break spaces: no generic entry is tried,
    // and nine digits from "3" with separators read as a phone number
    {"383.744.091", {{T::PHONE, C::LOW}}},
    {"383-744-091", {{T::PHONE, C::LOW}}},
    {"383\u00a0744\u00a0091", {{T::PHONE, C::LOW}}},
    {"518.487.539", {}},
    // non-generic entries, whatever the separators
    {"4111-1111-1111-1111", {{T::PAYMENT_CARD, C::HIGH}}},
    {"4111 1111 1111 1111", {{T::PAYMENT_CARD, C::HIGH}}},
    // Discover 644-649 and UnionPay 62
    {"6445 6445 6445 6445", {{T::PAYMENT_CARD, C::HIGH}}},
    {"6250-9410-0652-8599", {{T::PAYMENT_CARD, C::HIGH}}},
    {"30000000000004", {{T::PAYMENT_CARD, C::HIGH}, {T::FR_SIRET, C::MEDIUM}}},
    {"DE89 3704 0044 0532 0130 00", {{T::IBAN, C::HIGH}}},
    {"de89370400440532013000", {{T::IBAN, C::HIGH}}},
    {"IT60 X054 2811 1010 0000 0123 456", {{T::IBAN, C::HIGH}}},
    {"RSSMRA85T10A562S", {{T::IT_CODICE_FISCALE, C::HIGH}}},
    {"rssmra 85t10 a562s", {{T::IT_CODICE_FISCALE, C::HIGH}}},
    {"12345678Z", {{T::ES_DNI, C::HIGH}}},
    {"12345678-z", {{T::ES_DNI, C::HIGH}}},
    {"X1234567L", {{T::ES_NIE, C::HIGH}}},
    {"B65410011", {{T::ES_CIF, C::HIGH}}},
    {"2 95 10 99 126 111 93", {{T::FR_NIR, C::HIGH}}},
    {"FR44732829320", {{T::FR_TVA, C::HIGH}}},
    {"DE136695976", {{T::DE_UST_IDNR, C::HIGH}}},
    {"86095742719", {{T::DE_STEUER_ID, C::MEDIUM}}},
    // an accented letter left in compact: no table entry is tried
    {"RSSMRA85T10A562\u00c9", {}},
    {"DE89370400440532013000\u00e9", {}},
    // phone numbers
    {"333 123 4567", {{T::PHONE, C::LOW}}},
    {"333.123.4567", {{T::PHONE, C::LOW}}},
    {"3331234567", {{T::PHONE, C::LOW}}},
    {"+39 333 123 4567", {{T::PHONE, C::MEDIUM}}},
    {"0039 333 1234567", {{T::PHONE, C::MEDIUM}}},
    {"(06) 1234 5678", {{T::PHONE, C::LOW}}},
    {"06123456", {}},
    {"0612 3456", {{T::PHONE, C::LOW}}},
    {"555 123 4567", {}},
    {"+1 555 123 4567", {{T::PHONE, C::MEDIUM}}},
    {"333 1234", {}},
    {"3331234", {}},
    {"3333 3333 3333 3333", {}},
    {"+39 333 abc 4567", {}},
    // postcodes
    {"00184", {{T::IT_CAP, C::LOW}}},
    {"00 184", {{T::IT_CAP, C::LOW}}},
    {"20121", {}},
    // other text
    {"Mario Rossi", {}},
    {"AB-123", {}},
};

// Each row becomes a test named by its index, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, DetectIdentifiers, ::testing::ValuesIn(kCases));

TEST(IdentifiersTest, EnumerationsAndKinds) {
  EXPECT_EQ(to_string(T::EMAIL), "email");
  EXPECT_EQ(to_string(T::DE_UST_IDNR), "de_ust_idnr");
  // Each type must survive the trip to text and back, which also shows that no two types share a
  // text.
  for (std::size_t i = 0; i < kIdTypeCount; ++i) {
    const auto type = static_cast<IdType>(i);
    EXPECT_EQ(id_type_from_string(to_string(type)), type);
  }
  EXPECT_MORVA_ERROR(id_type_from_string("EMAIL"), ErrorCode::INTERNAL, "bad_enum_text");
  EXPECT_EQ(confidence_from_string("medium"), C::MEDIUM);
  EXPECT_MORVA_ERROR(confidence_from_string("certain"), ErrorCode::INTERNAL, "bad_enum_text");
  // A higher rank means a surer match, so confidences can be compared as numbers.
  EXPECT_EQ(rank(C::HIGH), 3);
  EXPECT_EQ(rank(C::MEDIUM), 2);
  EXPECT_EQ(rank(C::LOW), 1);

  EXPECT_EQ(kind_of(T::EMAIL), ValueKind::EMAIL);
  EXPECT_EQ(kind_of(T::PHONE), ValueKind::PHONE);
  EXPECT_EQ(kind_of(T::IBAN), ValueKind::IBAN);
  // These types have no ValueKind of their own and share CODE.
  for (auto t : {T::PAYMENT_CARD, T::IP_ADDRESS, T::IT_CAP, T::IT_CODICE_FISCALE, T::FR_TVA})
    EXPECT_EQ(kind_of(t), ValueKind::CODE);

  std::ostringstream os;
  // A match holds a type and a confidence but not the text it was found in, so printing one does
  // not reveal the value.
  os << IdMatch{T::IBAN, C::HIGH};
  EXPECT_EQ(os.str(), "IdMatch(type=iban, confidence=high)");
}

// Detection never fails, whatever the bytes.
TEST(IdentifiersTest, NeverFailsOnOddText) {
  // Covers broken and cut-off UTF-8, digits outside ASCII, and lengths on both sides of the bound:
  // 1000 digits are far past it, while 64 colons just fit and are still examined. "1\xc3" is cut
  // from "2345" because the escape would otherwise take in those digits.
  const std::string texts[] = {
      "\xff\xfe\xfd",
      "\xc3",
      "1\xc3"
      "2345",
      "\xd9\xa3\xd9\xa3\xd9\xa3\xd9\xa3\xd9\xa3",
      std::string(1000, '1'),
      std::string(64, ':'),
      "\u0661\u0662\u0663.\u0664.5.6",
      "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95",
  };
  // Only the absence of an exception is checked; what these texts are detected as is left open.
  for (const auto& t : texts) EXPECT_NO_THROW(detect_identifiers(t));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
