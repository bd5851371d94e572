/*
 * Checks the table that leads from a fake value back to the original it replaced. Most tests file
 * pairs with add, original first and fake second, then ask by fake through the text, number or
 * date tables and turn the answer into a comparable value with restored. Others look for fakes
 * inside longer sentences, where a matcher built from the text fakes is used and a RestoreCounts
 * gathers the replacements. Adding, moving and wiping are repeated after lookups, because indexes
 * made on first need have to follow later changes. The last tests pin the printed and dictionary
 * forms of the map and its counts.
 */
#include "morva/core/restore/mapping/reverse_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

using base::Date;
using base::DateTime;

// From here upward a double can no longer hold every integer: 2^53 + 1 cast to double becomes
// 2^53. The tests use this pair to catch any comparison or key that goes through double and so
// merges two different values.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// These three short makers fix which alternative Raw holds. The distinction matters below, where
// integer(12) and real(12.0) have to count as one number while text("12") stays a different value.
Raw text(std::string s) {
  return Raw(std::move(s));
}
Raw integer(std::int64_t i) {
  return Raw(i);
}
Raw real(double d) {
  return Raw(d);
}

// The original a lookup gives back: nullopt when not found, the monostate
// when ambiguous.
std::optional<Raw> restored(const Restored& r) {
  // The found flag has to be read before the pointer: a null original stands for ambiguity only
  // once the fake is known to be filed. Reading them the other way round would report a plain miss
  // as ambiguous.
  if (!r.found) return std::nullopt;
  if (r.original == nullptr) return Raw(std::monostate{});
  return *r.original;
}
// The monostate can serve as the mark for ambiguity because a pair whose original is the monostate
// is not filed, so no lookup can give it back as a real original.
const Raw kAmbiguous = Raw(std::monostate{});

// Moving is the only way to hand a map on. A copy would leave a second set of originals that a
// wipe of the first does not reach.
static_assert(!std::is_copy_constructible_v<ReverseMap>);
static_assert(!std::is_copy_assignable_v<ReverseMap>);
// No JSON form: the only serialiser overloads are deleted.
template <typename Json>
constexpr bool has_json_form = requires(Json& j, const ReverseMap& m) {
  // Choosing a deleted overload makes this expression ill-formed, which turns the
  // requires-expression false instead of stopping the build. The assertions below can therefore
  // state that the conversion is absent for both the plain and the ordered JSON type.
  to_json(j, m);
};
static_assert(!has_json_form<nlohmann::json>);
static_assert(!has_json_form<nlohmann::ordered_json>);
// Covers the implicit route as well: the library's converting constructor would otherwise accept a
// map wherever a JSON value is expected.
static_assert(!std::is_constructible_v<nlohmann::json, const ReverseMap&>);

// Two reasons keep a pair out. Either both sides are equal by value, as 12 and 12.0 or 0.0 and
// -0.0 are, or one side is of a kind with no table: empty, boolean or time of day.
TEST(ReverseMapTest, FilesNothingForEqualEmptyOrBooleanSides) {
  struct Case {
    const char* name;
    Raw original;
    Raw fake;
  };
  const Case cases[] = {
      {"no original", Raw(std::monostate{}), text("Fake")},
      {"no fake", text("Real"), Raw(std::monostate{})},
      {"same text", text("Same"), text("Same")},
      {"integer and its float", integer(12), real(12.0)},
      {"float and its integer", real(5.0), integer(5)},
      {"zero and negative zero", real(0.0), real(-0.0)},
      {"same date", Raw(Date{2020, 1, 2}), Raw(Date{2020, 1, 2})},
      {"boolean original", Raw(true), text("Fake")},
      {"boolean fake", text("Real"), Raw(false)},
      {"time of day fake", text("Real"), Raw(base::Time{1, 2, 3, 0})},
  };
  for (const Case& c : cases) {
    ReverseMap map;
    map.add(c.original, c.fake);
    // The printed counts look at the three tables at once, so a pair that landed in the wrong
    // table fails here too.
    EXPECT_EQ(to_string(map), "ReverseMap(texts=0, numbers=0, dates=0)") << c.name;
  }
}

