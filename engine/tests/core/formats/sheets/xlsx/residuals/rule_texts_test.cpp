/*
 * Checks that the texts inside conditional format rules follow the fakes given to the cells they
 * compare with. with_rule_texts hands each rule text, together with the range of its format, to a
 * callback and puts the returned text in its place. The parameterised cases use the callback from
 * decided_rule_fakes on a sheet whose zone is column B. The last test passes its own callback to
 * record what is offered and in which order.
 */
#include "morva/core/formats/sheets/xlsx/residuals/rule_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/formats/sheets/xlsx/residuals/fakes_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::EditCase;
using testing::RuleFakes;
using testing::zoned_column_b;

// The elements before and after the format let the comparison show that the text around it is
// copied unchanged. The range and rules are inserted without escaping.
std::string format(const std::string& sqref, const std::string& rules) {
  return "<sheetData/><conditionalFormatting sqref=\"" + sqref + "\">" + rules +
         "</conditionalFormatting><pageMargins/>";
}

// This kind of rule holds the searched text twice, in the text attribute and as a literal in the
// formula. Both must change alike, or the rule would contradict itself.
std::string contains(const std::string& text, const std::string& formula) {
  return "<cfRule type=\"containsText\" priority=\"1\" operator=\"containsText\" text=\"" + text +
         "\"><formula>" + formula + "</formula></cfRule>";
}

std::string expression(const std::string& formula) {
  return "<cfRule type=\"expression\" priority=\"2\"><formula>" + formula + "</formula></cfRule>";
}

// An empty `expected` in a case stands for output equal to the input, see the comparison at the
// end of the test body.
class ConditionalFormat : public ::testing::TestWithParam<EditCase> {};

// The cells of column B decided "Rossi", "Neri", "R&D" and "Say \"hi\"".
TEST_P(ConditionalFormat, TextsOfZoneRangesTakeTheirCellsFakes) {
  const EditCase& c = GetParam();
  const SheetInfo sheet = zoned_column_b();
  RuleFakes fakes;
  // Texts are listed in plain form, without XML escapes or doubled quotes, so a rule text must be
  // decoded before it can match. "Ross" is left out, which makes it the undecided case.
  fakes.decided = {"Rossi", "Neri", "R&D", "Say \"hi\""};
  const std::string out = with_rule_texts(c.in, decided_rule_fakes(sheet, fakes));
  EXPECT_EQ(out, c.expected.empty() ? c.in : c.expected);
}

// A range needs only to touch the zone: A2:C9 crosses column B, C2:C9 does not, and in a list of
// ranges one hit is enough. In the doubled_quotes case the literal reads as Say "hi", becomes FSay
// "hi" and is written with its quotes doubled again. "R&amp;D" is likewise decoded, replaced and
// escaped. A literal without its closing quote is left alone, and so are rules whose format has no
// sqref.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionalFormat,
    ::testing::Values(
        EditCase{"contains_text",
                 format("B2:B9", contains("Rossi", "NOT(ISERROR(SEARCH(\"Rossi\",B2)))")),
                 format("B2:B9", contains("FRossi", "NOT(ISERROR(SEARCH(\"FRossi\",B2)))"))},
        EditCase{"expression_literals",
                 format("A2:C9", expression("OR($B2=\"Rossi\",$B2=\"Neri\")")),
                 format("A2:C9", expression("OR($B2=\"FRossi\",$B2=\"FNeri\")"))},
        EditCase{"second_range_meets_the_zone", format("A2:A9 B2:B9", expression("$B2=\"Rossi\"")),
                 format("A2:A9 B2:B9", expression("$B2=\"FRossi\""))},
        EditCase{"range_outside_the_zones", format("C2:C9", expression("$C2=\"Rossi\"")), ""},
        EditCase{"undecided_part_of_a_value",
                 format("B2:B9", contains("Ross", "SEARCH(\"Ross\",B2)")), ""},
        EditCase{"doubled_quotes", format("B2:B9", expression("$B2=\"Say \"\"hi\"\"\"")),
                 format("B2:B9", expression("$B2=\"FSay \"\"hi\"\"\""))},
        EditCase{"escaped_for_xml", format("B2:B9", contains("R&amp;D", "$B2=\"R&amp;D\"")),
                 format("B2:B9", contains("FR&amp;D", "$B2=\"FR&amp;D\""))},
        EditCase{"blank_literal_and_unclosed_quote",
                 format("B2:B9", expression("$B2=\" \"&\"Rossi")), ""},
        EditCase{
            "no_sqref",
            "<conditionalFormatting>" + expression("$B2=\"Rossi\"") + "</conditionalFormatting>",
            ""},
        EditCase{"prefixed_elements",
                 "<x:conditionalFormatting sqref=\"B2\"><x:cfRule type=\"expression\">"
                 "<x:formula>$B2=\"Rossi\"</x:formula></x:cfRule></x:conditionalFormatting>",
                 "<x:conditionalFormatting sqref=\"B2\"><x:cfRule type=\"expression\">"
                 "<x:formula>$B2=\"FRossi\"</x:formula></x:cfRule></x:conditionalFormatting>"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// The callback gets the range as written, dollar signs included, and literals without their
// quotes. Within a rule the text attribute comes before the formula.
TEST(RuleTexts, EveryTextIsShownWithItsFormatsRange) {
  std::vector<std::string> seen;
  const std::string tail = format("$B$2:$B$9", contains("Rossi", "SEARCH(\"Neri\",B2)")) +
                           format("D1", expression("\"x\""));
  // Returning no value means "keep this text", so the output must equal the input even though
  // every text was offered.
  const std::string out = with_rule_texts(tail, [&](std::string_view sqref, const std::string& t) {
    seen.push_back(std::string(sqref) + "|" + t);
    return std::optional<std::string>();
  });
  EXPECT_EQ(out, tail);
  EXPECT_EQ(seen, (std::vector<std::string>{"$B$2:$B$9|Rossi", "$B$2:$B$9|Neri", "D1|x"}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
