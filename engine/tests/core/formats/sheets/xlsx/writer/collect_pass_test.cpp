#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;

// Rows 1..n, one cell per row in column `col`, whose element `cell(row)`
// gives (attributes after r=, body or "" for a self-closing element).
std::string column(std::int64_t n, std::int64_t col,
                   const std::function<std::pair<std::string, std::string>(std::int64_t)>& cell) {
  std::string letters(1, static_cast<char>('A' + col - 1));
  std::string xml;
  for (std::int64_t r = 1; r <= n; ++r) {
    auto [attrs, body] = cell(r);
    std::string ref = letters + std::to_string(r);
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"" + ref + "\"" + attrs;
    xml += body.empty() ? "/>" : ">" + body + "</c>";
    xml += "</row>";
  }
  return xml;
}

std::pair<std::string, std::string> number(std::int64_t v) {
  return {"", "<v>" + std::to_string(v) + "</v>"};
}

class CollectPassTest : public ::testing::Test {
 protected:
  void open(const std::vector<std::string>& sheets) {
    const auto path = dir_.path() / ("book" + std::to_string(++opened_) + ".xlsx");
    write_package(path, workbook(sheets, std::vector<std::string>{"t"}));
    sf_ = open_workbook(path);
  }
  std::vector<LocatedValue> values(std::vector<SheetContext>& contexts) {
    return iter_xlsx_values(*sf_, contexts).collect();
  }

  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
  int opened_ = 0;
};

TEST_F(CollectPassTest, EveryValueUntilTheSampleIsFullThenFirstOccurrences) {
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>(std::int64_t)> cell;
    std::size_t yielded;
  };
  const Case cases[] = {
      {"one value", [](std::int64_t) { return number(7); }, 2000},
      {"a new value past the sample", [](std::int64_t r) { return number(r == 2400 ? 8 : 7); },
       2001},
      // Empty cells count towards the sample without being yielded.
      {"empty cells first",
       [](std::int64_t r) {
         return r <= 1000 ? std::pair<std::string, std::string>{" s=\"1\"", ""} : number(7);
       },
       1000},
      // Formula cells neither count nor are yielded.
      {"formulas first",
       [](std::int64_t r) {
         return r <= 1000 ? std::pair<std::string, std::string>{"", "<f>1+1</f><v>2</v>"}
                          : number(7);
       },
       1500},
      // The same number under two styles is two keys.
      {"two styles",
       [](std::int64_t r) {
         return r == 2300 ? std::pair<std::string, std::string>{" s=\"3\"", "<v>7</v>"} : number(7);
       },
       2001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open({worksheet(column(2500, 3, c.cell))});
    auto contexts = contexts_for(1, {{0, zone("s1", 1, 3, 1048576, 3)}});
    std::vector<LocatedValue> got = values(contexts);
    EXPECT_EQ(got.size(), c.yielded);
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1].where(), got[i].where());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].group(), "s1:3");
  }
}

TEST_F(CollectPassTest, CountsBelongToATargetAndAColumn) {
  // Column A holds one value in rows 1..3000, column B the same value.
  std::string xml;
  for (int r = 1; r <= 3000; ++r) {
    std::string rs = std::to_string(r);
    xml += "<row r=\"" + rs + "\"><c r=\"A" + rs + "\"><v>7</v></c><c r=\"B" + rs +
           "\"><v>7</v></c></row>";
  }
  open({worksheet(xml)});
  SheetZones zones("s1");
  zones.add(0, "z1", 1, 1, 1500, 1);
  zones.add(1, "z2", 1501, 1, 3000, 1);
  zones.add(0, "z1", 1, 2, 3000, 2);
  zones.finish();
  auto contexts = contexts_for(1, {{0, zones}});
  std::map<std::string, int> per;
  for (const LocatedValue& v : values(contexts)) {
    ++per[v.target_id() + ":" + std::to_string(v.where().col)];
  }
  EXPECT_EQ(per, (std::map<std::string, int>{{"z1:1", 1500}, {"z2:1", 1500}, {"z1:2", 2000}}));
}

TEST_F(CollectPassTest, ATargetOnSeveralSheetsContinuesItsCounts) {
  open({worksheet(column(2000, 3, [](std::int64_t) { return number(7); })),
        worksheet(column(50, 3, [](std::int64_t r) { return number(r == 20 ? 9 : 7); }))});
  auto contexts =
      contexts_for(2, {{0, zone("s1", 1, 3, 1048576, 3)}, {1, zone("s2", 1, 3, 1048576, 3)}});
  std::vector<LocatedValue> got = values(contexts);
  ASSERT_EQ(got.size(), 2001u);
  EXPECT_EQ(got.back().where(), (Where{"s2", 20, 3}));
  EXPECT_EQ(got.back().group(), "s2:3");
}

TEST_F(CollectPassTest, SheetsWithoutZonesAreNeverOpened) {
  open({worksheet(column(3, 1, [](std::int64_t) { return number(7); }))});
  std::vector<SheetContext> contexts = contexts_for(1, {{0, zone("s1", 1, 1, 9, 1)}});
  SheetContext missing{"s9", "xl/worksheets/missing.xml", std::nullopt, 0, {}};
  SheetContext empty{"s8", "xl/worksheets/missing.xml", SheetZones("s8"), 0, {}};
  contexts.insert(contexts.begin(), {missing, empty});
  EXPECT_EQ(values(contexts).size(), 3u);
}

TEST_F(CollectPassTest, LazyAndClosedWhenDroppedOrFailed) {
  open({worksheet(column(3, 1, [](std::int64_t) { return number(7); }))});
  std::vector<SheetContext> contexts = {
      SheetContext{"s9", "xl/worksheets/missing.xml", zone("s9", 1, 1, 9, 1), 0, {}}};
  // Nothing happens before the first value is asked for.
  base::Pull<LocatedValue> pass = iter_xlsx_values(*sf_, contexts);
  EXPECT_MORVA_ERROR(pass.next(), ErrorCode::FILE_CORRUPT, "missing_part", "xl/worksheets");
  EXPECT_FALSE(pass.is_open());

  // Dropped part-way through a sheet: the member goes with the sequence, and
  // the package serves the next pass as before.
  auto good = contexts_for(1, {{0, zone("s1", 1, 1, 9, 1)}});
  {
    base::Pull<LocatedValue> first = iter_xlsx_values(*sf_, good);
    ASSERT_TRUE(first.next().has_value());
  }
  EXPECT_EQ(values(good).size(), 3u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
