#include "morva/core/restore/text/maps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/dates.hpp"

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;
using base::Time;

Raw t(const std::string& text) {
  return Raw{text};
}

// The counterpart of a folded text key, "<amb>" or "<missing>".
std::string text_of(const TextTable& table, const std::string& key) {
  const auto found = table.get(std::string_view(key));
  if (found.hit == Hit::MISSING) return "<missing>";
  if (found.hit == Hit::AMBIGUOUS) return "<amb>";
  return std::string(*found.value);
}

template <typename Table, typename Key>
Hit hit_of(const Table& table, const Key& key) {
  return table.get(key).hit;
}

TEST(Fold, WordsNfcAndFullCaseFolding) {
  EXPECT_EQ(fold("  Straße \n  Weiß "), "strasse weiss");
  EXPECT_EQ(fold("Jose\u0301"), "jos\u00e9");
  EXPECT_EQ(fold("\u0130zmir"), "i\u0307zmir");
  EXPECT_EQ(fold("\ufb01ne"), "fine");
}

TEST(Fold, AsciiWordsAreJoinedByOneSpaceAndLowered) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n ", ""},
      {"Rossi", "rossi"},
      {"  ANNA\t\x1c Rossi 12  ", "anna rossi 12"},
      {"A\x1d\x1e\x1f\vB\fC", "a b c"},
      // Control characters that are not white space stay, as in the general form.
      {"x\x01Y", "x\x01y"},
      {"Customer_0042", "customer_0042"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold(text), folded) << folded;
}

TEST(TextPair, EachDirectionIsBoundedByItsOwnKeyLength) {
  TextMaps maps;
  maps.add(t("Alpha"), t("  Xy "));  // fake of 2 characters after stripping
  EXPECT_EQ(maps.back_texts().size(), 0u);
  EXPECT_EQ(text_of(maps.fwd_texts(), "alpha"), "Xy");

  const std::string k200(200, 'k'), k201(201, 'k'), k3 = "abc";
  maps.add(t(k3), t(k200));
  maps.add(t(k201), t("zzz"));
  EXPECT_EQ(text_of(maps.back_texts(), k200), "abc");
  EXPECT_EQ(text_of(maps.fwd_texts(), "abc"), k200);
  EXPECT_EQ(text_of(maps.back_texts(), "zzz"), k201);  // the fake side alone decides
  EXPECT_EQ(text_of(maps.fwd_texts(), k201), "<missing>");
}

TEST(TextPair, TheAmbiguityRule) {
  TextMaps maps;
  // One fake for two originals that differ only in case and white space.
  maps.add(t("Mario  Rossi"), t("Luca Bianchi"));
  maps.add(t("mario rossi"), t("Luca Bianchi"));
  EXPECT_EQ(text_of(maps.back_texts(), "luca bianchi"), "Mario  Rossi");
  // One fake for two really different originals, and it stays so.
  maps.add(t("Anna Verdi"), t("Sara Neri"));
  maps.add(t("Anna Gialli"), t("Sara Neri"));
  maps.add(t("Anna Verdi"), t("Sara Neri"));
  EXPECT_EQ(text_of(maps.back_texts(), "sara neri"), "<amb>");
  // One original with two different fakes: forward ambiguous, both back clear.
  maps.add(t("Carlo Blu"), t("Dino Rosa"));
  maps.add(t("Carlo Blu"), t("Ezio Viola"));
  EXPECT_EQ(text_of(maps.fwd_texts(), "carlo blu"), "<amb>");
  EXPECT_EQ(text_of(maps.back_texts(), "dino rosa"), "Carlo Blu");
  EXPECT_EQ(text_of(maps.back_texts(), "ezio viola"), "Carlo Blu");
}