// An original that is its own fake is filed nowhere but known as kept, so a
// restore can tell a value that never changed from one the AI rewrote; not
// once it is also another original's fake, and never after a wipe.
TEST(ReverseMapTest, OriginalsThatAreTheirOwnFakesAreKept) {
  ReverseMap map;
  map.add(real(0.0), integer(0));
  map.add(text("0,00"), text("0,00"));
  map.add(integer(7), integer(7));
  map.add(integer(3), integer(9));
  // Kept numbers are compared by value, so the pair 0.0 and 0 answers for -0.0 as well. Kept texts
  // are compared exactly: "0,00" is known, while the same text with a trailing space is not, and
  // the number 0 does not vouch for the text "0".
  EXPECT_TRUE(map.kept(0.0));
  EXPECT_TRUE(map.kept(-0.0));
  EXPECT_TRUE(map.kept(7.0));
  EXPECT_TRUE(map.kept("0,00"));
  EXPECT_FALSE(map.kept("0,00 "));
  EXPECT_FALSE(map.kept("0"));
  // In the pair 3 and 9 neither side is kept: 3 was changed into something else, and 9 is only a
  // fake.
  EXPECT_FALSE(map.kept(3.0));
  EXPECT_FALSE(map.kept(9.0));
  EXPECT_FALSE(map.kept(std::nan("")));
  // Being kept is separate from being filed: a lookup of 0 still misses, so a caller has to ask
  // kept to learn that the value is unchanged.
  EXPECT_EQ(restored(map.number(std::int64_t{0})), std::nullopt);

  map.add(integer(12), integer(7));
  map.add(text("Rossi"), text("0,00"));
  EXPECT_FALSE(map.kept(7.0)) << "now the fake of 12";
  EXPECT_FALSE(map.kept("0,00")) << "now the fake of Rossi";

  // The kept values travel with a move and are dropped by a wipe, just as the filed entries are.
  ReverseMap moved = std::move(map);
  EXPECT_TRUE(moved.kept(0.0));
  moved.wipe();
  EXPECT_FALSE(moved.kept(0.0));
}

// Cross-type pairs that only look alike are different values, so the pair is
// filed and the fake finds its original.
TEST(ReverseMapTest, FilesPairsThatOnlyLookEqual) {
  struct Case {
    const char* name;
    Raw original;
    Raw fake;
  };
  // The two cases around 2^53 need an integer compared with a float without casting it to double.
  // With a cast, 9007199254740993 would turn into 9007199254740992.0, the sides would look equal
  // and the pair would be dropped as its own fake.
  const Case cases[] = {
      {"text and number", text("12"), integer(12)},
      {"number and text", real(12.0), text("12")},
      {"date and its midnight", Raw(Date{2020, 1, 2}), Raw(DateTime{{2020, 1, 2}, {}})},
      {"2^53+1 and the float 2^53", integer(kTwo53 + 1), real(static_cast<double>(kTwo53))},
      {"2^53 and the integer 2^53+1", real(static_cast<double>(kTwo53)), integer(kTwo53 + 1)},
  };
  for (const Case& c : cases) {
    ReverseMap map;
    map.add(c.original, c.fake);
    EXPECT_EQ(restored(map.lookup(c.fake)), c.original) << c.name;
  }
}

// Two spellings behind one fake are two originals: the restore gives each
// cell its own spelling back or none, never the other's.
TEST(ReverseMapTest, SecondOriginalMakesFakeAmbiguousUnlessTheSame) {
  struct Case {
    const char* name;
    Raw fake;
    Raw first;
    Raw second;
    bool ambiguous;
  };
  const Raw tfake = text("Zeta");
  const Raw nfake = integer(901);
  const Raw dfake = Raw(Date{2001, 3, 4});
  // Text originals must match byte for byte to count as the same, while numbers match by value
  // across integer and float. The sharp s literal is split in two because a hex escape takes in
  // every hex digit after it, so the e that follows would be read as part of \x9f.
  const Case cases[] = {
      {"same text", tfake, text("Anna Rossi"), text("Anna Rossi"), false},
      {"case and spacing", tfake, text("Anna Rossi"), text("  anna \t ROSSI "), true},
      {"case only", tfake, text("Anna Rossi"), text("ANNA ROSSI"), true},
      {"line break for a space", tfake, text("Anna\nRossi"), text("Anna Rossi"), true},
      {"trailing carriage return", tfake, text("Anna Rossi\r"), text("Anna Rossi"), true},
      {"folded sharp s", tfake,
       text("Stra\xc3\x9f"
            "e"),
       text("STRASSE"), true},
      {"other text", tfake, text("Anna Rossi"), text("Anna Bianchi"), true},
      {"integer and equal float", nfake, integer(12), real(12.0), false},
      {"negative zero and zero", nfake, real(-0.0), integer(0), false},
      {"text and number", tfake, text("12"), integer(12), true},
      {"number and text", nfake, integer(12), text("12"), true},
      {"2^53+1 and the float 2^53", nfake, integer(kTwo53 + 1), real(static_cast<double>(kTwo53)),
       true},
      {"date and its midnight", dfake, Raw(Date{2020, 1, 2}), Raw(DateTime{{2020, 1, 2}, {}}),
       true},
      {"same date-time", dfake, Raw(DateTime{{2020, 1, 2}, {3, 0, 0, 0}}),
       Raw(DateTime{{2020, 1, 2}, {3, 0, 0, 0}}), false},
  };
  for (const Case& c : cases) {
    ReverseMap map;
    map.add(c.first, c.fake);
    map.add(c.second, c.fake);
    // When the second original equals the first, the one filed first is expected back. When it
    // differs, neither is given.
    EXPECT_EQ(restored(map.lookup(c.fake)), c.ambiguous ? kAmbiguous : c.first) << c.name;
    if (c.ambiguous) {
      // Ambiguous for good: filing the first original again changes nothing.
      map.add(c.first, c.fake);
      EXPECT_TRUE(map.lookup(c.fake).ambiguous()) << c.name;
    }
  }
}

