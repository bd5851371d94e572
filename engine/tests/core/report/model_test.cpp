/*
 * Checks the report records: their defaults, the totals a Report derives from its zones, and the
 * text they print. A Report is built in one step from four required values plus an optional
 * ReportDetails, and cannot be assigned to afterwards. Printing keeps codes, counts and times but
 * drops file names, zone names and ranges. notices_of picks the codes that count as notices out of
 * a longer list.
 */
#include "morva/core/report/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

namespace morva::core::report {
namespace MORVA_TEST_FILE {

using ::testing::HasSubstr;
using ::testing::Not;

// Records cannot change once made.
static_assert(!std::is_copy_assignable_v<ZoneLine> && !std::is_move_assignable_v<ZoneLine>);
// Both forms of assignment are ruled out, since either one would overwrite an existing record;
// copy and move construction are not tested here.
static_assert(!std::is_copy_assignable_v<ResidualLine> && !std::is_move_assignable_v<ResidualLine>);
static_assert(!std::is_copy_assignable_v<Report> && !std::is_move_assignable_v<Report>);

// The offset is in minutes: -90 prints as -01:30. The 7 is microseconds and prints as .000007,
// which shows that the fraction is padded to six digits.
const ZonedTime kCreated{base::DateTime{base::Date{2026, 12, 17}, base::Time{4, 5, 6, 7}}, -90};

TEST(ZoneLine, Defaults) {
  const ZoneLine line("z1", "Name", "A1:A9");
  EXPECT_EQ(line.strategy(), "auto");
  EXPECT_EQ(line.kind(), "unknown_text");
  EXPECT_EQ(line.replaced(), 0);
  EXPECT_EQ(line.kept(), 0);
  // Equality with a line that spells out each default; the next check changes the second argument
  // alone to show that it takes part in the comparison.
  EXPECT_EQ(line, ZoneLine("z1", "Name", "A1:A9", "auto", "unknown_text", 0, 0));
  EXPECT_NE(line, ZoneLine("z1", "Other", "A1:A9"));
}

TEST(Report, DefaultsAndTotals) {
  const Report bare(kCreated, "1.0.36", "in.xlsx", "out.xlsx");
  EXPECT_EQ(bare.input_format(), "");
  EXPECT_EQ(bare.output_format(), "");
  EXPECT_EQ(bare.input_bytes(), 0);
  EXPECT_EQ(bare.output_bytes(), 0);
  EXPECT_EQ(bare.seconds(), 0.0);
  EXPECT_TRUE(bare.zones().empty());
  EXPECT_TRUE(bare.residuals().empty());
  EXPECT_TRUE(bare.validation_ok());
  EXPECT_TRUE(bare.validation_warnings().empty());
  EXPECT_TRUE(bare.notices().empty());
  EXPECT_EQ(bare.replaced(), 0);
  EXPECT_EQ(bare.kept(), 0);

  ReportDetails d;
  // Totals are summed over the zones: 3 + 4 = 7 replaced and 1 + 0 = 1 kept.
  d.zones = std::vector<ZoneLine>{ZoneLine("z1", "", "", "auto", "email", 3, 1),
                                  ZoneLine("z2", "", "", "auto", "email", 4, 0)};
  const Report totals(kCreated, "1.0.36", "in.xlsx", "out.xlsx", std::move(d));
  EXPECT_EQ(totals.replaced(), 7);
  EXPECT_EQ(totals.kept(), 1);
}

TEST(Report, PrintedFormsHideUserText) {
  ReportDetails d;
  d.input_format = "XLSX";
  d.zones = std::vector<ZoneLine>{
      ZoneLine("z1", "Secret zone", "Payroll!A1:A9", "realistic", "person_name", 3, 1)};
  d.residuals = std::vector<ResidualLine>{ResidualLine("comments", 2, 1, "cleaned")};
  d.notices = {"was_encrypted"};
  const Report report(kCreated, "1.0.36", "salaries-2026.xlsx", "anon-salaries.xlsx", std::move(d));
  const std::string text = to_string(report);
  // Covers both file names, the zone's name and the sheet name inside its range.
  for (const char* hidden : {"salaries", "Secret zone", "Payroll"})
    EXPECT_THAT(text, Not(HasSubstr(hidden))) << text;
  EXPECT_THAT(text, HasSubstr("created=2026-12-17T04:05:06.000007-01:30"));
  EXPECT_THAT(
      text, HasSubstr("ZoneLine(id=z1, strategy=realistic, kind=person_name, replaced=3, kept=1)"));
  EXPECT_THAT(text, HasSubstr("ResidualLine(code=comments, count=2, mentions=1, action=cleaned)"));
  EXPECT_THAT(text, HasSubstr("input_format=XLSX"));
  EXPECT_THAT(text, HasSubstr("notices=[was_encrypted]"));
  // Streaming a record and calling to_string on it must give the same text.
  std::ostringstream zone;
  zone << report.zones()[0];
  EXPECT_EQ(zone.str(), to_string(report.zones()[0]));
}

TEST(Notices, OnlyNoticeCodesInInventoryOrder) {
  // The codes that remain keep the order of the input; hidden_sheets drops out from between them.
  EXPECT_EQ(notices_of({"was_encrypted", "hidden_sheets", "vba_present"}),
            (std::vector<std::string>{"was_encrypted", "vba_present"}));
  EXPECT_TRUE(
      notices_of({"hidden_sheets", "data_model_or_connections", "external_links", "pivot_cache"})
          .empty());
  // Pins the size, so adding or removing a notice code fails here until the number is changed as
  // well.
  EXPECT_EQ(NOTICE_CODES.size(), 6U);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::report