TEST(Add, NumbersAreDoublesAndEqualPairsAreSkipped) {
  TextMaps maps;
  maps.add(Raw{std::int64_t{12}}, Raw{34.5});
  maps.add(Raw{12.0}, Raw{34.5});
  EXPECT_EQ(maps.back_numbers().size(), 1u);
  EXPECT_EQ(*maps.back_numbers().get(34.5).value, 12.0);
  EXPECT_EQ(*maps.fwd_numbers().get(12.0).value, 34.5);

  TextMaps equal;
  equal.add(Raw{std::int64_t{7}}, Raw{7.0});
  EXPECT_FALSE(equal);
  // 2**53 + 1 is not the float 2**53: a real pair.
  equal.add(Raw{std::int64_t{9007199254740993}}, Raw{9007199254740992.0});
  EXPECT_EQ(equal.back_numbers().size(), 1u);
  // -0.0 and 0.0 are one key.
  TextMaps zero;
  zero.add(Raw{-0.0}, Raw{5.0});
  EXPECT_EQ(hit_of(zero.fwd_numbers(), 0.0), Hit::FOUND);
}

TEST(Add, PairsThatFitNoTableLeaveTheDerivedDataAsItWas) {
  const std::vector<std::pair<Raw, Raw>> stopped = {
      {Raw{true}, Raw{std::int64_t{5}}},
      {Raw{std::monostate{}}, t("abc")},
      {t("same"), t("same")},
      {Raw{Date{2024, 1, 2}}, Raw{Date{2024, 1, 2}}},
  };
  for (const auto& [original, fake] : stopped) {
    TextMaps maps;
    maps.add(t("Alpha"), t("Beta"));
    (void)maps.from_ai("Beta 1234");
    ASSERT_TRUE(maps.has_derived());
    maps.add(original, fake);
    EXPECT_TRUE(maps.has_derived()) << "pair #" << (&original - &stopped.front().first) / 2;
    EXPECT_EQ(maps.redacted_count(), 1u);
  }
  // A pair that reaches the tables resets them even when it stores nothing
  // (a number original with a text fake).
  TextMaps maps;
  maps.add(t("Alpha"), t("Beta"));
  (void)maps.from_ai("Beta");
  maps.add(Raw{std::int64_t{5}}, t("five"));
  EXPECT_FALSE(maps.has_derived());
  EXPECT_EQ(maps.redacted_count(), 1u);
}

TEST(Add, TextsThatReadAsNumbers) {
  TextMaps maps;
  maps.add(t("€ 1.200,00"), t("€ 1.350,00"));
  EXPECT_EQ(*maps.back_numbers().get(1350.0).value, 1200.0);
  EXPECT_EQ(text_of(maps.back_texts(), "€ 1.350,00"), "€ 1.200,00");
  // The same number written twice: texts only.
  TextMaps same;
  same.add(t("1.200"), t("1200"));
  EXPECT_EQ(same.back_numbers().size(), 0u);
  EXPECT_EQ(same.back_texts().size(), 1u);
}

TEST(Add, CompositePartsArePairedOneByOne) {
  TextMaps maps;
  maps.add(t("Via Roma - Milano - IT"), t("Via Po \u2013 Torino \u2013 IT"));
  EXPECT_EQ(text_of(maps.back_texts(), "via po – torino – it"), "Via Roma - Milano - IT");
  EXPECT_EQ(text_of(maps.back_texts(), "via po"), "Via Roma");
  EXPECT_EQ(text_of(maps.back_texts(), "torino"), "Milano");
  EXPECT_EQ(maps.back_texts().size(), 3u);  // IT is identical on both sides and short

  for (const auto& [original, fake] : std::vector<std::pair<std::string, std::string>>{
           {"Aaa - Bbb - Ccc", "Ddd - Eee"},  // different number of parts
           {"Aaa-Bbb-Ccc", "Ddd-Eee-Fff"},    // no white space around
           {"Aaa - Bbb - Ccc", "Ddd - Eee - " + std::string(300, 'f')}}) {  // fake too long
    TextMaps other;
    other.add(t(original), t(fake));
    EXPECT_EQ(text_of(other.back_texts(), "eee"), "<missing>") << original;
  }
}

