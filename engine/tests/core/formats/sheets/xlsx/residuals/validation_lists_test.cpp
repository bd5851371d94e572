/*
 * Checks how clean_validation_lists rewrites the inline item lists of data validations in the XML
 * after a sheet's cells. A list whose range meets a zone gets a fake for each non-empty item,
 * asked for as a value of that zone's column; a list elsewhere loses just the items that mention
 * an original. The helpers build a tail from a range and a formula, and the tests compare the
 * whole output, so an unwanted change in the surrounding XML fails too. RuleFakes answers with "F"
 * plus the item unless told otherwise, and records what it was asked.
 */
#include "morva/core/formats/sheets/xlsx/residuals/validation_lists.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/formats/sheets/xlsx/residuals/fakes_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::one_zone;
using testing::RuleFakes;

// The formula goes in as it is, so callers supply the quotes that make it an inline list and any
// XML escapes.
std::string list(const std::string& sqref, const std::string& formula) {
  return "<dataValidation type=\"list\" allowBlank=\"1\" sqref=\"" + sqref + "\"><formula1>" +
         formula + "</formula1></dataValidation>";
}

// The element after the block lets the comparisons also cover bytes that follow the lists.
std::string tail(const std::string& validations) {
  return "<dataValidations count=\"1\">" + validations + "</dataValidations><pageMargins/>";
}

struct ListCase {
  const char* name;
  std::string sqref;
  std::string formula;
  std::string expected;  // the new formula text; empty: the tail unchanged
};

class ListRewrite : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListRewrite, ItemsGetTheZoneColumnsFakes) {
  const ListCase& c = GetParam();
  // The numbers are first row, first column, last row and last column: column B from row 2 down.
  // That is why B1 and A2:A50 lie outside.
  const SheetZones zones = one_zone("s1", 2, 2, 1048576, 2);
  RuleFakes fakes;
  const std::string in = tail(list(c.sqref, c.formula));
  const std::string out = clean_validation_lists(in, &zones, "s1", fakes, {{2, "Cognome"}});
  if (c.expected.empty()) {
    EXPECT_EQ(out, in);
  } else {
    EXPECT_EQ(out, tail(list(c.sqref, c.expected)));
  }
}

