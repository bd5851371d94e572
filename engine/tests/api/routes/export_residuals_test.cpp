// Zone values that stand outside the cells (pivot caches, chart caches,
// document properties, hyperlinks), through a started engine: the check names
// each place with its mentions, the member the validation would name, and the
// cleanup that clears it, recommended; an export that leaves that cleanup out
// is refused when it is asked for, with the validation's reason and member;
// an export with it ends well and its copy holds no original in any member,
// in any form a link gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "morva/api/routes/file_routes.hpp"
#include "tests/api/engine_process.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct ResidualRoad {
  const char* fixture;  // made by fixtures/make_residual_fixtures.py
  json zones;
  const char* code;                    // the residual code of the place
  const char* part;                    // the member the validation would name; "" none
  std::vector<std::string> originals;  // lower case, in every form the fixture writes them
};

json column_one() {
  return {{"columns", {{{"sheet", "s1"}, {"col", 1}, {"zone", "k1"}}}}};
}
json zone_range(int row2, int col2, int row1 = 1) {
  return {{"ranges",
           {{{"sheet", "s1"},
             {"row1", row1},
             {"col1", 1},
             {"row2", row2},
             {"col2", col2},
             {"zone", "k1"}}}}};
}

std::string folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class ExportResiduals : public ::testing::TestWithParam<ResidualRoad>, protected EngineAtHome {
 protected:
  json answer(const httplib::Result& result, int status) {
    if (!result) return json{{"engine", "gone"}};
    EXPECT_EQ(result->status, status) << result->body;
    return json::parse(result->body);
  }
  json finished(json now) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (now["state"] == "running" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = answer(get("/api/jobs/" + now["id"].get<std::string>()), 200);
    }
    return now;
  }
  std::string opened(const char* fixture) {
    const fs::path source = morva::testing::fixture("api", fixture);
    const std::string fid =
        answer(post("/api/files", morva::testing::read_file(source), {{"X-File-Name", fixture}}),
               201)["fid"];
    answer(post("/api/files/" + fid + "/open", ""), 200);
    return fid;
  }

  morva::testing::ScratchDir scratch_;
};