TEST(Add, NamePartsAndReversedNames) {
  TextMaps maps;
  maps.add(t("Mario Rossi"), t("Luca Bianchi"));
  EXPECT_EQ(text_of(maps.back_parts(), "bianchi"), "Rossi");
  EXPECT_EQ(text_of(maps.fwd_parts(), "rossi"), "Bianchi");
  EXPECT_EQ(text_of(maps.back_texts(), "bianchi luca"), "Rossi Mario");
  EXPECT_EQ(text_of(maps.fwd_texts(), "rossi mario"), "Bianchi Luca");

  TextMaps three;
  three.add(t("Anna Maria Verdi"), t("Sara Lia Neri"));
  EXPECT_EQ(text_of(three.back_parts(), "neri"), "Verdi");
  EXPECT_EQ(text_of(three.back_texts(), "neri lia sara"), "<missing>");

  for (const auto& [original, fake] :
       std::vector<std::pair<std::string, std::string>>{{"Rossi", "Bianchi"},
                                                        {"A B C D Rossi", "E F G H Bianchi"},
                                                        {"Mario Rossi", "Luca Neri Bianchi"},
                                                        {"Mario rossi", "Luca Bianchi"},
                                                        {"Mario Rossi", "Luca 3ianchi"}}) {
    TextMaps other;
    other.add(t(original), t(fake));
    EXPECT_EQ(other.back_parts().size(), 0u) << original;
  }

  // Short or equal last words: no part pair, the reversed pair all the same.
  TextMaps short_last;
  short_last.add(t("Mario Li"), t("Luca Wu"));
  EXPECT_EQ(short_last.back_parts().size(), 0u);
  EXPECT_EQ(text_of(short_last.back_texts(), "wu luca"), "Li Mario");
  TextMaps equal_last;
  equal_last.add(t("Mario ROSSI"), t("Luca Rossi"));
  EXPECT_EQ(equal_last.back_parts().size(), 0u);

  // A typographic apostrophe passes and is stored plain.
  TextMaps apostrophe;
  apostrophe.add(t("Anna D\u2019Amico"), t("Sara O\u2019Neil"));
  EXPECT_EQ(text_of(apostrophe.back_parts(), "o'neil"), "D'Amico");
}

TEST(Add, DatesAndDateTimes) {
  TextMaps maps;
  maps.add(Raw{DateTime{{2021, 3, 5}, {}}}, Raw{Date{2024, 10, 7}});
  EXPECT_EQ(*maps.back_dates().get(Date{2024, 10, 7}).value, (Date{2021, 3, 5}));
  // A date-time with a time of day pairs only with a text original.
  TextMaps timed;
  timed.add(Raw{Date{2021, 3, 5}}, Raw{DateTime{{2024, 10, 7}, {10, 30, 0, 0}}});
  EXPECT_FALSE(timed);
  timed.add(t("Meeting"), Raw{DateTime{{2024, 10, 7}, {10, 30, 0, 0}}});
  EXPECT_EQ(text_of(timed.back_texts(), "2024-10-07 10:30:00"), "Meeting");
  // A text original with a whole float fake uses the float's integer digits.
  timed.add(t("Seven"), Raw{12345.0});
  EXPECT_EQ(text_of(timed.back_texts(), "12345"), "Seven");
}

// A key or counterpart of any table as text.
std::string shown_entry(std::string_view text) {
  return std::string(text);
}
std::string shown_entry(double number) {
  std::ostringstream os;
  os.precision(17);
  os << number;
  return os.str();
}
std::string shown_entry(const Date& date) {
  return base::isoformat(date);
}