TEST(ReverseMapTest, NumbersAreKeyedByExactValue) {
  ReverseMap map;
  map.add(text("five"), real(5.0));
  map.add(text("six"), integer(6));
  // Filed as -0.0 and asked for below as 0.0 and as the integer 0, so the sign of zero must not be
  // part of the key.
  map.add(text("zero"), real(-0.0));
  map.add(text("big"), integer(kTwo53 + 1));
  // NaN is not equal even to itself and cannot act as a key. The pair is left out, which is why
  // five adds give a count of four.
  map.add(text("nan"), real(std::nan("")));

  EXPECT_EQ(restored(map.number(std::int64_t{5})), text("five"));
  EXPECT_EQ(restored(map.number(6.0)), text("six"));
  EXPECT_EQ(restored(map.number(0.0)), text("zero"));
  EXPECT_EQ(restored(map.number(std::int64_t{0})), text("zero"));
  EXPECT_EQ(restored(map.number(kTwo53 + 1)), text("big"));
  // The filed fake is 2^53 + 1, so its neighbour 2^53 has to miss. A key made by casting to double
  // would find "big" here.
  EXPECT_EQ(restored(map.number(static_cast<double>(kTwo53))), std::nullopt);
  EXPECT_EQ(restored(map.number(5.5)), std::nullopt);
  EXPECT_EQ(restored(map.number(std::nan(""))), std::nullopt);
  EXPECT_EQ(map.number_count(), 4u);
  // A text fake spelling a number is another table.
  EXPECT_EQ(restored(map.text("5")), std::nullopt);
}

