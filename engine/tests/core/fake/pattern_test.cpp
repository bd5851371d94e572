#include "morva/core/fake/pattern.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "morva/base/text.hpp"
#include "morva/core/detect/checksums.hpp"

namespace morva::core::fake {
namespace {

using detect::IdType;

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
  const std::u32string a = base::decode_utf8(original);
  const std::u32string b = base::decode_utf8(fake);
  ASSERT_EQ(a.size(), b.size()) << fake;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool alnum_a = a[i] < 128 && std::isalnum(static_cast<int>(a[i]));
    const bool alnum_b = b[i] < 128 && std::isalnum(static_cast<int>(b[i]));
    EXPECT_EQ(alnum_a, alnum_b) << fake;
    if (!alnum_a) {
      EXPECT_EQ(a[i], b[i]) << fake;
    }
  }
}

TEST(CodeLikeTest, ShapeZerosAndKeep) {
  EXPECT_EQ(code_like("", *std::make_unique<Drbg>(seeded(0))), "");
  for (int seed = 0; seed < 40; ++seed) {
    Drbg r = seeded(seed);
    const std::string a = code_like("007-42", r);
    EXPECT_EQ(a.substr(0, 2), "00");
    EXPECT_NE(a[2], '0');
    EXPECT_EQ(a[3], '-');
    Drbg s = seeded(seed);
    const std::string b = code_like("0012", s, 1);
    EXPECT_EQ(b.substr(0, 2), "00");
    EXPECT_NE(b[2], '0');
    Drbg t = seeded(seed);
    const std::string c = code_like("IT60X", t, 2);
    EXPECT_EQ(c.substr(0, 2), "IT");
    EXPECT_TRUE(std::isdigit(c[2]) && std::isdigit(c[3]) && std::isupper(c[4]));
    Drbg u = seeded(seed);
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
    EXPECT_TRUE(std::islower(d[3]));
  }
  // Three draws for "007-42": a following draw equals the fourth of a probe.
  Drbg r = seeded(1), probe = seeded(1);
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
      EXPECT_EQ(fake.rfind(c.kept, 0), 0u) << fake;
      expect_same_shape(c.original, fake);
    }
  }
  Drbg r = seeded(0);
  EXPECT_EQ(phone_like("n/a", r), "n/a");
}

TEST(IpLikeTest, PrivateAndDocumentationBlocks) {
  for (int seed = 0; seed < 40; ++seed) {
    Drbg r = seeded(seed);
    const std::string v4 = ip_like("192.168.1.20", r);
    ASSERT_EQ(v4.rfind("10.", 0), 0u);
    const int last = std::stoi(v4.substr(v4.rfind('.') + 1));
    EXPECT_TRUE(last >= 1 && last <= 254);
    Drbg s = seeded(seed);
    EXPECT_EQ(ip_like("fe80::1%eth0", s).rfind("2001:db8:", 0), 0u);
    Drbg t = seeded(seed);
    EXPECT_EQ(ip_like("::1", t).rfind("2001:db8:", 0), 0u);
    Drbg u = seeded(seed);
    const std::string not_ip = ip_like("192.168.001.020", u);
    expect_same_shape("192.168.001.020", not_ip);
    EXPECT_NE(not_ip[0], '0');
  }
}

struct IdCase {
  IdType type;
  const char* original;
  bool (*valid)(std::string_view);
};

// Originals valid under our validators (and under python3-stdnum).
const IdCase kIdCases[] = {
    {IdType::IBAN, "IT60 X054 2811 1010 0000 0123 456", detect::iban},
    {IdType::IBAN, "DE89370400440532013000", detect::iban},
    {IdType::IBAN, "fr1420041010050500013m02606", detect::iban},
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
};

TEST(IdentifierLikeTest, FakesPassTheirOwnCheck) {
  for (const auto& c : kIdCases) {
    ASSERT_TRUE(c.valid(base::upper(c.original))) << c.original;
    for (int seed = 0; seed < 25; ++seed) {
      Drbg r = seeded(seed);
      const std::string fake = identifier_like(c.original, c.type, r);
      EXPECT_TRUE(c.valid(base::upper(fake))) << c.original << " -> " << fake;
      EXPECT_NE(fake, c.original);
      if (c.type != IdType::IT_CODICE_FISCALE) {
        expect_same_shape(c.original, fake);
      }
    }
  }
}

TEST(IdentifierLikeTest, KeptParts) {
  for (int seed = 0; seed < 25; ++seed) {
    Drbg a = seeded(seed);
    const std::string iban = identifier_like("IT60 X054 2811 1010 0000 0123 456", IdType::IBAN, a);
    EXPECT_EQ(iban.substr(0, 2), "IT");
    const int checks = std::stoi(iban.substr(2, 2));
    EXPECT_TRUE(checks >= 2 && checks <= 98) << iban;  // ISO 13616 check digits

    Drbg b = seeded(seed);
    const std::string nif = identifier_like("PT501964843", IdType::PT_NIF, b);
    EXPECT_EQ(nif.substr(0, 3), "PT5");

    Drbg c = seeded(seed);
    const std::string woman = identifier_like("bnclra80a41h501d", IdType::IT_CODICE_FISCALE, c);
    ASSERT_EQ(woman.size(), 16u);
    EXPECT_EQ(woman, base::lower(woman));
    const int day = std::stoi(woman.substr(9, 2));
    EXPECT_TRUE(day >= 41 && day <= 68) << woman;

    Drbg d = seeded(seed);
    const std::string man = identifier_like("RSSMRA85T10A562S", IdType::IT_CODICE_FISCALE, d);
    ASSERT_EQ(man.size(), 16u);
    EXPECT_EQ(man, base::upper(man));
    const int man_day = std::stoi(man.substr(9, 2));
    EXPECT_TRUE(man_day >= 1 && man_day <= 28) << man;

    Drbg e = seeded(seed);
    const std::string steuer = identifier_like("86 095 742 719", IdType::DE_STEUER_ID, e);
    EXPECT_NE(steuer[0], '0');
    EXPECT_EQ(steuer[2], ' ');

    Drbg f = seeded(seed);
    const std::string cap = identifier_like("00184", IdType::IT_CAP, f);
    EXPECT_EQ(cap.substr(0, 2), "00");

    Drbg g = seeded(seed);
    const std::string dni = identifier_like("12345678z", IdType::ES_DNI, g);
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(dni.back())));
  }
}

// Writes the fakes of every case for seeds 0..4 when asked, so that an
// independent validator (python3-stdnum, tables/check_identifier_fakes.py) can
// check them; the file is reviewed and committed as tables/identifier_fakes.txt.
TEST(IdentifierLikeTest, CommittedFakesAreReproduced) {
  std::ifstream committed(std::string(MORVA_TEST_DIR) + "/tables/identifier_fakes.txt");
  ASSERT_TRUE(committed);
  std::string line;
  std::vector<std::string> expected;
  while (std::getline(committed, line)) expected.push_back(line);
  std::vector<std::string> got;
  for (const auto& c : kIdCases) {
    for (int seed = 0; seed < 5; ++seed) {
      Drbg r = seeded(seed);
      got.push_back(std::string(detect::to_string(c.type)) + "\t" + c.original + "\t" +
                    identifier_like(c.original, c.type, r));
    }
  }
  if (const char* out = std::getenv("MORVA_WRITE_IDENTIFIER_FAKES")) {
    std::ofstream file(out);
    for (const auto& g : got) file << g << "\n";
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace morva::core::fake
