// The export road end to end, one scenario per input format, through a real
// HTTP client against a started engine whose export runs in a real worker:
// upload, open, check, samples, an export job with a Key followed to its
// end, the downloads of the copy, the report and the Key, the export filed
// as a job and reopened. The copy opens again, holds none of the zone's
// originals in any of its (decompressed) members, and every cell outside
// the zone reads as it did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "morva/api/routes/file_routes.hpp"
#include "tests/api/engine_process.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct Road {
  const char* fixture;  // an input of the adapter's or the api tests' fixtures
  const char* folder;   // its fixtures folder
  const char* copy_ext;
  bool formula_index;  // the check can follow formulas (workbook packages)
};

class ExportRoad : public ::testing::TestWithParam<Road>, protected EngineAtHome {
 protected:
  json ok(const httplib::Result& answer, int status = 200) {
    if (!answer) return json{{"engine", "gone"}};
    EXPECT_EQ(answer->status, status) << answer->body;
    return json::parse(answer->body);
  }
  // Polls the job (the interface's way) until it has ended.
  json finished(json now) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (now["state"] == "running" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = ok(get("/api/jobs/" + now["id"].get<std::string>()));
    }
    return now;
  }
  // Every cell text of the first sheet, as the grid shows it.
  std::vector<std::vector<std::string>> grid(const std::string& path) {
    const json page = ok(get(path + "?start=0&count=1000"));
    return page["rows"].get<std::vector<std::vector<std::string>>>();
  }

  morva::testing::ScratchDir scratch_;
};

TEST_P(ExportRoad, UploadCheckExportDownloadAndKey) {
  const Road& road = GetParam();
  const fs::path source = morva::testing::fixture(road.folder, road.fixture);
  auto uploaded =
      post("/api/files", morva::testing::read_file(source), {{"X-File-Name", road.fixture}});
  const std::string fid = ok(uploaded, 201)["fid"];
  ok(post("/api/files/" + fid + "/open", ""));

  const json zones = {{"columns", {{{"sheet", "s1"}, {"col", 1}, {"zone", "k1"}}}}};
  const json check = ok(post("/api/files/" + fid + "/check", zones.dump()));
  EXPECT_EQ(check["supported"], road.formula_index);
  if (!road.formula_index) {
    EXPECT_EQ(check["formulas"], 0);
  }
  for (const json& residual : check["residuals"]) {
    if (residual.is_object() && residual.contains("count")) {
      EXPECT_GT(residual["count"], 0);
    }
  }
  const json samples = ok(post("/api/files/" + fid + "/samples", zones.dump()));
  ASSERT_TRUE(samples["zones"].contains("k1")) << samples.dump();
  std::set<std::string> from;
  for (const json& pair : samples["zones"]["k1"]) from.insert(pair["from"].get<std::string>());
  EXPECT_EQ(from.size(), samples["zones"]["k1"].size());
  EXPECT_LE(from.size(), 6u);

  json body = zones;
  body["key"] = true;
  const json done = finished(ok(post("/api/files/" + fid + "/jobs", body.dump()), 202));
  ASSERT_EQ(done["state"], "done") << done.dump() << engine_.stderr_text();
  EXPECT_EQ(done["result"]["ok"], true);
  EXPECT_GT(done["result"]["replaced"].get<std::int64_t>(), 0);

  const auto copy = get("/api/files/" + fid + "/output");
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->status, 200);
  const std::string stem = fs::path(road.fixture).stem().string();
  EXPECT_EQ(copy->get_header_value("Content-Disposition"),
            "attachment; filename*=UTF-8''" + stem + "_morva" + road.copy_ext);
  const auto report = get("/api/files/" + fid + "/report");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  EXPECT_EQ(report->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  const auto key = get("/api/files/" + fid + "/key");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->status, 200);
  EXPECT_FALSE(key->body.empty());
  EXPECT_EQ(key->get_header_value("Content-Disposition"),
            "attachment; filename*=UTF-8''" + stem + ".morvakey");

  // The zone's originals, and every other cell, as the original reads.
  const auto before = grid("/api/files/" + fid + "/sheets/s1/rows");
  const auto after = grid("/api/files/" + fid + "/output/sheets/s1/rows");
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::string> originals;
  for (std::size_t r = 1; r < before.size(); ++r) {
    ASSERT_FALSE(before[r].empty());
    if (!before[r][0].empty()) originals.push_back(before[r][0]);
    ASSERT_EQ(after[r].size(), before[r].size()) << r;
    for (std::size_t c = 1; c < before[r].size(); ++c) EXPECT_EQ(after[r][c], before[r][c]) << r;
  }
  ASSERT_FALSE(originals.empty());

  // The copy opens again, and none of its members holds an original.
  const fs::path saved = scratch_.path("copy" + std::string(road.copy_ext));
  std::ofstream(saved, std::ios::binary) << copy->body;
  morva::testing::ScratchDir opened;
  auto file = sheets_adapter().open(saved, std::nullopt, opened.path());
  EXPECT_FALSE(core::formats::sheets::as_sheets(*file).inventory().sheets.empty());
  file->close();
  std::vector<std::string> members;
  if (std::string(road.copy_ext) == ".csv") {
    members.push_back(copy->body);
  } else {
    for (auto& [name, bytes] : core::formats::sheets::xlsx::testing::read_package(saved).members) {
      members.push_back(std::move(bytes));
    }
  }
  for (const std::string& member : members) {
    for (const std::string& original : originals) {
      EXPECT_EQ(member.find(original), std::string::npos) << "an original stayed in the copy";
    }
  }

  // Filed as a job with its Key and zone state, then reopened from the job
  // folder: the original comes back as uploaded, and once it is open again
  // the job's secret gives the very fakes the export drew.
  const json state = {{"zones", {{"k1", "Clienti"}}}};
  const json filed =
      ok(post("/api/files/" + fid + "/save", json{{"name", "Road"}, {"state", state}}.dump()));
  const std::string job = filed["job"]["id"];
  EXPECT_EQ(filed["job"]["originals"], json::array({road.fixture}));
  EXPECT_TRUE(filed["job"]["key"].is_string());
  EXPECT_TRUE(fs::is_directory(filed["path"].get<std::string>()));
  const json reopened = ok(get("/api/workspace/jobs/" + job + "/reopen"));
  EXPECT_EQ(reopened["key"], true);
  EXPECT_EQ(reopened["state"], state);
  ASSERT_EQ(reopened["paths"].size(), 1u);
  const std::string original = reopened["paths"][0];
  EXPECT_EQ(morva::testing::read_file(original), morva::testing::read_file(source));

  const std::string again =
      ok(post("/api/files/by-path", json{{"path", original}}.dump()), 201)["fid"];
  ok(post("/api/files/" + again + "/open", ""));
  EXPECT_EQ(ok(post("/api/workspace/jobs/" + job + "/secret", "")), json({{"ok", true}}));
  EXPECT_EQ(ok(post("/api/files/" + again + "/samples", zones.dump())), samples);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportRoad,
    ::testing::Values(Road{"noted.xlsx", "api", ".xlsx", true},
                      Road{"clienti.xlsm", "core/formats/sheets/adapter", ".xlsm", true},
                      Road{"clienti.xls", "core/formats/sheets/adapter", ".xlsx", false},
                      Road{"clienti.csv", "core/formats/sheets/adapter", ".csv", false}),
    [](const ::testing::TestParamInfo<Road>& info) {
      std::string name = info.param.fixture;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
