/*
 * Checks the rewriting of the values that filters and sort lists keep as copies of cell texts. The
 * edit walks the XML and asks a callback for each value, giving it the place in the sheet and the
 * text; an empty answer leaves the value alone. Three callbacks are tried: one that uses only
 * fakes already decided for cells, one that may decide new fakes, and a hand-written one that maps
 * fakes back. RuleFakes turns a text into "F" plus the text, so the expected output can be read
 * off the input.
 */
#include "morva/core/formats/sheets/xlsx/residuals/filter_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/formats/sheets/xlsx/residuals/fakes_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::EditCase;
using testing::RuleFakes;
using testing::zoned_column_b;

// The elements on both sides of the filter are there so that the comparison also covers bytes the
// edit must not touch. Arguments go in as raw XML, so callers escape them themselves, as in
// "R&amp;D".
std::string filter(const std::string& ref, const std::string& columns) {
  return "<sheetData/><autoFilter ref=\"" + ref + "\">" + columns + "</autoFilter><pageMargins/>";
}

// col_id counts from 0 at the left edge of the filter's range, not of the sheet: colId 1 is column
// B in A1:C20 but column C in B1:C20.
std::string values(int col_id, const std::vector<std::string>& items) {
  std::string out = "<filterColumn colId=\"" + std::to_string(col_id) + "\"><filters>";
  for (const std::string& item : items) out += "<filter val=\"" + item + "\"/>";
  return out + "</filters></filterColumn>";
}

// A single custom operand, whose asterisks are wildcards and no part of the cell's text.
std::string custom(int col_id, const std::string& val) {
  return "<filterColumn colId=\"" + std::to_string(col_id) +
         "\"><customFilters><customFilter operator=\"equal\" val=\"" + val +
         "\"/></customFilters></filterColumn>";
}

class WorksheetFilter : public ::testing::TestWithParam<EditCase> {};

// The cells of column B decided "Rossi", "Neri" and "R&D"; "mario verdi" is
// an original of the zones that no cell of B holds.
TEST_P(WorksheetFilter, ValuesOfZoneColumnsTakeTheirCellsFakes) {
  const EditCase& c = GetParam();
  const SheetInfo sheet = zoned_column_b();
  RuleFakes fakes;
  // Only these texts have a fake to look up; another text, such as "Bianchi", gets no answer from
  // decided_fake and stays unless it mentions an original.
  fakes.decided = {"Rossi", "Neri", "R&D"};
  // Stored in lower case while the case below writes "Mario Verdi", so the mention has to be found
  // regardless of case.
  fakes.originals_set.add_all(std::vector<std::string_view>{"mario verdi"});
  const std::string out = with_filter_values(c.in, decided_filter_fakes(sheet, fakes));
  // An empty expectation stands for "unchanged", which spares the cases from repeating their
  // input.
  EXPECT_EQ(out, c.expected.empty() ? c.in : c.expected);
}