TEST_P(ExportResiduals, TheCheckForeseesTheRefusalAndTheCleanupClearsIt) {
  const ResidualRoad& road = GetParam();
  const std::string fid = opened(road.fixture);

  const json check = answer(post("/api/files/" + fid + "/check", road.zones.dump()), 200);
  json residual;
  for (const json& r : check["residuals"]) {
    if (r["code"] == road.code) residual = r;
  }
  ASSERT_TRUE(residual.is_object()) << check.dump();
  EXPECT_GT(residual["mentions"].get<std::int64_t>(), 0) << residual.dump();
  EXPECT_EQ(residual["recommended"], true) << residual.dump();
  EXPECT_EQ(residual["cleanable"], true);
  EXPECT_EQ(residual["cleanup"], road.code);
  EXPECT_EQ(residual["refusal"], "leak_" + std::string(road.code));
  EXPECT_EQ(residual["part"], road.part);

  // Without its cleanup: refused at once, as the validation would refuse the copy.
  json body = road.zones;
  body["cleanups"] = json::array();
  const json refused = answer(post("/api/files/" + fid + "/jobs", body.dump()), 422);
  EXPECT_EQ(refused["error"]["code"], "E_VALIDATION_FAILED") << refused.dump();
  EXPECT_EQ(refused["error"]["params"]["reason"], "leak_" + std::string(road.code));
  EXPECT_EQ(refused["error"]["params"]["part"], road.part);

  // With the cleanups the check recommends: the export ends well.
  body["cleanups"] = json::array({road.code});
  const json done = finished(answer(post("/api/files/" + fid + "/jobs", body.dump()), 202));
  ASSERT_EQ(done["state"], "done") << done.dump() << engine_.stderr_text();
  EXPECT_EQ(done["result"]["ok"], true) << done.dump();

  const auto copy = get("/api/files/" + fid + "/output");
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->status, 200);
  const fs::path saved = scratch_.path("copy.xlsx");
  std::ofstream(saved, std::ios::binary) << copy->body;
  // The copy opens again: every relationship it refers to is there.
  morva::testing::ScratchDir reopened;
  auto file = sheets_adapter().open(saved, std::nullopt, reopened.path());
  EXPECT_FALSE(core::formats::sheets::as_sheets(*file).inventory().sheets.empty());
  file->close();
  for (const auto& [name, bytes] :
       core::formats::sheets::xlsx::testing::read_package(saved).members) {
    const std::string text = folded(bytes);
    for (const std::string& original : road.originals) {
      EXPECT_EQ(text.find(original), std::string::npos) << name << " keeps an original";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ExportResiduals,
    ::testing::Values(ResidualRoad{"residual_pivot.xlsx",
                                   zone_range(1, 2),
                                   "pivot_cache",
                                   "xl/pivotCache/pivotCacheDefinition1.xml",
                                   {"cognome", "stipendio"}},
                      ResidualRoad{"residual_chart.xlsx",
                                   zone_range(4, 2),
                                   "chart_cache",
                                   "xl/charts/chart1.xml",
                                   {"vendite", "gennaio", "febbraio", "marzo"}},
                      ResidualRoad{"residual_links.xlsx",
                                   column_one(),
                                   "hyperlinks",
                                   "xl/worksheets/sheet1.xml",
                                   {"anna colombo", "anna-colombo", "marco.ricci", "marco ricci",
                                    "paolo_greco", "paolo greco"}}),
    [](const auto& info) {
      std::string name = info.param.fixture;
      name = name.substr(0, name.find('.'));
      return name;
    });

class ExportCleanupCodes : public ::testing::Test, protected EngineAtHome {
 protected:
  int status(const httplib::Result& result) { return result ? result->status : 0; }
};

// Every code the check calls cleanable is taken; any other is refused at
// once, before a job exists. Document properties are cleaned in every job,
// of every mention.
TEST_F(ExportCleanupCodes, AreCheckedWhenTheExportIsAsked) {
  const fs::path source = morva::testing::fixture("api", "residual_docprops.xlsx");
  const auto uploaded = post("/api/files", morva::testing::read_file(source),
                             {{"X-File-Name", "residual_docprops.xlsx"}});
  ASSERT_EQ(status(uploaded), 201);
  const std::string fid = json::parse(uploaded->body)["fid"];
  ASSERT_EQ(status(post("/api/files/" + fid + "/open", "")), 200);

  const json check = json::parse(post("/api/files/" + fid + "/check", column_one().dump())->body);
  for (const json& r : check["residuals"]) {
    SCOPED_TRACE(r.dump());
    // A cleanable finding names the code that clears it.
    EXPECT_EQ(r["cleanable"] == true, r["cleanup"] == r["code"]);
  }

  for (const char* code : {"names", "bogus", "hidden_sheet"}) {
    json body = column_one();
    body["cleanups"] = json::array({code});
    const auto refused = post("/api/files/" + fid + "/jobs", body.dump());
    ASSERT_EQ(status(refused), 422) << code;
    const json error = json::parse(refused->body)["error"];
    EXPECT_EQ(error["code"], "E_INVALID_PLAN");
    EXPECT_EQ(error["params"]["reason"], "unknown_cleanup");
  }

  json body = column_one();
  body["cleanups"] = json::array({"doc_properties"});
  const auto started = post("/api/files/" + fid + "/jobs", body.dump());
  ASSERT_EQ(status(started), 202);
  json job = json::parse(started->body);
  const auto until = std::chrono::steady_clock::now() + PATIENCE;
  while (job["state"] == "running" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job = json::parse(get("/api/jobs/" + job["id"].get<std::string>())->body);
  }
  ASSERT_EQ(job["state"], "done") << job.dump() << engine_.stderr_text();
  const auto copy = get("/api/files/" + fid + "/output");
  ASSERT_EQ(status(copy), 200);
  morva::testing::ScratchDir dir;
  const fs::path saved = dir.path("copy.xlsx");
  std::ofstream(saved, std::ios::binary) << copy->body;
  for (const auto& [name, bytes] :
       core::formats::sheets::xlsx::testing::read_package(saved).members) {
    for (const char* original : {"Anna Colombo", "Marco Ricci", "Paolo Greco"}) {
      EXPECT_EQ(bytes.find(original), std::string::npos) << name << " keeps an original";
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
