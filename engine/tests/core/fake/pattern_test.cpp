/*
 * Checks the fakes that copy the form of a code, number, phone, IP address or identifier. Each
 * function takes the original and a Drbg, and the tests run it over many seeded generators,
 * because one seed could hide a rare bad draw. For identifiers, a table pairs originals with their
 * validators; the fakes must pass the same validator, keep certain parts and stay valid when faked
 * again. The last test compares a fixed set of fakes with a committed file, so a change in how
 * draws are used shows up there even if the fakes remain valid.
 */
#include "morva/core/fake/pattern.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "morva/base/text.hpp"
#include "morva/core/detect/checksums.hpp"
#include "tests/support/files.hpp"

namespace morva::core::fake {
namespace MORVA_TEST_FILE {

using detect::IdType;

// n fills the last byte alone, so 0 to 255 give distinct digests; a larger n would wrap in the
// cast and repeat an earlier one.
Drbg seeded(int n) {
  Digest d{};
  d[31] = static_cast<std::uint8_t>(n);
  d[29] = 0x5a;
  return Drbg(d);
}

// Same length in code points, same separators, same kind (digit, upper,
// lower) at every place except where `loose` allows letters and digits to
// swap (check characters).
void expect_same_shape(std::string_view original, std::string_view fake) {
  // Works on code points, so an accented letter of two bytes counts as one place.
  const std::u32string a = base::decode_utf8(original);
  const std::u32string b = base::decode_utf8(fake);
  // Guards the indexing of b below. A failed ASSERT leaves this helper but not the test that
  // called it.
  ASSERT_EQ(a.size(), b.size()) << fake;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The limit of 128 keeps isalnum within its valid arguments and makes other characters count
    // as separators, which must come back unchanged.
    const bool alnum_a = a[i] < 128 && std::isalnum(static_cast<int>(a[i]));
    const bool alnum_b = b[i] < 128 && std::isalnum(static_cast<int>(b[i]));
    EXPECT_EQ(alnum_a, alnum_b) << fake;
    if (!alnum_a) {
      EXPECT_EQ(a[i], b[i]) << fake;
    }
  }
}

TEST(CodeLikeTest, ShapeZerosAndKeep) {
  // The dereferenced pointer gives the generator argument an lvalue that lives until the end of
  // the statement.
  EXPECT_EQ(code_like("", *std::make_unique<Drbg>(seeded(0))), "");
  for (int seed = 0; seed < 40; ++seed) {
    Drbg r = seeded(seed);
    const std::string a = code_like("007-42", r);
    EXPECT_EQ(a.substr(0, 2), "00");
    // The first digit after the leading zeros stays non-zero, so the number of leading zeros is
    // the same in the fake.
    EXPECT_NE(a[2], '0');
    EXPECT_EQ(a[3], '-');
    Drbg s = seeded(seed);
    // The last argument keeps that many leading characters. With 1, the second zero lies past the
    // kept part but still counts as a leading zero and stays.
    const std::string b = code_like("0012", s, 1);
    EXPECT_EQ(b.substr(0, 2), "00");
    EXPECT_NE(b[2], '0');
    Drbg t = seeded(seed);
    const std::string c = code_like("IT60X", t, 2);
    EXPECT_EQ(c.substr(0, 2), "IT");
    EXPECT_TRUE(std::isdigit(c[2]) && std::isdigit(c[3]) && std::isupper(c[4]));
    Drbg u = seeded(seed);
    // A kept length beyond the end of the text returns it whole.
    EXPECT_EQ(code_like("ab-\xc3\xa9"
                        "1",
                        u, 9),
              "ab-\xc3\xa9"
              "1");
    Drbg v = seeded(seed);
    const std::string d = code_like(
        "\xc2\xb2"
        "0a",
        v);  // a superscript two neither counts nor ends zeros
    EXPECT_EQ(d.substr(0, 3),
              "\xc2\xb2"
              "0");
    // Byte offsets: the superscript takes bytes 0 and 1 and the zero byte 2, so the faked letter
    // is byte 3.
    EXPECT_TRUE(std::islower(d[3]));
  }
  // Three draws for "007-42": a following draw equals the fourth of a probe.
  Drbg r = seeded(1), probe = seeded(1);
  // The two leading zeros and the dash take no draw, which leaves one for each of 7, 4 and 2.
  code_like("007-42", r);
  for (int i = 0; i < 3; ++i) probe.random();
  EXPECT_EQ(r.random(), probe.random());
}

TEST(NumberLikeTest, DigitsAndSign) {
  Drbg r = seeded(2), probe = seeded(2);
  EXPECT_EQ(number_like(0, r), 0);
  EXPECT_EQ(r.random(), probe.random());  // zero draws nothing
  for (int seed = 0; seed < 40; ++seed) {
    Drbg a = seeded(seed);
    const auto neg = number_like(-5, a);
    // The sign and the number of digits survive and the first digit is not zero: -5 stays within
    // -1 to -9, and 1000 within 1000 to 9999.
    EXPECT_TRUE(neg <= -1 && neg >= -9);
    Drbg b = seeded(seed);
    const auto thousand = number_like(1000, b);
    EXPECT_TRUE(thousand >= 1000 && thousand <= 9999);
  }
}

TEST(PhoneLikeTest, KeepsPrefixAndLayout) {
  struct Case {
    const char* original;
    const char* kept;
  };
  // What stays is the international prefix, if there is one, and the first digit after it,
  // together with the layout up to there. For +1 (212) that digit is the first 2.
  const Case cases[] = {
      {"+39 06 1234 5678", "+39 0"},
      {"0039 06 1234", "0039 0"},
      {"06 1234", "0"},
      {"  +1 (212) 555-0100", "  +1 (2"},
  };
  for (const auto& c : cases) {
    for (int seed = 0; seed < 10; ++seed) {
      Drbg r = seeded(seed);
      const std::string fake = phone_like(c.original, r);
      // rfind with position 0 can match at the start alone, so a result of 0 means the fake begins
      // with the kept text.
      EXPECT_EQ(fake.rfind(c.kept, 0), 0u) << fake;
      expect_same_shape(c.original, fake);
    }
  }
  Drbg r = seeded(0);
  // Without digits there is nothing to fake, and the text comes back as it was.
  EXPECT_EQ(phone_like("n/a", r), "n/a");
}

TEST(IpLikeTest, PrivateAndDocumentationBlocks) {
  for (int seed = 0; seed < 40; ++seed) {
    Drbg r = seeded(seed);
    const std::string v4 = ip_like("192.168.1.20", r);
    // IPv4 fakes lie in the private 10. block and IPv6 fakes in the documentation block 2001:db8:,
    // so neither can name a real public host.
    ASSERT_EQ(v4.rfind("10.", 0), 0u);
    const int last = std::stoi(v4.substr(v4.rfind('.') + 1));
    // The last part leaves out 0 and 255, the usual network and broadcast values.
    EXPECT_TRUE(last >= 1 && last <= 254);
    Drbg s = seeded(seed);
    EXPECT_EQ(ip_like("fe80::1%eth0", s).rfind("2001:db8:", 0), 0u);
    Drbg t = seeded(seed);
    EXPECT_EQ(ip_like("::1", t).rfind("2001:db8:", 0), 0u);
    Drbg u = seeded(seed);
    // Octets padded with zeros are not taken for an address, so this text is faked by shape and
    // does not move into the 10. block.
    const std::string not_ip = ip_like("192.168.001.020", u);
    expect_same_shape("192.168.001.020", not_ip);
    EXPECT_NE(not_ip[0], '0');
  }
}

// One row of the identifier table. valid is a plain function pointer and expects the compacted
// text, without separators and in upper case.
struct IdCase {
  IdType type;
  const char* original;
  bool (*valid)(std::string_view);
};

// Joins the international check and the country's own one, so that a single pointer in the table
// covers both.
bool iban_with_national(std::string_view v) {
  return detect::iban(v) && detect::iban_national(v);
}

// Originals valid under our validators and under python3-stdnum, written
// plain, spaced, dashed and in lower case; the rows after the first nineteen
// include the shapes that once got invalid fakes (a spaced codice fiscale, a
// Corsican NIR, long card issuer prefixes, IBANs with a national check).
const IdCase kIdCases[] = {
    {IdType::IBAN, "IT60 X054 2811 1010 0000 0123 456", iban_with_national},
    {IdType::IBAN, "DE89370400440532013000", iban_with_national},
    {IdType::IBAN, "fr1420041010050500013m02606", iban_with_national},
    {IdType::IT_PARTITA_IVA, "IT01234567897", detect::it_partita_iva},
    {IdType::ES_DNI, "12345678z", detect::es_dni},
    {IdType::ES_NIE, "X1234567L", detect::es_nie},
    {IdType::ES_CIF, "A58818501", detect::es_cif},
    {IdType::ES_CIF, "P2800000H", detect::es_cif},
    {IdType::PT_NIF, "PT501964843", detect::pt_nif},
    {IdType::FR_NIR, "295109912611193", detect::fr_nir},
    {IdType::FR_SIREN, "732 829 320", detect::fr_siren},
    {IdType::FR_SIRET, "73282932000074", detect::fr_siret},
    {IdType::FR_TVA, "FR40303265045", detect::fr_tva},
    {IdType::DE_UST_IDNR, "DE136695976", detect::de_ust_idnr},
    {IdType::PAYMENT_CARD, "4111 1111 1111 1111", detect::payment_card},
    {IdType::PAYMENT_CARD, "5500-0000-0000-0004", detect::payment_card},
    {IdType::IT_CODICE_FISCALE, "RSSMRA85T10A562S", detect::it_codice_fiscale},
    {IdType::IT_CODICE_FISCALE, "bnclra80a41h501d", detect::it_codice_fiscale},
    {IdType::DE_STEUER_ID, "86 095 742 719", detect::de_steuer_id},
    // IBANs: national checks (Belgian with a registered bank code), Turkey,
    // letters in the BBAN, lower case
    {IdType::IBAN, "BE71 0961 2345 6769", iban_with_national},
    {IdType::IBAN, "be43068999999501", iban_with_national},
    {IdType::IBAN, "es9121000418450200051332", iban_with_national},
    {IdType::IBAN, "NO93 8601 1117 947", iban_with_national},
    {IdType::IBAN, "PT50000201231234567890154", iban_with_national},
    {IdType::IBAN, "TR33 0006 1005 1978 6457 8413 26", iban_with_national},
    {IdType::IBAN, "GB82 WEST 1234 5698 7654 32", iban_with_national},
    {IdType::IBAN, "ME25 5050 0001 2345 6789 51", iban_with_national},
    {IdType::IBAN, "SM86U0322509800000000270100", iban_with_national},
    {IdType::IBAN, "MC58 1122 2000 0101 2345 6789 030", iban_with_national},
    {IdType::IBAN, "FI2112345600000785", iban_with_national},
    {IdType::IBAN, "HR1210010051863000160", iban_with_national},
    {IdType::IBAN, "PL61109010140000071219812874", iban_with_national},
    {IdType::IBAN, "HU42117730161111101800000000", iban_with_national},
    {IdType::IBAN, "cz6508000000192000145399", iban_with_national},
    {IdType::IBAN, "SK3112000000198742637541", iban_with_national},
    {IdType::IBAN, "SI56263300012039086", iban_with_national},
    {IdType::IBAN, "BA391290079401028494", iban_with_national},
    {IdType::IBAN, "RS35260005601001611379", iban_with_national},
    {IdType::IBAN, "MK07250120000058984", iban_with_national},
    {IdType::IBAN, "TL380080012345678910157", iban_with_national},
    {IdType::IBAN, "MR1300020001010000123456753", iban_with_national},
    {IdType::IBAN, "TN5910006035183598478831", iban_with_national},
    // the other types in their other written forms
    {IdType::IT_PARTITA_IVA, "012 345 678 97", detect::it_partita_iva},
    {IdType::IT_PARTITA_IVA, "it01234567897", detect::it_partita_iva},
    {IdType::ES_DNI, "12345678-Z", detect::es_dni},
    {IdType::ES_NIE, "y-1234567-x", detect::es_nie},
    {IdType::ES_CIF, "b-6541001-1", detect::es_cif},
    {IdType::ES_CIF, "N0032484H", detect::es_cif},
    {IdType::PT_NIF, "501 964 843", detect::pt_nif},
    {IdType::PT_NIF, "451234561", detect::pt_nif},
    {IdType::PT_NIF, "pt 980123453", detect::pt_nif},
    {IdType::FR_NIR, "2 95 10 99 126 111 93", detect::fr_nir},
    {IdType::FR_NIR, "1 28 09 2A 343 165 73", detect::fr_nir},
    {IdType::FR_NIR, "253072b07300470", detect::fr_nir},
    {IdType::FR_SIREN, "732-829-320", detect::fr_siren},
    {IdType::FR_SIRET, "732 829 320 00074", detect::fr_siret},
    {IdType::FR_TVA, "fr 40 303 265 045", detect::fr_tva},
    {IdType::DE_UST_IDNR, "de 136 695 976", detect::de_ust_idnr},
    {IdType::PAYMENT_CARD, "6011 0009 9990 0016", detect::payment_card},
    {IdType::PAYMENT_CARD, "2221000000000009", detect::payment_card},
    {IdType::PAYMENT_CARD, "2720-0000-0000-0005", detect::payment_card},
    {IdType::PAYMENT_CARD, "30569309025904", detect::payment_card},
    {IdType::PAYMENT_CARD, "3530 1113 3330 0000", detect::payment_card},
    {IdType::PAYMENT_CARD, "6445 6445 6445 6445", detect::payment_card},
    {IdType::PAYMENT_CARD, "6250941006528599", detect::payment_card},
    {IdType::PAYMENT_CARD, "378282246310005", detect::payment_card},
    {IdType::IT_CODICE_FISCALE, "OFS KZU 61L57 E309Z", detect::it_codice_fiscale},
    {IdType::IT_CODICE_FISCALE, "MRT SNT 74B22 F205B", detect::it_codice_fiscale},
    {IdType::DE_STEUER_ID, "86095742719", detect::de_steuer_id},
    {IdType::DE_STEUER_ID, "86-095-742-719", detect::de_steuer_id},
    {IdType::IT_PARTITA_IVA, "012-345-678-97", detect::it_partita_iva},
    {IdType::ES_DNI, "12345678Z", detect::es_dni},
    {IdType::ES_DNI, "12 345 678 Z", detect::es_dni},
    {IdType::ES_NIE, "X 1234567 L", detect::es_nie},
    {IdType::ES_CIF, "N 0032484 H", detect::es_cif},
    {IdType::PT_NIF, "501-964-843", detect::pt_nif},
    {IdType::FR_NIR, "2-95-10-99-126-111-93", detect::fr_nir},
    {IdType::FR_SIREN, "732829320", detect::fr_siren},
    {IdType::FR_SIRET, "732-829-320-00074", detect::fr_siret},
    {IdType::FR_TVA, "FR-40-303265045", detect::fr_tva},
    {IdType::DE_UST_IDNR, "DE-136695976", detect::de_ust_idnr},
    {IdType::IT_CODICE_FISCALE, "RSS-MRA-85T10-A562S", detect::it_codice_fiscale},
};

// The alphanumerics of a text, upper-cased: what the validators are given.
std::string compact(std::string_view text) {
  // The casts to unsigned char are needed because isalnum and toupper are undefined for negative
  // char values, which bytes of UTF-8 text can be.
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// True if at least one match has the type; the match need not cover the whole text, and others may
// stand beside it.
bool detected_as(std::string_view text, IdType type) {
  for (const auto& m : detect::detect_identifiers(text))
    if (m.type == type) return true;
  return false;
}

// A woman's codice fiscale has a day of birth above 40 (omocodia letters
// read as their digits).
bool cf_female(std::string_view text) {
  // Compacting first puts the day at offsets 9 and 10 however the code is spaced. In
  // RSSMRA85T10A562S these hold 10.
  const std::string c = compact(text);
  std::string day;
  for (char ch : c.substr(9, 2)) {
    // The position of a letter in this string is the digit it stands for, so L is 0, R is 5 and V
    // is 9; a day written L5 reads as 05.
    const auto at = std::string_view("LMNPQRSTUV").find(ch);
    day += at == std::string_view::npos ? ch : static_cast<char>('0' + at);
  }
  return std::stoi(day) > 40;
}

TEST(IdentifierLikeTest, FakesPassTheirOwnCheck) {
  for (const auto& c : kIdCases) {
    SCOPED_TRACE(c.original);
    // Checks the original first: with an invalid one, a failing fake would say nothing about
    // identifier_like.
    ASSERT_TRUE(c.valid(compact(c.original)));
    // The fake has to be detected only where the original was, since this test does not demand
    // that the detector know every written form in the table.
    const bool detected = detected_as(c.original, c.type);
    for (int seed = 0; seed < 25; ++seed) {
      Drbg r = seeded(seed);
      const std::string fake = identifier_like(c.original, c.type, r);
      EXPECT_TRUE(c.valid(compact(fake))) << fake;
      EXPECT_NE(fake, c.original);
      if (detected) {
        EXPECT_TRUE(detected_as(fake, c.type)) << fake;
      }
      // A fresh generator with the same seed must give the same fake, so the result may depend on
      // nothing but the original, the type and the draws.
      Drbg again = seeded(seed);
      EXPECT_EQ(identifier_like(c.original, c.type, again), fake);  // stable per secret
      if (c.type == IdType::IT_CODICE_FISCALE) {
        // For a codice fiscale the kept property tested is the sex, read from the day; the other
        // types are compared by shape.
        EXPECT_EQ(cf_female(fake), cf_female(c.original)) << fake;
      } else {
        expect_same_shape(c.original, fake);
      }
      if (c.type == IdType::PAYMENT_CARD) {
        // The number of leading digits that name the issuer depends on the card, so it is asked
        // for each original. Both sides are compacted to keep separators from shifting the prefix.
        const std::size_t issuer = static_cast<std::size_t>(detect::card_issuer_digits(c.original));
        EXPECT_EQ(compact(fake).substr(0, issuer), compact(c.original).substr(0, issuer)) << fake;
      }
    }
  }
}

// Every fake is a valid identifier of its type: fakes of fakes, a hundred
// generations from each original, never fall back to an unchecked candidate.
TEST(IdentifierLikeTest, EveryGenerationValidates) {
  for (const auto& c : kIdCases) {
    std::string current = c.original;
    for (int generation = 0; generation < 100; ++generation) {
      Drbg r = seeded(generation);
      // The fake becomes the next original, which brings in digit patterns that the table does not
      // list.
      current = identifier_like(current, c.type, r);
      // Stops at the first invalid value, because later generations would be built from it.
      ASSERT_TRUE(c.valid(compact(current)))
          << c.original << " generation " << generation << ": " << current;
    }
  }
}

TEST(IdentifierLikeTest, KeptParts) {
  for (int seed = 0; seed < 25; ++seed) {
    Drbg a = seeded(seed);
    const std::string iban = identifier_like("IT60 X054 2811 1010 0000 0123 456", IdType::IBAN, a);
    EXPECT_EQ(iban.substr(0, 2), "IT");
    const int checks = std::stoi(iban.substr(2, 2));
    // The check digits are 98 minus a remainder modulo 97. The remainder runs from 0 to 96, so the
    // result runs from 98 down to 2.
    EXPECT_TRUE(checks >= 2 && checks <= 98) << iban;  // ISO 13616 check digits

    Drbg b = seeded(seed);
    const std::string nif = identifier_like("PT501964843", IdType::PT_NIF, b);
    // Besides the country prefix, the first digit 5 is kept.
    EXPECT_EQ(nif.substr(0, 3), "PT5");

    Drbg c = seeded(seed);
    const std::string woman = identifier_like("bnclra80a41h501d", IdType::IT_CODICE_FISCALE, c);
    ASSERT_EQ(woman.size(), 16u);
    // An original in lower case gives a fake wholly in lower case; the man's code below shows the
    // same for upper case.
    EXPECT_EQ(woman, base::lower(woman));
    const int day = std::stoi(woman.substr(9, 2));
    // A woman's day is written with 40 added, so 41 to 68 means days 1 to 28, which exist in every
    // month.
    EXPECT_TRUE(day >= 41 && day <= 68) << woman;

    Drbg d = seeded(seed);
    const std::string man = identifier_like("RSSMRA85T10A562S", IdType::IT_CODICE_FISCALE, d);
    ASSERT_EQ(man.size(), 16u);
    EXPECT_EQ(man, base::upper(man));
    const int man_day = std::stoi(man.substr(9, 2));
    EXPECT_TRUE(man_day >= 1 && man_day <= 28) << man;

    Drbg e = seeded(seed);
    const std::string steuer = identifier_like("86 095 742 719", IdType::DE_STEUER_ID, e);
    // The first digit must not become zero, and the space stays at its offset.
    EXPECT_NE(steuer[0], '0');
    EXPECT_EQ(steuer[2], ' ');

    Drbg f = seeded(seed);
    const std::string cap = identifier_like("00184", IdType::IT_CAP, f);
    // The two leading zeros of the postal code stay in place.
    EXPECT_EQ(cap.substr(0, 2), "00");

    Drbg g = seeded(seed);
    const std::string dni = identifier_like("12345678z", IdType::ES_DNI, g);
    // The check letter is worked out anew for the faked digits but keeps the lower case of the
    // original.
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(dni.back())));
  }
}

