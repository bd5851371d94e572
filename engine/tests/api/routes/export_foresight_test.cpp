// The check foresees the output validation's refusals of residual places: on
// the fixture workbooks of make_residual_fixtures.py, the check answer names
// the refusal and its member, and an export request that leaves the cleanup
// out is refused with the very same reason and member, before any job.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morva/api/routes/export_check.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using core::ErrorCode;
using Codes = std::optional<std::vector<std::string>>;

struct Foreseen {
  const char* fixture;
  const char* columns;  // the zone plan's columns and ranges, as the interface sends them
  const char* ranges;
  const char* code;
  const char* part;
};

class Foresight : public ::testing::TestWithParam<Foreseen> {
 protected:
  core::formats::sheets::SheetsFile& open(const char* name) {
    file_ = adapter_.open(morva::testing::fixture("api", name), std::nullopt, dir_.path());
    return dynamic_cast<core::formats::sheets::SheetsFile&>(*file_);
  }

  morva::testing::ScratchDir dir_;
  core::formats::sheets::SheetsAdapter adapter_;
  std::unique_ptr<core::formats::OpenFile> file_;
};

TEST_P(Foresight, TheCheckAndTheRequestNameOneRefusal) {
  const Foreseen& f = GetParam();
  auto& sf = open(f.fixture);
  const Json columns = Json::parse(f.columns);
  const Json ranges = Json::parse(f.ranges);
  CheckCache cache;
  const Json answer = check_open_file(sf, columns, ranges, {}, cache);
  Json entry;
  for (const Json& r : answer["residuals"]) {
    if (r["code"] == f.code) entry = r;
  }
  ASSERT_TRUE(entry.is_object()) << answer.dump();
  EXPECT_GT(entry["mentions"].get<std::int64_t>(), 0);
  EXPECT_EQ(entry["recommended"], true);
  EXPECT_EQ(entry["cleanup"], f.code);
  EXPECT_EQ(entry["refusal"], std::string("leak_") + f.code);
  EXPECT_EQ(entry["part"], f.part);

  const std::vector<core::Target> targets = plan_targets(sf, columns, ranges);
  EXPECT_MORVA_ERROR(refuse_foreseen_leaks(sf, targets, Codes(std::vector<std::string>{})),
                     ErrorCode::VALIDATION_FAILED, std::string("leak_") + f.code, f.part);
  EXPECT_MORVA_ERROR(
      refuse_foreseen_leaks(sf, targets, Codes(std::vector<std::string>{"comments"})),
      ErrorCode::VALIDATION_FAILED, std::string("leak_") + f.code, f.part);
  // The recommended cleanups, asked for or taken by default, refuse nothing.
  EXPECT_NO_THROW(refuse_foreseen_leaks(sf, targets, Codes(std::vector<std::string>{f.code})));
  EXPECT_NO_THROW(refuse_foreseen_leaks(sf, targets, std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Foresight,
    ::testing::Values(Foreseen{"residual_pivot.xlsx", "[]",
                               R"([{"sheet": "s1", "row1": 1, "col1": 1, "row2": 1, "col2": 2}])",
                               "pivot_cache", "xl/pivotCache/pivotCacheDefinition1.xml"},
                      Foreseen{"residual_chart.xlsx", "[]",
                               R"([{"sheet": "s1", "row1": 1, "col1": 1, "row2": 4, "col2": 2}])",
                               "chart_cache", "xl/charts/chart1.xml"},
                      Foreseen{"residual_links.xlsx", R"([{"sheet": "s1", "col": 1}])", "[]",
                               "hyperlinks", "xl/worksheets/sheet1.xml"}),
    [](const auto& info) {
      const std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

TEST(ForesightNone, AFileWithoutMentionsOrAlwaysCleanedOnesIsNeverRefused) {
  morva::testing::ScratchDir dir;
  core::formats::sheets::SheetsAdapter adapter;
  auto file = adapter.open(morva::testing::fixture("api", "residual_docprops.xlsx"), std::nullopt,
                           dir.path());
  auto& sf = dynamic_cast<core::formats::sheets::SheetsFile&>(*file);
  const Json columns = Json::parse(R"([{"sheet": "s1", "col": 1}])");
  const std::vector<core::Target> targets = plan_targets(sf, columns, Json::array());
  // The document properties name the zone's people, and every job cleans them.
  EXPECT_NO_THROW(refuse_foreseen_leaks(sf, targets, Codes(std::vector<std::string>{})));
  CheckCache cache;
  const Json answer = check_open_file(sf, columns, Json::array(), {}, cache);
  for (const Json& r : answer["residuals"]) {
    SCOPED_TRACE(r.dump());
    EXPECT_TRUE(r["refusal"].is_null());
    EXPECT_EQ(r["cleanable"] == true, r["cleanup"] == r["code"]);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
