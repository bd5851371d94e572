#include "morva/core/formats/sheets/xlsx/residuals/pivots/layout.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "tests/core/formats/sheets/xlsx/residuals/pivots/package_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;

const SheetIds kSheets = {{"Data", "s2"}, {"Report", "s3"}};
const std::string kFields =
    "<cacheField name=\"Region\"/><cacheField name=\"Year\"/><cacheField name=\"City\"/>"
    "<cacheField name=\"Amount\"/>";

std::optional<PivotMap> map_of(const std::string& table_body,
                               const std::string& definition = cache_definition(kFields)) {
  const OoxmlPackage pkg = open_members(pivot_members(pivot_table(table_body), definition, ""));
  return read_map(pkg, kTablePart, kSheets);
}

const std::string kExample =
    "<location ref=\"B3:G20\" firstHeaderRow=\"1\" firstDataRow=\"2\" firstDataCol=\"2\"/>"
    "<pivotFields count=\"4\"><pivotField compact=\"0\" axis=\"axisRow\"><items><item x=\"0\"/>"
    "<item x=\"1\" h=\"1\"/></items></pivotField><pivotField axis=\"axisCol\"><items><item "
    "h=\"true\"/><item h=\"TRUE\"/><item h=\"0\"/></items></pivotField><pivotField "
    "axis=\"axisRow\"/><pivotField dataField=\"1\"/></pivotFields><rowFields count=\"2\"><field "
    "x=\"0\"/><field x=\"2\"/></rowFields><colFields count=\"2\"><field x=\"-2\"/><field "
    "x=\"1\"/></colFields><dataFields count=\"1\"><dataField name=\"Total\" fld=\"3\"/>"
    "</dataFields>";

TEST(PivotLayout, TheWorkedExample) {
  const std::optional<PivotMap> map = map_of(
      kExample, cache_definition(kFields, "<worksheetSource ref=\"$A$1:$D$9\" sheet=\"Data\"/>"));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->head_row, 3);
  EXPECT_EQ(map->first_col, 2);
  EXPECT_EQ(map->hidden, 2);
  EXPECT_EQ(map->keys, (std::vector<std::int64_t>{0, 2, 1}));
  EXPECT_EQ(map->data, (std::vector<PivotDataField>{{3, "sum", "Total"}}));
  EXPECT_EQ(map->columns, (std::vector<PivotColumn>{
                              {"Region", "s2", 1, 2, 2, false},
                              {"City", "s2", 3, 3, 3, false},
                              {"Year", "s2", 2, 4, 7, false},
                              {"Total", "s2", 4, 4, 7, true},
                          }));
  std::ostringstream printed;
  printed << *map;
  EXPECT_EQ(printed.str().find("Region"), std::string::npos);
  EXPECT_EQ(printed.str().find("Total"), std::string::npos);
}

TEST(PivotLayout, CompactRowFieldsShareAColumn) {
  std::string compact = kExample;
  compact.replace(compact.find("compact=\"0\""), 11, "compact=\"1\"");
  compact.replace(compact.find("firstDataCol=\"2\""), 16, "firstDataCol=\"1\"");
  const auto map = map_of(compact);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->columns[0].real1, 2);
  EXPECT_EQ(map->columns[1].real1, 2);
}

struct RowCase {
  const char* name;
  std::string compacts;  // one pivotField per letter: 0 not compact, 1 compact, - none
  std::int64_t first_data_col;
  std::vector<std::int64_t> columns;
};

class RowFieldColumns : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowFieldColumns, PlacesEachRowField) {
  const RowCase& c = GetParam();
  std::string fields, rows;
  for (std::size_t i = 0; i < c.compacts.size(); ++i) {
    const char k = c.compacts[i];
    fields += k == '-' ? "<pivotField/>"
                       : (k == '0' ? "<pivotField compact=\"false\"/>"
                                   : "<pivotField compact=\"FALSE\"/>");
    rows += "<field x=\"" + std::to_string(i) + "\"/>";
  }
  const auto map =
      map_of("<location ref=\"B3:H9\" firstDataCol=\"" + std::to_string(c.first_data_col) +
             "\"/><pivotFields>" + fields + "</pivotFields><rowFields>" + rows + "</rowFields>");
  ASSERT_TRUE(map);
  std::vector<std::int64_t> got;
  for (const PivotColumn& col : map->columns) got.push_back(col.real1);
  EXPECT_EQ(got, c.columns);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowFieldColumns,
                         ::testing::Values(RowCase{"three_not_compact", "000", 2, {2, 3, 3}},
                                           RowCase{"mixed", "101", 3, {2, 2, 3}},
                                           RowCase{"last_never_moves", "0", 2, {2}},
                                           RowCase{"false_in_capitals_is_compact", "11", 3, {2, 2}},
                                           RowCase{"no_attribute_is_compact", "--", 3, {2, 2}}),
                         [](const auto& info) { return info.param.name; });

