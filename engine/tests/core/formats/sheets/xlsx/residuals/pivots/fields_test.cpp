#include "morva/core/formats/sheets/xlsx/residuals/pivots/fields.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/core/formats/sheets/xlsx/residuals/fakes_support.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::one_zone;
using testing::RuleFakes;

std::string definition(const std::string& source, const std::string& fields = "") {
  return "<pivotCacheDefinition xmlns=\"" + std::string(testing::kMainNs) +
         "\" r:id=\"rId1\"><cacheSource type=\"worksheet\">" + source +
         "</cacheSource><cacheFields>" + fields + "</cacheFields></pivotCacheDefinition>";
}

const SheetIds kSheets = {{"Data", "s1"}, {"R&D", "s2"}, {"My data", "s3"}};

struct SourceCase {
  const char* name;
  std::string source;
  PivotSource expected;
};

class PivotSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(PivotSourceTest, ResolvesTheRange) {
  SourceNames names;
  names.tables["sales"] = {"Data", "B2:D40"};
  names.names["picked"] = "'My data'!$C$5:$E$9";
  names.names["whole"] = "Sales[#All]";
  names.names["elsewhere"] = "[1]Data!$A$1:$B$2";
  names.tables["sales"] = {"Data", "B2:D40"};
  EXPECT_EQ(pivot_source(definition(GetParam().source), kSheets, &names), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PivotSourceTest,
    ::testing::Values(
        SourceCase{
            "range", "<worksheetSource ref=\"$B$3:$F$200\" sheet=\"Data\"/>", {"s1", 3, 2, 200, 6}},
        SourceCase{"lower_case",
                   "<worksheetSource ref=\"b3:f200\" sheet=\"Data\"/>",
                   {"s1", 3, 2, 200, 6}},
        SourceCase{"prefixed_entity_trimmed",
                   "<x:worksheetSource ref=\"A1:C9\" sheet=\" R&amp;D \"></x:worksheetSource>",
                   {"s2", 1, 1, 9, 3}},
        SourceCase{"whole_columns",
                   "<worksheetSource ref=\"A:D\" sheet=\"Data\"/>",
                   {"s1", 1, 1, SHEET_ROWS, 4}},
        SourceCase{"table_by_name", "<worksheetSource name=\"SALES\"/>", {"s1", 2, 2, 40, 4}},
        SourceCase{"defined_name", "<worksheetSource name=\"Picked\"/>", {"s3", 5, 3, 9, 5}},
        SourceCase{"name_of_a_table", "<worksheetSource name=\"whole\"/>", {"s1", 2, 2, 40, 4}},
        SourceCase{"name_elsewhere", "<worksheetSource name=\"elsewhere\"/>", {}},
        SourceCase{"unknown_name", "<worksheetSource name=\"nothing\"/>", {}},
        SourceCase{
            "other_workbook", "<worksheetSource ref=\"A1:C9\" sheet=\"Data\" r:id=\"rId2\"/>", {}},
        SourceCase{"unknown_sheet", "<worksheetSource ref=\"A1:C9\" sheet=\"Other\"/>", {}},
        SourceCase{"bad_ref", "<worksheetSource ref=\"R1C1\" sheet=\"Data\"/>", {}},
        SourceCase{"no_worksheet_source", "<consolidation/>", {}}),
    [](const auto& info) { return info.param.name; });

TEST(PivotSource, NamesNeedTheirTable) {
  EXPECT_EQ(pivot_source(definition("<worksheetSource name=\"Sales\"/>"), kSheets), PivotSource{});
}

TEST(PivotSource, SourceNamesComeFromTablesAndDefinedNames) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const auto pkg = testing::open_members({
      {"_rels/.rels",
       "<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"r1\" Type=\"" +
           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"" + std::string(testing::kMainNs) + "\" xmlns:r=\"" + rel +
           "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
           "<definedName name=\"Picked\" localSheetId=\"0\">Data!$Z$1</definedName>"
           "<definedName name=\"Picked\">Data!$A$1:$B$3</definedName></definedNames></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml", testing::worksheet("")},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"t\" Type=\"" +
           rel + "/table\" Target=\"../tables/table1.xml\"/></Relationships>"},
      {"xl/tables/table1.xml", "<table xmlns=\"" + std::string(testing::kMainNs) +
                                   "\" name=\"Table1\" displayName=\"Sales\" ref=\"C2:E9\"/>"},
  });
  const SourceNames names = source_names(pkg);
  EXPECT_EQ(pivot_source(definition("<worksheetSource name=\"sales\"/>"), kSheets, &names),
            (PivotSource{"s1", 2, 3, 9, 5}));
  EXPECT_EQ(pivot_source(definition("<worksheetSource name=\"Table1\"/>"), kSheets, &names),
            (PivotSource{"s1", 2, 3, 9, 5}));
  EXPECT_EQ(pivot_source(definition("<worksheetSource name=\"picked\"/>"), kSheets, &names),
            (PivotSource{"s1", 1, 1, 3, 2}));
}

TEST(PivotFields, AFieldTakesTheZoneItsSourceRowsMeet) {
  const std::string def =
      definition("",
                 "<cacheField name=\"A\"/><cacheField name=\"B\" numFmtId=\"7\"/><cacheField "
                 "name=\"C\"/><cacheField name=\"D\"/>");
  SheetZones zones("s1");
  zones.add(0, "z1", 2, 2, 1048576, 2);  // column B from the first data row
  zones.add(1, "z2", 50, 3, 60, 3);      // column C far below the first data row
  zones.add(2, "z3", 200, 4, 300, 4);    // column D below the source
  zones.finish();
  RuleFakes fakes;
  const PivotSource source{"s1", 1, 1, 100, 4};
  const std::vector<FieldFaker> fields = pivot_fields(def, source, &zones, fakes, nullptr);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].target_id, std::nullopt);
  EXPECT_EQ(fields[1].target_id, "z1");
  EXPECT_EQ(fields[2].target_id, "z2");
  EXPECT_EQ(fields[3].target_id, std::nullopt);
  EXPECT_EQ(fields[1].group, "s1:2");
  EXPECT_EQ(fields[1].label, "B");
  EXPECT_EQ(fields[1].position, 1);
  EXPECT_EQ(fields[1].kind, ValueKind::NUMBER);  // no styles: every number is plain
  std::ostringstream printed;
  printed << fields[1];
  EXPECT_EQ(printed.str(), "FieldFaker(target_id=z1, group=s1:2, kind=number, position=1)");
}