// Every entry of a table, ambiguous ones as "<amb>", in key order.
template <typename Table>
std::vector<std::pair<std::string, std::string>> entries(const Table& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : table.items()) {
    out.emplace_back(shown_entry(key), value ? shown_entry(*value) : "<amb>");
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AddAll, PairsFiledInBlocksOnSeveralThreadsGiveTheMapsOfOneAddAfterAnother) {
  // Pairs for every table, with keys met again with the same counterpart
  // (the first spelling stays), with another (ambiguous for good), and in
  // both orders, so that any change of order within a table would show.
  std::vector<std::pair<Raw, Raw>> pairs = {
      {t("Mario Rossi"), t("Luca Bianchi")},
      {t("mario  rossi"), t("Luca Bianchi")},
      {t("Anna Verdi"), t("Sara Neri")},
      {t("Anna Gialli"), t("Sara Neri")},
      {t("Carlo Blu"), t("Dino Rosa")},
      {t("Carlo Blu"), t("Ezio Viola")},
      {t("Anna Maria Verdi"), t("Sara Lia Neri")},
      {t("Via Roma - Milano - IT"), t("Via Po \u2013 Torino \u2013 IT")},
      {t("\u20ac 1.200,00"), t("\u20ac 1.350,00")},
      {Raw{std::int64_t{12}}, Raw{34.5}},
      {Raw{12.0}, Raw{36.5}},
      {Raw{Date{2021, 3, 5}}, Raw{Date{2024, 10, 7}}},
      {Raw{Date{2021, 3, 6}}, Raw{Date{2024, 10, 7}}},
      {t("Meeting"), Raw{DateTime{{2024, 10, 7}, {10, 30, 0, 0}}}},
      {Raw{true}, t("yes")},
      {t("same"), t("same")},
      // Dates written as text: one tells month first, so the other is read so.
      {t("01/28/1988"), t("03/15/1989")},
      {t("08/04/1961"), t("06/08/1962")},
  };
  for (int i = 0; i < 500; ++i) {
    pairs.push_back({t("Client " + std::to_string(i % 300)), t("Item_" + std::to_string(i))});
  }
  // Each person three times, a block of pairs apart and spelled in turn
  // "Person" and "PERSON", so that the order across the blocks and their
  // slices decides which spelling the copy's name goes back to.
  for (int i = 0; i < 36'000; ++i) {
    const std::string k = std::to_string(i % 12'000);
    pairs.push_back({t((i / 12'000 % 2 == 0 ? "Person " : "PERSON ") + k), t("Alias " + k)});
  }
  TextMaps one_by_one;
  for (const auto& [original, fake] : pairs) one_by_one.add(original, fake);
  TextMaps side_by_side;
  side_by_side.add_all([&pairs](const TextMaps::PairVisit& visit) {
    for (const auto& [original, fake] : pairs) visit(original, fake);
  });
  one_by_one.build_finders();
  side_by_side.build_finders();
  EXPECT_EQ(entries(side_by_side.back_texts()), entries(one_by_one.back_texts()));
  EXPECT_EQ(entries(side_by_side.fwd_texts()), entries(one_by_one.fwd_texts()));
  EXPECT_EQ(entries(side_by_side.back_spellings()), entries(one_by_one.back_spellings()));
  EXPECT_EQ(entries(side_by_side.fwd_spellings()), entries(one_by_one.fwd_spellings()));
  EXPECT_EQ(entries(side_by_side.back_parts()), entries(one_by_one.back_parts()));
  EXPECT_EQ(entries(side_by_side.fwd_parts()), entries(one_by_one.fwd_parts()));
  EXPECT_EQ(entries(side_by_side.back_numbers()), entries(one_by_one.back_numbers()));
  EXPECT_EQ(entries(side_by_side.fwd_numbers()), entries(one_by_one.fwd_numbers()));
  EXPECT_EQ(entries(side_by_side.back_dates()), entries(one_by_one.back_dates()));
  EXPECT_EQ(entries(side_by_side.fwd_dates()), entries(one_by_one.fwd_dates()));
  EXPECT_EQ(side_by_side.back_dates().get(Date{1962, 6, 8}).hit, Hit::FOUND);
  EXPECT_GT(side_by_side.back_texts().size(), 500u);
  EXPECT_EQ(text_of(side_by_side.back_texts(), "item_299"), "Client 299");
  EXPECT_EQ(text_of(side_by_side.fwd_texts(), "client 1"), "<amb>");
  EXPECT_EQ(text_of(side_by_side.back_texts(), "alias 11999"), "Person 11999");
  EXPECT_EQ(side_by_side.to_ai("Mario Rossi").text, one_by_one.to_ai("Mario Rossi").text);
}

TEST(TextMapsObject, TruthPrintedFormAndWipe) {
  TextMaps maps;
  EXPECT_FALSE(maps);
  maps.add(t("Mario Rossi"), t("Luca Bianchi"));
  maps.add(Raw{std::int64_t{1000}}, Raw{std::int64_t{1234}});
  maps.add(Raw{Date{2021, 3, 5}}, Raw{Date{2024, 10, 7}});
  EXPECT_TRUE(maps);
  std::ostringstream printed;
  printed << maps;
  // Two text keys (the name and its reversed form) and one number.
  EXPECT_EQ(printed.str(), "TextMaps(<3 redacted>)");
  EXPECT_EQ(printed.str().find("Rossi"), std::string::npos);

  maps.wipe();
  EXPECT_FALSE(maps);
  std::ostringstream wiped;
  wiped << maps;
  EXPECT_EQ(wiped.str(), "TextMaps(<0 redacted>)");
  EXPECT_EQ(maps.fwd_parts().size() + maps.fwd_texts().size() + maps.fwd_dates().size(), 0u);
  maps.add(t("Alpha"), t("Beta"));
  EXPECT_TRUE(maps);

  // Forward entries alone do not make the maps true.
  TextMaps forward_only;
  forward_only.add(t("Alpha"), t("B"));
  EXPECT_EQ(forward_only.fwd_texts().size(), 1u);
  EXPECT_FALSE(forward_only);
}

// Finders built beforehand convert exactly as those the first conversion
// builds, in both directions; a pair added afterwards drops them again.
TEST(TextMapsObject, FindersBuiltBeforehandConvertAsFindersBuiltOnDemand) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"Mario Rossi", "Luca Bianchi"},
                                                                  {"Stra\u00dfe 9", "Via Roma 1"},
                                                                  {"ACME S.p.A.", "Fiori Srl"}};
  TextMaps on_demand;
  TextMaps beforehand;
  for (const auto& [real, fake] : pairs) {
    on_demand.add(t(real), t(fake));
    beforehand.add(t(real), t(fake));
  }
  beforehand.build_finders();
  EXPECT_TRUE(beforehand.has_derived());
  const std::string question = "Did ROSSI Mario pay? And STRASSE 9, acme s.p.a. and Mario Rossi.";
  const std::string answer = "Bianchi Luca paid; Via Roma 1 and Fiori Srl did not.";
  EXPECT_EQ(beforehand.to_ai(question).text, on_demand.to_ai(question).text);
  EXPECT_EQ(beforehand.from_ai(answer).text, on_demand.from_ai(answer).text);
  EXPECT_NE(beforehand.from_ai(answer).text, answer);

  beforehand.add(t("Anna Verdi"), t("Sara Neri"));
  EXPECT_FALSE(beforehand.has_derived());
  // Maps without a text key have no finder to build and still convert.
  TextMaps numbers;
  numbers.add(Raw{std::int64_t{1000}}, Raw{std::int64_t{1234}});
  numbers.build_finders();
  EXPECT_EQ(numbers.from_ai("1234").text, "1000");
}

// An answer's dates hold the digits of amount fakes, or begin with one: they
// stay dates. The amount itself is still read back.
TEST(TextMapsObject, DatesThatHoldAFakesDigitsStayDates) {
  TextMaps maps;
  maps.add(t("60947.85"), t("110220.15"));
  maps.add(t("8.33"), t("15.06"));
  maps.add(Raw{8.33}, Raw{15.06});
  maps.add(t("+39 337 2472982"), t("+39 331 1261287"));
  EXPECT_EQ(maps.from_ai("Due 11.02.2015 or 15.06.2023, paid 15.06. Call +393311261287.").text,
            "Due 11.02.2015 or 15.06.2023, paid 8.33. Call +393372472982.");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