TEST(PivotLayout, DefaultsAndUnplacedSources) {
  const auto map = map_of(
      "<location ref=\"$b$3:$g$20\"/><rowFields><field/><field x=\"7\"/></rowFields>"
      "<dataFields><dataField/></dataFields>",
      cache_definition(kFields, "<worksheetSource name=\"Named\"/>"));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->keys, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(map->data, (std::vector<PivotDataField>{{0, "sum", ""}}));
  EXPECT_EQ(map->columns, (std::vector<PivotColumn>{
                              {"", std::nullopt, 0, 2, 2, false},
                              {"Region", std::nullopt, 0, 3, 7, true},
                          }));
}

TEST(PivotLayout, TablesThatCannotBePlacedGiveNothing) {
  for (const std::string& location :
       {std::string("<location ref=\"B3\"/>"), std::string("<location ref=\"B3:G20:H30\"/>"),
        std::string("<location/>"), std::string("<location ref=\"B3:G20\" firstDataCol=\"x\"/>"),
        std::string("<location ref=\"B3:??\"/>"), std::string("")}) {
    EXPECT_FALSE(map_of(location)) << location;
  }
}

TEST(PivotLayout, ADamagedFieldIndexIsACorruptFile) {
  EXPECT_MORVA_ERROR(map_of("<location ref=\"B3:G20\"/><rowFields><field x=\"1.5\"/></rowFields>"),
                     ErrorCode::FILE_CORRUPT, "bad_integer", "xl/pivotTables");
  EXPECT_MORVA_ERROR(
      map_of("<location ref=\"B3:G20\"/><dataFields><dataField fld=\"one\"/></dataFields>"),
      ErrorCode::FILE_CORRUPT, "bad_integer", "xl/pivotTables");
}

TEST(PivotLayout, ADamagedTableLeavesTheOthersListed) {
  auto members = pivot_members(pivot_table(kExample), cache_definition(kFields), "");
  members[1].second = rels({{"pivotTable", "../pivotTables/pivotTable1.xml"},
                            {"pivotTable", "../pivotTables/pivotTable2.xml"},
                            {"pivotTable", "../pivotTables/pivotTable9.xml"},
                            {"pivotTable", "http://elsewhere/pivotTable3.xml"},
                            {"pivotTable", "../pivotTables/pivotTable3.xml"}});
  members.emplace_back("xl/pivotTables/pivotTable2.xml",
                       pivot_table("<location ref=\"A1:B2\"/><rowFields><field x=\"?\"/>"
                                   "</rowFields>"));
  members.emplace_back("xl/pivotTables/_rels/pivotTable2.xml.rels", members[3].second);
  members.emplace_back("xl/pivotTables/pivotTable3.xml", pivot_table(kExample));
  members.emplace_back("xl/pivotTables/_rels/pivotTable3.xml.rels", members[3].second);
  const OoxmlPackage pkg = open_members(members);
  EXPECT_EQ(
      sheet_pivots(pkg, "xl/worksheets/sheet2.xml"),
      (std::vector<std::string>{"xl/pivotTables/pivotTable1.xml", "xl/pivotTables/pivotTable2.xml",
                                "xl/pivotTables/pivotTable3.xml"}));
  const auto maps = sheet_pivot_maps(pkg, "xl/worksheets/sheet2.xml", kSheets);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].first, "xl/pivotTables/pivotTable1.xml");
  EXPECT_EQ(maps[1].first, "xl/pivotTables/pivotTable3.xml");
  EXPECT_TRUE(sheet_pivots(pkg, "xl/worksheets/sheet1.xml").empty());
}

TEST(PivotLayout, ATableWithoutCacheGivesNothing) {
  auto members = pivot_members(pivot_table(kExample), cache_definition(kFields), "");
  members[3].second = rels({});
  EXPECT_FALSE(read_map(open_members(members), kTablePart, kSheets));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