// Items are split at commas alone, so the blank in "Yes, No" belongs to the second item and gives
// "F No". XML escapes are resolved before the fake is asked and put back after: R&amp;D is asked
// as R&D. A range, a defined name or an unreadable reference leaves the formula as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListRewrite,
    ::testing::Values(ListCase{"inline", "B2:B50", "\"Rossi,Bianchi\"", "\"FRossi,FBianchi\""},
                      ListCase{"dollars_lower_case", "$b$2:$b$9", "\"Rossi\"", "\"FRossi\""},
                      ListCase{"second_range_in_zone", "A2:A9 B2:B9", "\"Rossi\"", "\"FRossi\""},
                      ListCase{"blank_kept_in_item", "B2", "\"Yes, No\"", "\"FYes,F No\""},
                      ListCase{"empty_item_keeps_its_place", "B2", "\"a,,b\"", "\"Fa,,Fb\""},
                      ListCase{"spaces_around_quotes_go", "B2", "  \"a\"  ", "\"Fa\""},
                      ListCase{"fake_escaped_for_xml", "B2", "\"R&amp;D\"", "\"FR&amp;D\""},
                      ListCase{"range_source", "B2:B50", "$D$1:$D$5", ""},
                      ListCase{"defined_name_source", "B2:B50", "Names", ""},
                      ListCase{"outside_zone", "A2:A50", "\"Rossi\"", ""},
                      ListCase{"header_row_only", "B1", "\"Rossi\"", ""},
                      ListCase{"no_range", "", "\"Rossi\"", ""},
                      ListCase{"bad_reference", "B2:??", "\"Rossi\"", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ValidationLists, AListThatEntersTheZoneBelowItsFirstRowIsCleaned) {
  // Cells B2:B50 carry the list; the zone starts at row 5.
  const SheetZones zones = one_zone("s1", 5, 2, 1048576, 2, "z7");
  RuleFakes fakes;
  const std::string out =
      clean_validation_lists(tail(list("B2:B50", "\"Rossi,Bianchi\"")), &zones, "s1", fakes, {});
  EXPECT_EQ(out, tail(list("B2:B50", "\"FRossi,FBianchi\"")));
  ASSERT_EQ(fakes.asked.size(), 2u);
  EXPECT_EQ(fakes.asked[0].target_id(), "z7");
  // The group joins the sheet id and the column number, here column B of s1.
  EXPECT_EQ(fakes.asked[0].group(), "s1:2");
  EXPECT_EQ(fakes.asked[1].where(), (Where{"list", 2, 0}));
}

// The list spans columns A to D but the zone covers column C alone, so the label comes from column
// 3 and not from the "Nome" of column 4. The leading blank is part of the value asked.
TEST(ValidationLists, ItemsAreAskedAsTheCellsOfTheColumnAre) {
  const SheetZones zones = one_zone("s3", 2, 3, 100, 3);
  RuleFakes fakes;
  clean_validation_lists(tail(list("A2:D9", "\" Rossi\"")), &zones, "s3", fakes,
                         {{3, "Cognome"}, {4, "Nome"}});
  ASSERT_EQ(fakes.asked.size(), 1u);
  const LocatedValue& lv = fakes.asked[0];
  EXPECT_EQ(lv.target_id(), "z1");
  EXPECT_EQ(lv.group(), "s3:3");
  EXPECT_EQ(lv.label(), "Cognome");
  EXPECT_EQ(lv.value(), Value(std::string(" Rossi"), ValueKind::UNKNOWN_TEXT));
}

TEST(ValidationLists, FakesLoseCommasAndQuotesAndKeptItemsTheirQuotes) {
  const SheetZones zones = one_zone("s1", 1, 1, 10, 5);
  RuleFakes fakes;
  fakes.answers["a"] = Value(std::string("x,\"y\""));
  // The key has both quotes because an item is looked up as it is written inside the formula, with
  // its quotes still doubled.
  fakes.keep.insert("b\"\"c");
  fakes.answers["d"] = Value(std::int64_t{5});  // not a text: the item stays
  const std::string out =
      clean_validation_lists(tail(list("A1", "\"a,b\"\"c,d\"")), &zones, "s1", fakes, {});
  // A comma in a fake would split it into two items and a quote would end the list early, so x,"y"
  // is written as x y. The kept item loses its doubled quotes and becomes bc.
  EXPECT_EQ(out, tail(list("A1", "\"x y,bc,d\"")));
}

TEST(ValidationLists, OtherElementsAndBytesStayAsTheyAre) {
  const SheetZones zones = one_zone("s1", 1, 1, 10, 5);
  RuleFakes fakes;
  const std::string whole =
      "<x:dataValidations><x:dataValidation type=\"whole\" sqref=\"A1\"><x:formula1>\"a\"</"
      "x:formula1></x:dataValidation><x:dataValidation sqref=\"A1\" type=\"list\" "
      "showInputMessage=\"1\"><x:formula1>\"a\"</x:formula1><x:formula2>\"b\"</x:formula2>"
      "</x:dataValidation><x14:dataValidation type=\"list\"><x14:formula1><xm:f>\"a\"</xm:f>"
      "</x14:formula1><xm:sqref>A1</xm:sqref></x14:dataValidation></x:dataValidations>";
  const std::string out = clean_validation_lists(whole, &zones, "s1", fakes, {});
  std::string expected = whole;
  // The search starts at the first type="list" to pass over the formula of the "whole" validation.
  // The opening tag is 12 characters long and the quoted item 3, so exactly "a" with its quotes is
  // replaced.
  expected.replace(expected.find("<x:formula1>\"a\"", expected.find("type=\"list\"")) + 12, 3,
                   "\"Fa\"");
  EXPECT_EQ(out, expected);
}

TEST(ValidationLists, NoZonesOnTheSheetChangesNothing) {
  RuleFakes fakes;
  const std::string in = tail(list("B2", "\"Rossi\""));
  EXPECT_EQ(clean_validation_lists(in, nullptr, "s1", fakes, {}), in);
  EXPECT_TRUE(fakes.asked.empty());
}

// A list for cells outside the zones is the user's own: it stays byte for
// byte unless an item mentions a zone's original, and then only those items
// give way to neutral ones, on a sheet without zones too. No fake is asked.
TEST(ValidationLists, ListsOutsideTheZonesLoseOnlyTheirMentionsOfOriginals) {
  const SheetZones zones = one_zone("s1", 2, 2, 100, 2);
  RuleFakes fakes;
  // "bianchi" is one word of the item "Anna Bianchi", which is enough for the whole item to give
  // way.
  fakes.originals_set.add_all(std::vector<std::string_view>{"mario rossi", "bianchi"});
  const std::string mentions = tail(list("C2:C9", "\"Mario Rossi,Verdi,,Anna Bianchi\""));
  // The number is the item's position, with empty items counted: Verdi is 2, the empty one 3, so
  // Anna Bianchi becomes Item_4.
  const std::string expected = tail(list("C2:C9", "\"Item_1,Verdi,,Item_4\""));
  EXPECT_EQ(clean_validation_lists(mentions, &zones, "s1", fakes, {}), expected);
  EXPECT_EQ(clean_validation_lists(mentions, nullptr, "s2", fakes, {}), expected);
  const std::string own = tail(list("C2:C9", "\"Verdi,Neri\""));
  EXPECT_EQ(clean_validation_lists(own, &zones, "s1", fakes, {}), own);
  EXPECT_TRUE(fakes.asked.empty());
}

// Each list is matched to a zone by its own range, so two zones on one sheet must not share a
// group or a target.
TEST(ValidationLists, TwoListsEachWithItsOwnColumn) {
  SheetZones zones("s1");
  zones.add(0, "z1", 2, 2, 100, 2);
  zones.add(1, "z2", 2, 4, 100, 4);
  zones.finish();
  RuleFakes fakes;
  clean_validation_lists(tail(list("B2", "\"a\"") + list("D2", "\"b\"")), &zones, "s1", fakes, {});
  ASSERT_EQ(fakes.asked.size(), 2u);
  EXPECT_EQ(fakes.asked[0].group(), "s1:2");
  EXPECT_EQ(fakes.asked[1].group(), "s1:4");
  EXPECT_EQ(fakes.asked[1].target_id(), "z2");
}

TEST(ValidationLists, FakesBeyondTheListLimitGiveNeutralItems) {
  const SheetZones zones = one_zone("s1", 1, 1, 10, 5);
  RuleFakes fakes;
  // 20 items of 11 characters: 239 characters with their commas, 259 faked.
  std::string items;
  for (int i = 0; i < 20; ++i) items += (i ? "," : "") + std::string("Itemnumber") + char('a' + i);
  // The comma added after the last item makes an empty 21st item. It has to stay empty in the
  // neutral list too, which therefore ends with a comma.
  const std::string out =
      clean_validation_lists(tail(list("A1", "\"" + items + ",\"")), &zones, "s1", fakes, {});
  std::string neutral;
  for (int i = 1; i <= 20; ++i) neutral += "Item_" + std::to_string(i) + ",";
  EXPECT_EQ(out, tail(list("A1", "\"" + neutral + "\"")));
}

TEST(ValidationLists, TheLimitCountsCharactersNotBytes) {
  const SheetZones zones = one_zone("s1", 1, 1, 10, 5);
  RuleFakes fakes;
  // 127 letters of two bytes and 126 commas: 253 characters, 380 bytes.
  const auto repeated = [](const std::string& item) {
    std::string out;
    for (int i = 0; i < 127; ++i) out += (i ? "," : "") + item;
    return out;
  };
  // The answer is also one letter of two bytes, so the faked list keeps its 253 characters and
  // must be written in full. A limit that counted bytes would refuse its 380.
  fakes.answers["\xC3\xA8"] = Value(std::string("\xC3\xA9"));
  EXPECT_EQ(clean_validation_lists(tail(list("A1", "\"" + repeated("\xC3\xA8") + "\"")), &zones,
                                   "s1", fakes, {}),
            tail(list("A1", "\"" + repeated("\xC3\xA9") + "\"")));

  // Fakes of two letters make 380 characters, and 127 positions do not fit
  // either: the longest run of positions that fits is written.
  fakes.answers["\xC3\xA8"] = Value(std::string("\xC3\xA9\xC3\xA9"));
  const std::string out = clean_validation_lists(
      tail(list("A1", "\"" + repeated("\xC3\xA8") + "\"")), &zones, "s1", fakes, {});
  // The opening tag is 10 characters long, so this is where the formula text begins.
  const std::size_t at = out.find("<formula1>") + 10;
  const std::string text = out.substr(at, out.find('<', at) - at);
  // Takes off the two quotes around the list. What is left is digits and commas, so bytes and
  // characters are the same number here.
  EXPECT_LE(text.size() - 2, LIST_MAX_CHARS);
  EXPECT_TRUE(text.starts_with("\"1,2,3,"));
  // Positions 1 to 88 take 9 + 158 digits and 87 commas, 254 characters; adding ",89" would make
  // 257.
  EXPECT_TRUE(text.ends_with(",88\""));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