// The zone is column B from row 2 down. In B1:C20, colId 0 is therefore inside it and colId 1 is
// not, and A1:C1 has no row below the header to filter. An undecided mention takes its position in
// the list, so the second value becomes "Item_2". Custom operands are looked up without their
// outer asterisks, which are then put back: "**Rossi*" gives "**FRossi*". A sort list is split at
// its commas, and its empty item must survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorksheetFilter,
    ::testing::Values(
        EditCase{"value_list", filter("A1:C20", values(1, {"Rossi", "Neri"})),
                 filter("A1:C20", values(1, {"FRossi", "FNeri"}))},
        EditCase{"column_outside_the_zones", filter("A1:C20", values(0, {"Rossi"})), ""},
        EditCase{"range_right_of_the_zone", filter("B1:C20", values(1, {"Rossi"})), ""},
        EditCase{"range_starting_in_the_zone", filter("B1:C20", values(0, {"Rossi"})),
                 filter("B1:C20", values(0, {"FRossi"}))},
        EditCase{"dollar_marks", filter("$A$1:$C$20", values(1, {"Rossi"})),
                 filter("$A$1:$C$20", values(1, {"FRossi"}))},
        EditCase{"custom_operand_keeps_its_wildcards", filter("A1:C20", custom(1, "**Rossi*")),
                 filter("A1:C20", custom(1, "**FRossi*"))},
        EditCase{"custom_operand_of_wildcards_only", filter("A1:C20", custom(1, "**")), ""},
        EditCase{"escaped_for_xml", filter("A1:C20", values(1, {"R&amp;D"})),
                 filter("A1:C20", values(1, {"FR&amp;D"}))},
        EditCase{"undecided_value_stays", filter("A1:C20", values(1, {"Bianchi"})), ""},
        EditCase{"undecided_mention_goes_by_place",
                 filter("A1:C20", values(1, {"Neri", "Mario Verdi"})),
                 filter("A1:C20", values(1, {"FNeri", "Item_2"}))},
        EditCase{"header_row_only", filter("A1:C1", values(1, {"Rossi"})), ""},
        EditCase{"sort_list_items",
                 filter("A1:C20",
                        "<sortState ref=\"A2:C20\"><sortCondition ref=\"B2:B20\" "
                        "customList=\"Rossi,Bianchi,,Neri\"/></sortState>"),
                 filter("A1:C20",
                        "<sortState ref=\"A2:C20\"><sortCondition ref=\"B2:B20\" "
                        "customList=\"FRossi,Bianchi,,FNeri\"/></sortState>")},
        EditCase{"sort_list_outside_the_zones",
                 "<sortState ref=\"C2:C9\"><sortCondition ref=\"C2:C9\" customList=\"Rossi\"/>"
                 "</sortState>",
                 ""},
        EditCase{"bad_range", filter("A1:??", values(1, {"Rossi"})), ""},
        EditCase{"column_without_number",
                 filter("A1:C20",
                        "<filterColumn><filters><filter val=\"Rossi\"/></filters>"
                        "</filterColumn>"),
                 ""},
        EditCase{"prefixed_elements",
                 "<x:autoFilter ref=\"A1:C20\"><x:filterColumn colId=\"1\"><x:filters>"
                 "<x:filter val=\"Rossi\"/></x:filters></x:filterColumn></x:autoFilter>",
                 "<x:autoFilter ref=\"A1:C20\"><x:filterColumn colId=\"1\"><x:filters>"
                 "<x:filter val=\"FRossi\"/></x:filters></x:filterColumn></x:autoFilter>"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(FilterValues, AsksAsACellOfTheZoneColumnIsAsked) {
  const SheetInfo sheet = zoned_column_b();
  RuleFakes fakes;
  fakes.decided = {"Rossi"};
  (void)with_filter_values(filter("A1:C20", values(1, {"Rossi"})),
                           decided_filter_fakes(sheet, fakes));
  // RuleFakes records a question when decided_fake passes it on to fake_for, so one value in the
  // filter must leave exactly one entry.
  ASSERT_EQ(fakes.asked.size(), 1U);
  EXPECT_EQ(fakes.asked[0].target_id(), "z1");
  // The group is the sheet id and the 1-based column number. Fakes asked for under another group
  // or label could differ from those of the column's cells, and the filter would then no longer
  // match them.
  EXPECT_EQ(fakes.asked[0].group(), "s1:2");
  EXPECT_EQ(fakes.asked[0].label(), "Cliente");
}

// A table's part may come before its sheet: its filter decides the fakes its
// cells will get.
TEST(FilterValues, TableFiltersDecideTheirFakes) {
  const SheetInfo sheet = zoned_column_b();
  // Nothing is put in `decided`, so the result can only come from fake_for. With
  // decided_filter_fakes the same value would stay, as the case "undecided_value_stays" shows.
  RuleFakes fakes;
  // The table has a ref of its own equal to the filter's, and both must come through unchanged.
  const std::string table = "<table ref=\"A1:C20\">" + filter("A1:C20", values(1, {"Bianchi"})) +
                            "<tableColumns count=\"3\"/></table>";
  EXPECT_EQ(with_filter_values(table, filter_fakes(sheet, fakes)),
            "<table ref=\"A1:C20\">" + filter("A1:C20", values(1, {"FBianchi"})) +
                "<tableColumns count=\"3\"/></table>");
}

TEST(FilterValues, RestoreDirectionMapsEveryValueItIsGiven) {
  // Stands in for a restore: it strips the leading "F" and declines any other text, which the edit
  // must then keep as written.
  const FilterValueOf back = [](const FilterPlace& at, const std::string& text) {
    if (text.starts_with("F")) return std::optional<std::string>(text.substr(1));
    (void)at;
    return std::optional<std::string>();
  };
  // Columns A and C lie outside the zone of the other tests, yet their values are mapped, because
  // choosing columns is the callback's business and not the edit's. The asterisk has to be off
  // before the callback sees the operand, or the text would not start with "F" and would be
  // declined.
  const std::string copy = filter("A1:C20", values(0, {"FRossi", "Neri"}) + custom(2, "*FR&amp;D"));
  EXPECT_EQ(with_filter_values(copy, back),
            filter("A1:C20", values(0, {"Rossi", "Neri"}) + custom(2, "*R&amp;D")));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