// The faults these originals once met, and what the fake keeps now.
TEST(IdentifierLikeTest, KeptPartsOfOnceInvalidFakes) {
  for (int seed = 0; seed < 25; ++seed) {
    // Spaced codice fiscale of a woman: the day is 57, not "L5" read across a space.
    Drbg a = seeded(seed);
    const std::string woman = identifier_like("OFS KZU 61L57 E309Z", IdType::IT_CODICE_FISCALE, a);
    // cf_female compacts the text itself, so the spaced fake can be passed as it is.
    EXPECT_TRUE(cf_female(woman)) << woman;
    // Corsican NIR: the department stays 2A or 2B, in its place.
    Drbg b = seeded(seed);
    const std::string nir = identifier_like("1 28 09 2A 343 165 73", IdType::FR_NIR, b);
    // Offsets 8 and 9 count the spaces of the original's layout, so this also checks that the
    // groups stay where they were.
    EXPECT_EQ(nir[8], '2') << nir;
    EXPECT_TRUE(nir[9] == 'A' || nir[9] == 'B') << nir;
    Drbg c = seeded(seed);
    const std::string lower_nir = identifier_like("253072b07300470", IdType::FR_NIR, c);
    // The department follows the case of the original, hence 2a or 2b in lower case.
    EXPECT_TRUE(lower_nir.substr(5, 2) == "2a" || lower_nir.substr(5, 2) == "2b") << lower_nir;
    // A Belgian IBAN keeps its bank code, which checkers look up.
    Drbg d = seeded(seed);
    const std::string be = identifier_like("BE71 0961 2345 6769", IdType::IBAN, d);
    // Joins the country with the three digits after the space and leaves out the check digits
    // between them, which change with the account number.
    EXPECT_EQ(be.substr(0, 2) + be.substr(5, 3), "BE096") << be;
    Drbg f = seeded(seed);
    // Written without spaces, the bank code starts right after the four characters of country and
    // check digits.
    EXPECT_EQ(identifier_like("be43068999999501", IdType::IBAN, f).substr(4, 3), "068");
    // A non-resident's Portuguese NIF keeps its 45.
    Drbg e = seeded(seed);
    EXPECT_EQ(identifier_like("451234561", IdType::PT_NIF, e).substr(0, 2), "45");
  }
}

