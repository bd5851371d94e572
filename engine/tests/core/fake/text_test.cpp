#include "morva/core/fake/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <set>

#include "morva/base/text.hpp"

namespace morva::core::fake {
namespace MORVA_TEST_FILE {

Drbg seeded(int n) {
  Digest d{};
  d[31] = static_cast<std::uint8_t>(n);
  d[30] = static_cast<std::uint8_t>(n >> 8);
  return Drbg(d);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(ApplyCaseTest, WholeOriginalDecides) {
  struct Case {
    const char* original;
    const char* fake;
    const char* want;
  };
  const Case cases[] = {
      {"AB-12", "xy-34", "XY-34"},
      {"rossi", "Bianchi", "bianchi"},
      {"Rossi", "bianchi", "bianchi"},
      {"McDonald", "smith", "smith"},
      {"123", "abc", "abc"},
      {"STRASSE",
       "Stra\xc3\x9f"
       "e",
       "STRASSE"},
      {"\xc7\x85"
       "x",
       "abc", "abc"},  // a title-case digraph is neither upper nor lower
  };
  for (const auto& c : cases) EXPECT_EQ(apply_case(c.original, c.fake), c.want) << c.original;
}

// Spellings of one value that differ only in case: the pattern each is read
// as, and the one fake each gets. Every row's fakes are told apart where the
// patterns differ.
TEST(FollowCaseTest, SpellsTheFakeInTheOriginalsPattern) {
  struct Case {
    const char* original;
    CasePattern pattern;
    const char* fake;
    const char* want;
  };
  const Case cases[] = {
      {"Name", CasePattern::TITLE, "Code_0001", "Code_0001"},
      {"name", CasePattern::LOWER, "Code_0001", "code_0001"},
      {"NAME", CasePattern::UPPER, "Code_0001", "CODE_0001"},
      {"Name", CasePattern::TITLE, "CODE_0001", "Code_0001"},
      {"Anna-Maria Rossi", CasePattern::TITLE, "GIULIA VERDI", "Giulia Verdi"},
      {"Anna-Maria Rossi", CasePattern::TITLE, "giulia verdi", "Giulia verdi"},
      {"Alfa", CasePattern::TITLE, "Ragione_sociale_0001", "Ragione_sociale_0001"},
      {"Rossi S.p.A.", CasePattern::MIXED, "Verdi S.r.l.", "Verdi S.r.L."},
      // Mixed case run by run when the runs pair up, a mixed run letter by letter.
      {"ROSSI anna", CasePattern::MIXED, "Verdi Luca", "VERDI luca"},
      {"RoSSi", CasePattern::MIXED, "Bianchi", "BiANchi"},
      {"roSSI", CasePattern::MIXED, "Bianchi", "biANCHI"},
      {"McDonald", CasePattern::MIXED, "Ferrari", "FeRrari"},
      {"McDonald Ltd", CasePattern::MIXED, "Ferrari", "Ferrari"},  // runs do not pair
      // Letters beyond ASCII.
      {"\xc3\x85SA", CasePattern::UPPER, "Bj\xc3\xb6rk", "BJ\xc3\x96RK"},
      {"\xc3\xa5sa", CasePattern::LOWER, "Bj\xc3\xb6rk", "bj\xc3\xb6rk"},
      {"\xc3\x85sa", CasePattern::TITLE, "BJ\xc3\x96RK", "Bj\xc3\xb6rk"},
      {"Stra\xc3\x9f"
       "e",
       CasePattern::TITLE, "wei\xc3\x9f", "Wei\xc3\x9f"},
      {"stra\xc3\x9f"
       "e",
       CasePattern::LOWER, "Wei\xc3\x9f", "wei\xc3\x9f"},
      {"STRASSE", CasePattern::UPPER, "wei\xc3\x9f", "WEISS"},
      {"\xc4\xb0stanbul", CasePattern::TITLE, "ankara", "Ankara"},
      {"ISTANBUL", CasePattern::UPPER, "Ankara", "ANKARA"},
      // Run by run beyond ASCII: a title-case letter opens a run in title
      // case; an upper-case mark that is no letter (a circled A) ends a run.
      {"J\xc3\xb6rg M\xc3\xbcller 17", CasePattern::TITLE, "CODE_0001", "Code_0001"},
      {"M\xc3\xbcller-L\xc3\xbc"
       "denscheid",
       CasePattern::TITLE, "verdi-bianchi", "Verdi-bianchi"},
      {"\xc7\x85"
       "emal Ko\xc3\xa7",
       CasePattern::TITLE, "luca verdi", "Luca verdi"},
      {"M\xc3\xbcLLer", CasePattern::MIXED, "Bianchi", "BiANchi"},
      {"\xe2\x92\xb6nna", CasePattern::MIXED, "Luca", "luca"},
      {"\xe2\x92\xb6 Anna", CasePattern::TITLE, "verdi luca", "Verdi luca"},
      {"\xc4\xb1stanbul", CasePattern::LOWER, "Ankara", "ankara"},
      {"12-34", CasePattern::NONE, "Ab_0001", "Ab_0001"},
      {"", CasePattern::NONE, "Ab", "Ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(case_pattern(c.original), c.pattern) << c.original;
    EXPECT_EQ(follow_case(c.original, c.fake), c.want) << c.original;
  }
}

TEST(FollowCaseTest, EveryAsciiCharacterIsCasedAsTheCharacterDatabaseSays) {
  for (int c = 1; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    const bool upper = u_hasBinaryProperty(c, UCHAR_UPPERCASE) != 0;
    const bool lower = u_hasBinaryProperty(c, UCHAR_LOWERCASE) != 0;
    const CasePattern want = upper   ? CasePattern::UPPER
                             : lower ? CasePattern::LOWER
                                     : CasePattern::NONE;
    EXPECT_EQ(case_pattern(one), want) << c;
    // Inside a word it splits the word's letters in two runs exactly when the
    // database calls it no letter: it reads as a stand-in of its class.
    const char stand_in = u_isalpha(c) == 0 ? '-' : upper ? 'X' : 'x';
    EXPECT_EQ(follow_case("RoSSi" + one + "ab", "Bianchi verdi"),
              follow_case("RoSSi" + std::string(1, stand_in) + "ab", "Bianchi verdi"))
        << c;
  }
}

// An ASCII text is read byte by byte; with an uncased non-ASCII mark after it
// (a middle dot ends a run and changes nothing else) the same text takes the
// character database's road, and both must agree on every short text, as
// an original and as a fake.
TEST(FollowCaseTest, AsciiTextsReadAsTheCharacterDatabaseReadsThem) {
  const std::string alphabet = "Aa1 -";
  std::vector<std::string> texts = {""};
  for (std::size_t length = 1, from = 0; length <= 5; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i)
      for (const char c : alphabet) texts.push_back(texts[i] + c);
    from = to;
  }
  for (const std::string& text : texts)
    ASSERT_EQ(case_pattern(text), case_pattern(text + "\xc2\xb7")) << '"' << text << '"';
  // A fake is cased the same way: the mark after it is copied through.
  for (const char* original : {"Anna", "Anna Rossi", "ANNA", "anna", "McDonald", "12-34"}) {
    for (const std::string& fake : texts) {
      ASSERT_EQ(follow_case(original, fake) + "\xc2\xb7", follow_case(original, fake + "\xc2\xb7"))
          << original << " / \"" << fake << '"';
    }
  }
}

// Spellings of one value that differ only in white space: each fake keeps the
// original's edges and its gaps that are not one space.
TEST(FollowSpacingTest, LaysTheFakeOutWithTheOriginalsWhiteSpace) {
  struct Case {
    const char* original;
    const char* fake;
    const char* want;
  };
  const Case cases[] = {
      {"Anna Rossi", "Luca Verdi", "Luca Verdi"},
      {" Anna Rossi", "Luca Verdi", " Luca Verdi"},
      {"Anna Rossi \r", "Luca Verdi", "Luca Verdi \r"},
      {"Anna\nRossi", "Luca Verdi", "Luca\nVerdi"},
      {"Anna\r\nRossi", "Luca Verdi", "Luca\r\nVerdi"},
      {"Anna  Rossi", "Luca Verdi", "Luca  Verdi"},
      {"Anna\tRossi", "Luca Verdi", "Luca\tVerdi"},
      // The fake's own gaps become single spaces unless the original places one.
      {"Anna Rossi", "Luca\n\nVerdi", "Luca Verdi"},
      {"Anna Rossi", "Luca  Verdi", "Luca Verdi"},
      {"Anna Rossi", " Luca Verdi ", "Luca Verdi"},
      {"Anna Rossi", "Luca\xc2\xa0Verdi", "Luca Verdi"},  // U+00A0 is white space too
      {"Anna\xc2\xa0Rossi", "Luca Verdi", "Luca\xc2\xa0Verdi"},
      // Four lines onto a fake with as many gaps: each break in its own gap.
      {"a b\nc d\ne f\ng h", "one two three four five six seven eight",
       "one two\nthree four\nfive six\nseven eight"},
      // Fewer gaps than the fake: the break at its relative place.
      {"a\nb", "one two three", "one two\nthree"},
      {"a\nb\nc", "one two", "one\ntwo"},  // more breaks than gaps: the first wins
      // A placeholder's joint stands for the first odd gap.
      {"Line one\nline two", "Label_0007", "Label\n0007"},
      {"Line one line two", "Label_0007", "Label_0007"},
      {"trailing\r", "Label_0008", "Label_0008\r"},
      {"  ", "Label_0009", "  Label_0009"},
      // Beyond ASCII: accents are no white space; every kind of white space is.
      {"J\xc3\xb6rg M\xc3\xbcller", "Luca Verdi", "Luca Verdi"},
      {"J\xc3\xb6rg  M\xc3\xbcller", "Luca Verdi", "Luca  Verdi"},
      {"J\xc3\xb6rg\xe2\x80\xafM\xc3\xbcller", "Luca Verdi", "Luca\xe2\x80\xafVerdi"},
      {"J\xc3\xb6rg\xe3\x80\x80M\xc3\xbcller", "Luca Verdi", "Luca\xe3\x80\x80Verdi"},
      {"J\xc3\xb6rg M\xc3\xbcller\xc2\x85", "Luca Verdi", "Luca Verdi\xc2\x85"},
      {"Chlo\xc3\xa9 Weber", "Luca\xe1\x9a\x80Verdi", "Luca Verdi"},
      {"Chlo\xc3\xa9 Weber", "Z\xc3\xab  Koch", "Z\xc3\xab Koch"},
  };
  for (const auto& c : cases) EXPECT_EQ(follow_spacing(c.original, c.fake), c.want) << c.original;
}

TEST(AsciiFoldTest, KeepsAsciiLettersAndDigits) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Jos\xc3\xa9-Mar\xc3\xad"
       "a",
       "josemaria"},
      {"Stra\xc3\x9f"
       "e",
       "strae"},
      {"\xef\xac\x81", "fi"},
      {"\xe2\x91\xa0", "1"},
      {"", ""},
      {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", ""},
      {"\xc3\xb8\xc3\x86", ""},
      {"O'Brien Jr.", "obrienjr"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_fold(c.in), c.out) << c.in;
}

TEST(PersonNameTest, KeepsTokenCountOrderAndGender) {
  const LocaleData& it = locale_data("it");
  for (int seed = 0; seed < 50; ++seed) {
    // A known female first name makes the first draw a female name; each
    // further token costs one surname draw.
    Drbg a = seeded(seed), probe_a = seeded(seed);
    const std::string first_f = probe_a.choice(it.first_female);
    const std::string last_a = probe_a.choice(it.last);
    EXPECT_EQ(person_name("Giulia Bianchi", a, "it"), first_f + " " + last_a);

    Drbg b = seeded(seed), probe_b = seeded(seed);
    const std::string first_m = probe_b.choice(it.first_male);
    const std::string last_b = probe_b.choice(it.last);
    EXPECT_EQ(person_name("X,Y", b, "it"), last_b + ", " + first_m);

    // Six tokens give one first name and three surnames.
    Drbg c = seeded(seed), probe_c = seeded(seed);
    std::string want = probe_c.choice(it.first_male);
    for (int i = 0; i < 3; ++i) want += " " + probe_c.choice(it.last);
    EXPECT_EQ(person_name("A B C D E F", c, "it"), want);
    EXPECT_EQ(c.random(), probe_c.random());

    Drbg d = seeded(seed), probe_d = seeded(seed);
    EXPECT_EQ(person_name("Giulia", d, "it"), probe_d.choice(it.first_female));
    EXPECT_EQ(d.random(), probe_d.random());  // a single draw
  }
}

TEST(PersonNameTest, DrawOrder) {
  const LocaleData& it = locale_data("it");
  // An empty original: the first name is drawn and dropped, then a surname.
  Drbg a = seeded(3), probe = seeded(3);
  const std::string got = person_name("", a, "it");
  probe.choice(it.first_male);
  EXPECT_EQ(got, probe.choice(it.last));
  EXPECT_EQ(a.random(), probe.random());

  // Surname-first order is kept when the first token is only a surname and
  // the last token a first name.
  Drbg b = seeded(4), probe_b = seeded(4);
  const std::string first = probe_b.choice(it.first_male);
  const std::string last = probe_b.choice(it.last);
  EXPECT_EQ(person_name("Rossi Marco", b, "it"), last + " " + first);
}

TEST(PlaceTest, StreetsAndCities) {
  for (std::string_view lang : LANGS) {
    Drbg a = seeded(7);
    const std::string address = place("Via Roma 12", a, lang);
    EXPECT_TRUE(base::isdigit(std::string(1, address.back())) ||
                address.find(' ') != std::string::npos);
    Drbg b = seeded(7);
    EXPECT_TRUE(contains(locale_data(lang).cities, place("Milano", b, lang)));
  }
  Drbg de = seeded(9), probe = seeded(9);
  const LocaleData& data = locale_data("de");
  const std::string surname = probe.choice(data.last);
  probe.choice(data.first_any);
  const auto number = probe.between(1, 199);
  const std::string got = street(de, data);
  EXPECT_EQ(got.rfind(surname, 0), 0u);
  EXPECT_TRUE(got.ends_with(" " + std::to_string(number)));
  EXPECT_EQ(base::split(got).size(), 2u);
}

TEST(EmailTest, ShapeAndReservedDomains) {
  struct Case {
    const char* original;
    char separator;  // 0: none
    bool number;
  };
  const Case cases[] = {
      {"mario.rossi@acme.it", '.', false}, {"mario_rossi@acme.it", '_', false},
      {"m.r_x@acme.it", '.', false},       {"mrossi72@acme.it", 0, true},
      {"mario-rossi@acme.it", 0, false},   {"nodomain", 0, false},
  };
  for (const auto& c : cases) {
    for (int seed = 0; seed < 20; ++seed) {
      Drbg r = seeded(seed);
      const std::string fake = email(c.original, r, "it");
      const auto at = fake.find('@');
      ASSERT_NE(at, std::string::npos);
      const std::string domain = fake.substr(at + 1);
      EXPECT_TRUE(domain == "example.com" || domain == "example.org" || domain == "example.net");
      const std::string user = fake.substr(0, at);
      for (char ch : user)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_');
      if (c.separator) {
        EXPECT_NE(user.find(c.separator), std::string::npos) << user;
      }
      EXPECT_EQ(std::isdigit(static_cast<unsigned char>(user.back())) != 0, c.number) << user;
    }
  }
}

TEST(CompanyTest, SurnameAndSuffix) {
  Drbg r = seeded(1);
  const std::string de = company(r, "de");
  EXPECT_TRUE(de.ends_with("GmbH") || de.ends_with("AG") || de.ends_with("KG"));
  Drbg s = seeded(1);
  const std::string other = company(s, "nl");  // served the Italian data and suffixes
  EXPECT_TRUE(other.ends_with("S.r.l.") || other.ends_with("S.p.A.") || other.ends_with("S.n.c.") ||
              other.ends_with("& C."));
}

TEST(PlaceholderTest, Prefixes) {
  struct Case {
    const char* label;
    const char* want;
  };
  const Case cases[] = {
      {"Ragione sociale", "Ragione_sociale"},
      {"  E-mail (work)  ", "E_mail_work"},
      {"", "Item"},
      {"   ", "Item"},
      {"***", "Item"},
      {"a - b", "a_b"},
      {"a__b", "a__b"},
      {"abcdefghijklmnopqrstuvwxyzabc d", "abcdefghijklmnopqrstuvwxyzabc"},
      {"Citt\xc3\xa0", "Citt\xc3\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(placeholder_prefix(c.label), c.want) << c.label;
  EXPECT_EQ(placeholder_prefix("", "Name"), "Name");
  EXPECT_EQ(placeholder("Item", 7), "Item_0007");
  EXPECT_EQ(placeholder("Item", 10000), "Item_10000");
  EXPECT_EQ(placeholder("Item", 12345), "Item_12345");
  EXPECT_EQ(placeholder("Item", -5), "Item_-005");
}

TEST(FreeTextTest, LengthAndFinalPoint) {
  const std::string originals[] = {
      "Il cliente ha chiamato per un reclamo sulla fattura di marzo.",
      "Short note",
      "A much longer paragraph of free text that goes on for a while, describing the situation "
      "in some detail so that the generator has to produce several sentences to cover it all",
  };
  for (const auto& original : originals) {
    for (int seed = 0; seed < 30; ++seed) {
      Drbg r = seeded(seed);
      const std::string text = free_text(original, r);
      const auto target = static_cast<double>(base::cp_length(base::strip(original)));
      const auto length = static_cast<double>(base::cp_length(text));
      EXPECT_LE(length, 1.1 * target);
      EXPECT_GE(length, 0.9 * target - 1 - 1);  // the cut may drop a trailing space
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front())));
      if (original.ends_with('.')) {
        EXPECT_TRUE(text.ends_with('.'));
      }
    }
  }
  Drbg r = seeded(5);
  const std::string tiny = free_text("   ", r);
  EXPECT_LE(base::cp_length(tiny), 3u);
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(tiny.front())));
  Drbg a = seeded(8), b = seeded(8);
  EXPECT_EQ(free_text("Some text here.", a), free_text("Some text here.", b));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::fake
