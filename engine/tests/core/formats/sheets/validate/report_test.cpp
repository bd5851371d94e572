#include "morva/core/formats/sheets/validate/report.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

TEST(ValidationReport, EachCodeOnceInTheOrderFirstRecorded) {
  ValidationReport r;
  r.fail("structure_changed");
  r.fail("leak_in_zone");
  r.fail("structure_changed");
  r.warn("leak_comments");
  r.warn("leak_names");
  r.warn("leak_comments");
  EXPECT_EQ(r.failures(), (std::vector<std::string>{"structure_changed", "leak_in_zone"}));
  EXPECT_EQ(r.warnings(), (std::vector<std::string>{"leak_comments", "leak_names"}));
}

TEST(ValidationReport, TheFirstFailureDecidesWhere) {
  ValidationReport without_part;
  without_part.fail("structure_changed");
  without_part.fail("xml_not_well_formed", "xl/styles.xml");
  EXPECT_EQ(without_part.result().where, std::nullopt);

  ValidationReport with_part;
  with_part.fail("xml_not_well_formed", "xl/styles.xml");
  with_part.fail("leak_comments", "xl/comments1.xml");
  EXPECT_EQ(with_part.result().where, "xl/styles.xml");
}

TEST(ValidationReport, TheFirstFailureDecidesTheSheetAndCells) {
  ValidationReport cells_first;
  cells_first.fail("non_target_changed", "xl/worksheets/sheet2.xml", 2, {"A1", "B2", "C3", "D4"});
  cells_first.fail("leak_in_zone", "xl/worksheets/sheet3.xml", 3, {"E5"});
  const ValidationResult r = cells_first.result();
  EXPECT_EQ(r.where, "xl/worksheets/sheet2.xml");
  EXPECT_EQ(r.sheet, 2);
  EXPECT_EQ(r.cells, (std::vector<std::string>{"A1", "B2", "C3"}));  // at most PLACE_CELLS
  EXPECT_EQ(r.failures, (std::vector<std::string>{"non_target_changed", "leak_in_zone"}));

  ValidationReport part_first;
  part_first.fail("xml_not_well_formed", "xl/styles.xml");
  part_first.fail("non_target_changed", "xl/worksheets/sheet1.xml", 1, {"A1"});
  EXPECT_EQ(part_first.result().where, "xl/styles.xml");
  EXPECT_FALSE(part_first.result().sheet.has_value());
  EXPECT_TRUE(part_first.result().cells.empty());
}

TEST(ValidationReport, WarningsAloneLeaveTheResultOk) {
  ValidationReport r;
  r.warn("leak_header_footer");
  const ValidationResult result = r.result();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"leak_header_footer"});
  r.fail("leak_in_zone");
  EXPECT_FALSE(r.result().ok);
}

TEST(ValidationReport, LapsAreWholeMillisecondsHalfToEven) {
  struct Case {
    double ms;
    std::int64_t whole;
  };
  for (const Case c :
       {Case{2.5, 2}, Case{3.5, 4}, Case{0.5, 0}, Case{2.4999, 2}, Case{2.5001, 3}, Case{0.0, 0}}) {
    EXPECT_EQ(ValidationReport::whole_ms(c.ms), c.whole) << c.ms;
  }
  ValidationReport r;
  const auto start = ValidationReport::Clock::now();
  r.lap("mentions", start + std::chrono::microseconds(2500));
  r.lap("sheets", start + std::chrono::microseconds(6000));
  ASSERT_EQ(r.timings().size(), 2U);
  EXPECT_EQ(r.timings()[1], (std::pair<std::string, std::int64_t>{"sheets", 4}));  // 3.5 ms
}

TEST(ValidationReport, AnEarlyEndComesAlone) {
  EXPECT_EQ(failed_alone("output_missing"),
            (ValidationResult{false, {"output_missing"}, {}, std::nullopt, {}}));
}

TEST(XlsxSheet, PrintsNeitherPartNorZones) {
  std::ostringstream os;
  os << XlsxSheet{"s1", "xl/worksheets/Secret Name.xml", std::nullopt};
  EXPECT_EQ(os.str(), "XlsxSheet(sheet_id=s1, zones=None)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