// Tools that keep 15 significant digits (LibreOffice among them) write a
// longer fake back rounded, a tie either way; only fakes that need more
// digits are found so.
TEST(ReverseMapTest, NumbersWrittenBackWithFifteenDigitsFindTheirLongerFakes) {
  ReverseMap map;
  // This fake has sixteen digits. Rounded to fifteen it is 1490245867211400, the first written
  // value below, whereas 1490245867211410 is the next step up and must miss.
  map.add(text("account"), integer(1490245867211404));
  // The sixteenth digit is a 5, exactly halfway. Rounding half up writes 1326547787032790 and
  // rounding half to even writes 1326547787032780, so the fake has to be reachable from both.
  map.add(text("tie"), integer(1326547787032785));
  map.add(text("net"), real(277500817.5069454));
  map.add(text("debt"), real(-277500817.5069454));
  map.add(text("huge"), real(1.6214637663365102e18));
  // Six digits survive a fifteen-digit tool untouched, so a value that is merely close, such as
  // 1234.5600000000002, was not made from this fake and must not find it.
  map.add(text("short"), real(1234.56));
  // As doubles this fake and the next are neighbours, yet both come to 9007199254740.99 at fifteen
  // digits. Their originals differ, so the rounded value is ambiguous although each exact fake has
  // one original.
  map.add(text("one"), real(9007199254740.9931));
  map.add(text("two"), real(9007199254740.9935));
  // Two long fakes that meet at fifteen digits do no harm when they share an original: there is
  // still just one answer to give.
  map.add(text("same"), real(55.123456789012345));
  map.add(text("same"), real(55.123456789012347));
  struct Case {
    const char* name;
    double written;
    std::optional<Raw> expected;  // nullopt: not found
    bool ambiguous = false;
  };
  const std::vector<Case> cases = {
      {"integer", 1490245867211400.0, text("account")},
      {"decimals", 277500817.506945, text("net")},
      {"integer_too_far", 1490245867211410.0, std::nullopt},
      {"tie_rounded_up", 1326547787032790.0, text("tie")},
      {"tie_rounded_to_even", 1326547787032780.0, text("tie")},
      {"negative", -277500817.506945, text("debt")},
      {"exponent", 1.62146376633651e18, text("huge")},
      {"sixteen_digits_written", 277500817.50694541, text("net")},
      {"fourteen_digits", 277500817.50694, std::nullopt},
      {"next_at_fifteen", 277500817.506946, std::nullopt},
      {"short_fake_is_exact_only", 1234.5600000000002, std::nullopt},
      {"two_originals", 9007199254740.99, std::nullopt, true},
      {"one_original_twice", 55.1234567890123, text("same")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Restored found = map.number_rounded(c.written);
    // An ambiguous fake counts as found. Only the missing original tells it from a clean hit, so
    // both flags are checked before the value is.
    EXPECT_EQ(found.found, c.expected.has_value() || c.ambiguous);
    EXPECT_EQ(found.ambiguous(), c.ambiguous);
    if (!c.ambiguous) {
      EXPECT_EQ(restored(found), c.expected);
    }
  }
  // A fake filed later is found next.
  map.add(text("later"), real(0.12345678901234567));
  // The fake's seventeen digits round to 0.123456789012346. The lookups above have already used
  // the rounded index, so this add must reach an index that is in use.
  EXPECT_EQ(restored(map.number_rounded(0.123456789012346)), text("later"));
  map.wipe();
  EXPECT_FALSE(map.number_rounded(1490245867211400.0).found);
}

TEST(ReverseMapTest, DatesAndTheirMidnightShareAnEntry) {
  ReverseMap map;
  map.add(text("from a date"), Raw(Date{2021, 6, 1}));
  map.add(text("from a midnight"), Raw(DateTime{{2022, 7, 2}, {}}));
  map.add(text("from an afternoon"), Raw(DateTime{{2023, 8, 3}, {15, 30, 0, 0}}));

  // A bare date and its midnight are one key in both directions: filed as a date and asked as a
  // date-time here, then the reverse on the next line.
  EXPECT_EQ(restored(map.date(DateTime{{2021, 6, 1}, {}})), text("from a date"));
  EXPECT_EQ(restored(map.date(Date{2022, 7, 2})), text("from a midnight"));
  EXPECT_EQ(restored(map.date(DateTime{{2023, 8, 3}, {15, 30, 0, 0}})), text("from an afternoon"));
  // Only midnight stands for the whole day. The fake at 15:30 does not answer for its bare date.
  EXPECT_EQ(restored(map.date(Date{2023, 8, 3})), std::nullopt);
  // One microsecond past the slack is the nearest distance that has to miss.
  EXPECT_EQ(restored(map.date(DateTime{{2021, 6, 1}, {0, 0, 0, DATE_SLACK_MICROS + 1}})),
            std::nullopt);
  EXPECT_EQ(map.date_count(), 3u);
}

// A workbook stores a date-time as a day serial of ten decimals, which reads
// back a few microseconds off the fake written: the nearest fake within the
// slack stands for it, across midnight too, and nothing farther does.
TEST(ReverseMapTest, DateTimesFindTheNearestFakeWithinTheSlack) {
  // The tenth decimal of a day is 8.64 microseconds, so rounding moves a time by at most 4.32. For
  // 00:17:00 the serial's fraction 0.0118055556 times 86400 gives 1020.00000384 seconds, which
  // reads back as 4 microseconds past the fake.
  ReverseMap map;
  map.add(text("at 00:17"), Raw(DateTime{{2017, 12, 19}, {0, 17, 0, 0}}));
  map.add(text("at 00:17 and 9 us"), Raw(DateTime{{2017, 12, 19}, {0, 17, 0, 9}}));
  map.add(text("at midnight"), Raw(Date{2020, 3, 1}));

  // 43088.0118055556 days, as a workbook keeps 2017-12-19 00:17:00.
  EXPECT_EQ(restored(map.date(DateTime{{2017, 12, 19}, {0, 17, 0, 4}})), text("at 00:17"));
  // Both fakes lie near these values, so distance decides: 4 is 4 from the first and 5 from the
  // second, while 6 is 3 from the second. Taking the first fake in range would mix up the two
  // originals.
  EXPECT_EQ(restored(map.date(DateTime{{2017, 12, 19}, {0, 17, 0, 6}})), text("at 00:17 and 9 us"));
  EXPECT_EQ(restored(map.date(DateTime{{2017, 12, 19}, {0, 16, 59, 999996}})), text("at 00:17"));
  // Three microseconds before midnight falls on 29 February, yet the fake is 1 March. The search
  // has to measure along the whole time line and not within one day.
  EXPECT_EQ(restored(map.date(DateTime{{2020, 2, 29}, {23, 59, 59, 999997}})), text("at midnight"));
  EXPECT_EQ(restored(map.date(DateTime{{2020, 3, 1}, {0, 0, 0, 6}})), std::nullopt);
  EXPECT_EQ(restored(map.date(DateTime{{2017, 12, 19}, {0, 16, 59, 999990}})), std::nullopt);
}

// A tool that keeps times to the millisecond wrote a fake back rounded: a
// value on a whole millisecond finds the one fake within half of one.
TEST(ReverseMapTest, DateTimesRoundedToTheMillisecondFindTheirFake) {
  ReverseMap map;
  // The fake lies 363 microseconds past millisecond 564, so it rounds to .564000. From .565000 it
  // is 637 away, over half a millisecond, and must not be found.
  map.add(text("lunch"), Raw(DateTime{{2025, 8, 12}, {12, 10, 19, 564363}}));
  // Both this fake and the next round to .100000, from 200 microseconds above and 300 below.
  // Unlike the search within the slack, the nearer one does not win: either could have been
  // written so, and the answer is ambiguous.
  map.add(text("first"), Raw(DateTime{{2025, 8, 13}, {9, 0, 0, 100200}}));
  map.add(text("second"), Raw(DateTime{{2025, 8, 13}, {9, 0, 0, 99700}}));
  struct Case {
    const char* name;
    DateTime written;
    std::optional<Raw> expected;
    bool ambiguous = false;
  };
  // The value .563998 is taken as the whole millisecond .564000 with serial error on top, so the
  // two tolerances combine. The value .564100 is on no whole millisecond and shows no such
  // rounding, so it misses although it is nearer to the fake.
  const std::vector<Case> cases = {
      {"rounded_up", {{2025, 8, 12}, {12, 10, 19, 564000}}, text("lunch")},
      {"serial_slack", {{2025, 8, 12}, {12, 10, 19, 563998}}, text("lunch")},
      {"next_millisecond", {{2025, 8, 12}, {12, 10, 19, 565000}}, std::nullopt},
      {"not_a_whole_millisecond", {{2025, 8, 12}, {12, 10, 19, 564100}}, std::nullopt},
      {"two_originals", {{2025, 8, 13}, {9, 0, 0, 100000}}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Restored found = map.date(c.written);
    EXPECT_EQ(found.ambiguous(), c.ambiguous);
    if (!c.ambiguous) {
      EXPECT_EQ(restored(found), c.expected);
    }
  }
}

TEST(ReverseMapTest, TextLookupIsExact) {
  ReverseMap map;
  map.add(text("Mario Rossi"), text("Luca Verdi"));
  EXPECT_EQ(restored(map.text("Luca Verdi")), text("Mario Rossi"));
  // Case, outer spaces and a doubled inner space each make a different text. Looser matching is
  // left to text_keyed, where the caller supplies the key.
  for (std::string_view other :
       {"luca verdi", "LUCA VERDI", " Luca Verdi", "Luca Verdi ", "Luca  Verdi"})
    EXPECT_EQ(restored(map.text(other)), std::nullopt) << other;
  // Another spelling filed for the same fake leaves it ambiguous.
  map.add(text("MARIO ROSSI"), text("Luca Verdi"));
  EXPECT_TRUE(map.text("Luca Verdi").ambiguous());
}

TEST(ReverseMapTest, CompositeFakesFileTheirParts) {
  struct Case {
    const char* name;
    std::string original;
    std::string fake;
    // The part looked up and the original expected for it; nullopt means that the part must not be
    // found by itself.
    std::vector<std::pair<std::string, std::optional<std::string>>> parts;
  };
  const std::string long_label(296, 'x');  // with "A1 - " the fake is 301 code points
  // Pieces are paired by position, and only when both sides split into the same number of them.
  // Separators are dashes, a slash or a bar with spaces around them, and the dash may differ
  // between the sides. A piece equal on both sides, such as "Nord", is filed nowhere.
  const Case cases[] = {
      {"code and label",
       "C-100 - Acme Spa",
       "K-733 - Beta Srl",
       {{"K-733", "C-100"}, {"Beta Srl", "Acme Spa"}}},
      {"dashes, slash and bar, trimmed",
       " 12 \xe2\x80\x93 Rossi / Roma | Nord ",
       "  98 \xe2\x80\x94 Verdi / Pisa | Nord",
       {{"98", "12"}, {"Verdi", "Rossi"}, {"Pisa", "Roma"}, {"Nord", std::nullopt}}},
      {"pieces differ in number", "A - B - C", "X - Y", {{"X", std::nullopt}, {"Y", std::nullopt}}},
      {"no separator in the fake", "A - B", "X-Y", {{"X", std::nullopt}}},
      {"separator without spaces in the original", "A-B", "X - Y", {{"X", std::nullopt}}},
      {"fake over 300 code points",
       "Q1 - " + long_label,
       "A1 - " + long_label,
       {{"A1", std::nullopt}}},
  };
  for (const Case& c : cases) {
    ReverseMap map;
    map.add(text(c.original), text(c.fake));
    // The whole fake is filed in each case, including those whose parts are not.
    EXPECT_EQ(restored(map.text(c.fake)), text(c.original)) << c.name;
    for (const auto& [part, original] : c.parts) {
      EXPECT_EQ(restored(map.text(part)),
                original ? std::optional<Raw>(text(*original)) : std::nullopt)
          << c.name << ": " << part;
    }
  }
}

TEST(ReverseMapTest, PartsOfTwoCompositesCanBeAmbiguous) {
  ReverseMap map;
  map.add(text("C-1 - Acme"), text("K-9 - Beta"));
  map.add(text("C-2 - Acme"), text("K-9 - Gamma"));
  // Parts follow the same rule as whole texts: "K-9" now stands for both C-1 and C-2. The two
  // labels lead to one original each, and an original shared by different fakes is no conflict.
  EXPECT_TRUE(map.text("K-9").ambiguous());
  EXPECT_EQ(restored(map.text("Beta")), text("Acme"));
  EXPECT_EQ(restored(map.text("Gamma")), text("Acme"));
}

TEST(ReverseMapTest, ReplaceInsideRestoresWholeWordFakes) {
  struct Case {
    std::string text;
    std::string restored;
    std::int64_t inside;
  };
  // "Pisa" is a fake, the start of a longer fake and also an original. This checks that the
  // longest match wins and that restored text is not searched again: "Pisa Nord" becomes "Pisa",
  // which must not go on to become "Roma".
  ReverseMap map;
  map.add(text("Mario Rossi"), text("Luca Verdi"));
  map.add(text("Roma"), text("Pisa"));
  map.add(text("Pisa"), text("Pisa Nord"));  // longer fake with a common start
  map.add(real(12.0), text("Quattro"));
  map.add(Raw(DateTime{{2020, 1, 2}, {}}), text("Natale"));
  map.add(Raw(DateTime{{2020, 1, 2}, {9, 5, 0, 0}}), text("Mattino"));
  map.add(text("Ada"), text("Eva"));
  map.add(text("Bob"), text("Eva"));  // ambiguous: never replaced
  map.add(text("Io"), text("Tu"));    // shorter than 3: never looked for inside
  // A match needs a word edge on both sides. Letters, digits and the underscore prevent one,
  // accented letters included, while a hyphen, brackets and guillemets allow it. Numbers and dates
  // are written as text: 12.0 as "12" and a midnight date-time as its date alone.
  const Case cases[] = {
      {"Caro Luca Verdi, a Pisa.", "Caro Mario Rossi, a Roma.", 2},
      {"(Pisa Nord) Pisa-Nord", "(Pisa) Roma-Nord", 2},
      {"PisaNord Pisa_ 2Pisa Pisa2 pisa", "PisaNord Pisa_ 2Pisa Pisa2 pisa", 0},
      {"Quattro e Natale e Mattino", "12 e 2020-01-02 e 2020-01-02T09:05:00", 3},
      {"Eva e Tu", "Eva e Tu", 0},
      {"\xc3\xa8Pisa Pisa\xc3\xa8 \xc2\xabPisa\xc2\xbb",
       "\xc3\xa8Pisa Pisa\xc3\xa8 \xc2\xabRoma\xc2\xbb", 1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    RestoreCounts counts;
    // Starting from 10 shows that the call adds to the caller's count and does not set it, so one
    // RestoreCounts can run through many cells.
    counts.inside = 10;
    EXPECT_EQ(map.replace_inside(c.text, counts), c.restored) << c.text;
    EXPECT_EQ(counts.inside, 10 + c.inside) << c.text;
  }
}

TEST(ReverseMapTest, InnerLeavesOutFakesThatCannotStandInside) {
  ReverseMap map;
  map.add(text("a"), text("Ab"));                   // 2 code points
  map.add(text("b"), text(" Padded"));              // white space at the start
  map.add(text("c"), text("Padded\xc2\xa0"));       // no-break space at the end
  map.add(text("d"), text(std::string(121, 'w')));  // 121 code points
  map.add(text("e"), text("Same"));
  map.add(text("f"), text("Same"));  // ambiguous
  map.add(text("g"), integer(777));  // not a text fake
  // With no fake fit to be looked for there is no matcher, and replace_inside must take the null
  // case by returning the sentence as it is and leaving the count alone.
  EXPECT_EQ(map.inner(), nullptr);
  RestoreCounts counts;
  const std::string sentence = "Ab Padded Same 777 " + std::string(121, 'w');
  EXPECT_EQ(map.replace_inside(sentence, counts), sentence);
  EXPECT_EQ(counts.inside, 0);

  // The bounds themselves are in: 3 code points (two of them multi-byte) and 120.
  map.add(text("h"), text("\xc3\xa9\xc3\xa9z"));
  map.add(text("i"), text(std::string(120, 'v')));
  // The null given earlier must not be remembered as final: two fakes that qualify were added
  // since, so the matcher has to be made now.
  ASSERT_NE(map.inner(), nullptr);
  EXPECT_EQ(map.replace_inside("\xc3\xa9\xc3\xa9z " + std::string(120, 'v'), counts), "h i");
  EXPECT_EQ(counts.inside, 2);
}

TEST(ReverseMapTest, AddAfterInnerWasBuiltIsFoundNext) {
  ReverseMap map;
  map.add(text("Roma"), text("Pisa"));
  RestoreCounts counts;
  EXPECT_EQ(map.replace_inside("Pisa Lucca", counts), "Roma Lucca");
  map.add(text("Siena"), text("Lucca"));
  EXPECT_EQ(map.replace_inside("Pisa Lucca", counts), "Roma Siena");
  // Made ambiguous after the matcher was built: no longer replaced.
  map.add(text("Firenze"), text("Pisa"));
  // A new original for a fake already in the matcher has to take effect as well, or "Pisa" would
  // still come back as "Roma". The three calls replace one, two and one fakes, which gives the
  // total of 4.
  EXPECT_EQ(map.replace_inside("Pisa Lucca", counts), "Pisa Siena");
  EXPECT_EQ(counts.inside, 4);
}

// A text's digits as a number, as a tool that drops a phone's plus would
// write it; and the digits alone as the key of a phone grouped otherwise.
std::optional<double> digits_as_number(std::string_view t) {
  // For "+39 347 5550182" the digits give 393475550182, well below 2^53, so the double is exact.
  // Texts with fewer than six digits, such as "Roma", have no reading and cannot be found this
  // way.
  std::string digits;
  for (char c : t)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() < 6) return std::nullopt;
  return std::stod(digits);
}
std::optional<std::string> digits_key(std::string_view t) {
  std::string digits;
  for (char c : t)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() < 6) return std::nullopt;
  return digits;
}
// Changes ASCII letters only; the bytes of other characters pass through. Unlike digits_key it
// gives a key for every text.
std::optional<std::string> upper_key(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Indexes made side by side answer as those made on first need, asked twice
// or after an add.
TEST(ReverseMapTest, PreparedIndexesAnswerAsThoseMadeOnFirstNeed) {
  const auto fill = [](ReverseMap& map) {
    map.add(text("+39 331 1261287"), text("+39 347 5550182"));
    map.add(text("+44 20 7946 0958"), text("+44 20 7946 0311"));
    map.add(text("Roma"), text("Pisa"));
    map.add(real(1234.5678), real(8765.4321));
  };
  ReverseMap lazy;
  ReverseMap prepared;
  fill(lazy);
  fill(prepared);
  // The same reading is listed twice and prepare is called twice on purpose: neither a duplicate
  // nor a repeat may alter the answers.
  const ReverseMap::NumberReading readings[] = {digits_as_number, digits_as_number};
  const ReverseMap::TextKeying keyings[] = {digits_key, upper_key};
  prepared.prepare(readings, keyings, 3);
  prepared.prepare(readings, keyings, 3);

  // Puts the same questions to both maps, one for each kind of index: readings, keyings, rounded
  // numbers and the matcher for inner fakes.
  const auto same = [&](const ReverseMap& a, const ReverseMap& b) {
    EXPECT_EQ(restored(a.text_read_as(393475550182.0, digits_as_number)),
              restored(b.text_read_as(393475550182.0, digits_as_number)));
    EXPECT_EQ(restored(a.text_keyed("393475550182", digits_key)),
              restored(b.text_keyed("393475550182", digits_key)));
    EXPECT_EQ(restored(a.text_keyed("PISA", upper_key)), restored(b.text_keyed("PISA", upper_key)));
    EXPECT_EQ(restored(a.number_rounded(8765.43)), restored(b.number_rounded(8765.43)));
    RestoreCounts counts_a;
    RestoreCounts counts_b;
    EXPECT_EQ(a.replace_inside("to Pisa", counts_a), b.replace_inside("to Pisa", counts_b));
  };
  same(prepared, lazy);
  // Agreement alone would also hold if both maps found nothing, so the expected originals are
  // pinned here.
  EXPECT_EQ(restored(prepared.text_keyed("393475550182", digits_key)), text("+39 331 1261287"));
  EXPECT_EQ(restored(prepared.text_keyed("PISA", upper_key)), text("Roma"));

  // An add drops what was made; the next prepare makes it again with the new pair.
  prepared.add(text("+39 06 6982"), text("+39 02 4455 9911"));
  lazy.add(text("+39 06 6982"), text("+39 02 4455 9911"));
  prepared.prepare(readings, keyings, 2);
  same(prepared, lazy);
  EXPECT_EQ(restored(prepared.text_keyed("390244559911", digits_key)), text("+39 06 6982"));
}

TEST(ReverseMapTest, WipeForgetsEverything) {
  ReverseMap map;
  map.add(text("Mario"), text("Luca"));
  map.add(text("Dieci"), integer(10));
  map.add(text("Capodanno"), Raw(Date{2020, 1, 1}));
  map.containers.emplace(base::SecretString("Foglio A"), base::SecretString("Clienti"));
  // Asking for the matcher makes it exist before the wipe; otherwise the null check afterwards
  // would prove nothing about dropping it.
  ASSERT_NE(map.inner(), nullptr);
  EXPECT_EQ(to_string(map), "ReverseMap(texts=1, numbers=1, dates=1)");

  map.wipe();
  EXPECT_EQ(restored(map.text("Luca")), std::nullopt);
  EXPECT_EQ(restored(map.number(std::int64_t{10})), std::nullopt);
  EXPECT_EQ(restored(map.date(Date{2020, 1, 1})), std::nullopt);
  EXPECT_TRUE(map.containers.empty());
  EXPECT_EQ(map.inner(), nullptr);
  EXPECT_EQ(to_string(map), "ReverseMap(texts=0, numbers=0, dates=0)");
}

TEST(ReverseMapTest, MoveHandsOverTheEntries) {
  ReverseMap first;
  first.add(text("Mario"), text("Luca"));
  ReverseMap second = std::move(first);
  EXPECT_EQ(restored(second.text("Luca")), text("Mario"));
  ReverseMap third;
  third.add(text("Anna"), text("Eva"));
  // The target already holds an entry, and move assignment has to replace it rather than merge:
  // "Eva" is gone afterwards.
  third = std::move(second);
  EXPECT_EQ(restored(third.text("Luca")), text("Mario"));
  EXPECT_EQ(restored(third.text("Eva")), std::nullopt);
}

TEST(ReverseMapTest, ManyTextFakesAreEachFoundAndNothingElseThroughGrowthMovesAndAWipe) {
  // Enough fakes, whole and as composite parts, for the texts' filter to be
  // made again several times.
  const auto numbered = [](const char* stem, int i) { return stem + std::to_string(i); };
  ReverseMap map;
  for (int i = 0; i < 3000; ++i) {
    map.add(text(numbered("Cliente ", i)), text(numbered("Fake ", i)));
    // The last piece is the same number on both sides and is not filed. This is why "2" keeps the
    // single original "1" even when i is 2. The other two pieces repeat the same pair 3000 times
    // without becoming ambiguous.
    map.add(text(numbered("Via Roma - 1 - ", i)), text(numbered("Via Po - 2 - ", i)));
  }
  const auto finds_just_its_own = [&](const ReverseMap& m) {
    for (int i = 0; i < 3000; ++i) {
      if (restored(m.text(numbered("Fake ", i))) != text(numbered("Cliente ", i))) return false;
      if (restored(m.text(numbered("Via Po - 2 - ", i))) != text(numbered("Via Roma - 1 - ", i)))
        return false;
      // A filter may only rule texts out, so near misses are asked too: a doubled space, and the
      // originals themselves, which are not fakes.
      if (m.text(numbered("Fake  ", i)).found || m.text(numbered("Cliente ", i)).found)
        return false;
    }
    return restored(m.text("Via Po")) == text("Via Roma") && restored(m.text("2")) == text("1");
  };
  EXPECT_TRUE(finds_just_its_own(map));
  ReverseMap moved(std::move(map));
  EXPECT_TRUE(finds_just_its_own(moved));
  ReverseMap assigned;
  assigned.add(text("Anna"), text("Eva"));
  assigned = std::move(moved);
  EXPECT_TRUE(finds_just_its_own(assigned));
  EXPECT_FALSE(assigned.text("Eva").found);
  // A map moved from, and a wiped one, take fakes again.
  moved.add(text("Anna"), text("Eva"));
  EXPECT_EQ(restored(moved.text("Eva")), text("Anna"));
  assigned.wipe();
  EXPECT_FALSE(assigned.text("Fake 1").found);
  assigned.add(text("Marco"), text("Piero"));
  EXPECT_EQ(restored(assigned.text("Piero")), text("Marco"));
}

TEST(ReverseMapTest, PrintedFormsHoldCountsOnly) {
  ReverseMap map;
  map.add(text("Segreto Originale"), text("Finto Valore"));
  map.containers.emplace(base::SecretString("Foglio Finto"), base::SecretString("Foglio Vero"));
  std::ostringstream printed;
  printed << map;
  // The container name pair is stored but has no place in the output, and neither text of the
  // filed pair shows.
  EXPECT_EQ(printed.str(), "ReverseMap(texts=1, numbers=0, dates=0)");

  RestoreCounts counts;
  counts.cells = 4;
  // The printed form gives the number of listed cells, 3, in place of their addresses and leaves
  // out the sheet name, so the line can be logged without telling what the workbook holds.
  counts.issues.push_back(RestoreIssue{"Foglio Vero", 2, "ambiguous", 3, {"B2", "B3", "B9"}});
  std::ostringstream shown;
  shown << counts << " " << counts.issues.front();
  EXPECT_EQ(shown.str(),
            "RestoreCounts(cells=4, inside=0, ambiguous=0, formulas=0, unverified=0, issues=1) "
            "RestoreIssue(col=2, kind=ambiguous, count=3, cells=3)");
}

TEST(RestoreCountsTest, ToDictListsCountsThenIssues) {
  // The dump is compared as text, so the order of the keys is part of what is checked.
  EXPECT_EQ(to_dict(RestoreCounts{}).dump(),
            R"({"cells":0,"inside":0,"ambiguous":0,"formulas":0,"unverified":0,"issues":[],)"
            R"("restored":0,"not_restored":0,"unencodable":0,"ok":true})");
  RestoreCounts counts;
  counts.cells = 7;
  counts.inside = 2;
  counts.ambiguous = 1;
  counts.formulas = 3;
  counts.unverified = 5;
  counts.issues.push_back(RestoreIssue{"Dati", 3, "partial", 1, {}});
  counts.issues.push_back(RestoreIssue{"Dati", 1, "ambiguous", 2, {"A4", "A7"}});
  // The restored total is cells plus inside, 7 + 2 = 9. The issues stay in the order they were
  // pushed, column 3 before column 1. The ambiguous count of 1 does not enter not_restored, which
  // stays 0, while ok turns false.
  EXPECT_EQ(to_dict(counts).dump(),
            R"({"cells":7,"inside":2,"ambiguous":1,"formulas":3,"unverified":5,"issues":[)"
            R"({"sheet":"Dati","col":3,"kind":"partial","count":1,"cells":[]},)"
            R"({"sheet":"Dati","col":1,"kind":"ambiguous","count":2,"cells":["A4","A7"]}],)"
            R"("restored":9,"not_restored":0,"unencodable":0,"ok":false})");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