// Writes the fakes of every case for seeds 0..4 when asked, so that an
// independent validator (python3-stdnum, tables/check_identifier_fakes.py) can
// check them; the file is reviewed and committed as tables/identifier_fakes.txt.
TEST(IdentifierLikeTest, CommittedFakesAreReproduced) {
  std::ifstream committed(morva::testing::test_dir("core/fake") / "tables/identifier_fakes.txt");
  // Stops here if the file cannot be opened, instead of reporting every line as missing.
  ASSERT_TRUE(committed);
  std::string line;
  std::vector<std::string> expected;
  while (std::getline(committed, line)) expected.push_back(line);
  std::vector<std::string> got;
  for (const auto& c : kIdCases) {
    // Lines run by table row and then by seed. A row added in the middle, or a change in the
    // number or order of draws, alters the list, and the committed file has to be written again.
    for (int seed = 0; seed < 5; ++seed) {
      Drbg r = seeded(seed);
      // A line holds the type, the original and the fake, separated by tabs.
      got.push_back(std::string(detect::to_string(c.type)) + "\t" + c.original + "\t" +
                    identifier_like(c.original, c.type, r));
    }
  }
  // The variable holds the path to write to. Writing happens before the comparison, so a run whose
  // fakes differ from the committed ones still produces the new file and then fails.
  if (const char* out = std::getenv("MORVA_WRITE_IDENTIFIER_FAKES")) {
    std::ofstream file(out);
    for (const auto& g : got) file << g << "\n";
  }
  // Compares the lists whole, so a missing, extra or reordered line fails as well as a changed
  // fake.
  EXPECT_EQ(got, expected);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::fake