TEST(PivotFields, UnresolvedSourcesTieNoField) {
  const SheetZones zones = one_zone("s1", 1, 1, 1048576, 10);
  RuleFakes fakes;
  const auto fields = pivot_fields(definition("", "<cacheField name=\"A\"/>"), PivotSource{},
                                   &zones, fakes, nullptr);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].target_id, std::nullopt);
}

class FieldItem : public ::testing::Test {
 protected:
  RuleFakes fakes;
  FieldFaker faker{&fakes, "z1", "s1:2", "Importo", ValueKind::CURRENCY, 1};
};

TEST_F(FieldItem, NumbersAreAskedAsIntegersOrDoubles) {
  EXPECT_EQ(faker.item('n', "3"), "7");
  EXPECT_EQ(faker.item('n', "3.5"), "8.0");
  EXPECT_EQ(faker.item('n', "9007199254740991"), "18014398509481983");
  EXPECT_EQ(faker.item('n', "9007199254740992"), "1.8014398509481984e+16");
  EXPECT_EQ(faker.item('n', "-0.000005"), "0.99999");
  EXPECT_EQ(faker.item('n', "abc"), std::nullopt);
  ASSERT_EQ(fakes.asked.size(), 5u);
  EXPECT_EQ(fakes.asked[0].value(), Value(std::int64_t{3}, ValueKind::CURRENCY));
  EXPECT_EQ(fakes.asked[1].value(), Value(3.5, ValueKind::CURRENCY));
  EXPECT_EQ(fakes.asked[3].value(), Value(9007199254740992.0, ValueKind::CURRENCY));
  EXPECT_EQ(fakes.asked[0].group(), "s1:2");
  EXPECT_EQ(fakes.asked[0].label(), "Importo");
  EXPECT_EQ(fakes.asked[0].where(), (Where{"pivot", 1, 0}));
}

TEST_F(FieldItem, DatesKeepTheirTimeOfDay) {
  EXPECT_EQ(faker.item('d', "2020-05-01T00:00:00"), "2020-05-02T00:00:00");
  EXPECT_EQ(faker.item('d', "2020-05-01T13:30:00"), "2020-05-02T13:30:00");
  EXPECT_EQ(faker.item('d', "2020-05-01T13:30:00.250"), "2020-05-02T13:30:00");
  EXPECT_EQ(faker.item('d', "2020-05-01T13:30:00Z"), "2020-05-02T13:30:00");
  EXPECT_EQ(faker.item('d', "2020-05-01T13:30:00+02:00"), "2020-05-02T13:30:00");
  EXPECT_EQ(faker.item('d', "2020-05-01"), "2020-05-02T00:00:00");
  EXPECT_EQ(faker.item('d', "05/01/2020"), std::nullopt);
  EXPECT_EQ(fakes.asked[0].value(), Value(base::Date{2020, 5, 1}, ValueKind::DATE));
  EXPECT_EQ(fakes.asked[1].value(),
            Value(base::DateTime{{2020, 5, 1}, {13, 30, 0, 0}}, ValueKind::DATE));
}

TEST_F(FieldItem, TextsAndOtherTags) {
  EXPECT_EQ(faker.item('s', "Rossi"), "FRossi");
  fakes.answers["Bianchi"] = Value(std::int64_t{4});
  EXPECT_EQ(faker.item('s', "Bianchi"), std::nullopt);  // a fake that is no text
  for (char tag : {'x', 'm', 'b', 'e'}) EXPECT_EQ(faker.item(tag, "1"), std::nullopt);
  FieldFaker loose(&fakes, std::nullopt, "s1:1", "", ValueKind::NUMBER, 0);
  for (char tag : {'s', 'n', 'd'}) EXPECT_EQ(loose.item(tag, "1"), std::nullopt);
}

TEST(FieldPlaceholders, StableAndNumberedPerField) {
  RuleFakes fakes;
  FieldFaker a(&fakes, std::nullopt, "", "", ValueKind::NUMBER, 0);
  FieldFaker b(&fakes, std::nullopt, "", "", ValueKind::NUMBER, 1);
  EXPECT_EQ(a.placeholder("A"), "Item_0001");
  EXPECT_EQ(a.placeholder("B"), "Item_0002");
  EXPECT_EQ(a.placeholder("A"), "Item_0001");
  EXPECT_EQ(b.placeholder("B"), "Item_0001");
  EXPECT_EQ(a.neutral_number("12.5"), "1");
  EXPECT_EQ(a.neutral_number("7"), "2");
  EXPECT_EQ(a.neutral_number("12.5"), "1");
  EXPECT_EQ(a.neutral_date("2024-01-31T00:00:00"), "2000-01-01T00:00:00");
  EXPECT_EQ(a.neutral_date("1999-12-31T00:00:00"), "2000-01-02T00:00:00");
  for (int i = 3; i <= 10000; ++i) a.placeholder(std::to_string(i));
  EXPECT_EQ(a.placeholder("10000"), "Item_10000");
  EXPECT_TRUE(fakes.asked.empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
