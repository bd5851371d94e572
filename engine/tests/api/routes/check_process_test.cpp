// The check before export, the inspector's samples and the linked-files
// check through a real HTTP client against a started engine: the engine as
// the desktop shell starts it (the analysis process answers) and the
// development command (the check copy answers, and a worker process runs
// the linked-files check).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/api/engine_process.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using Options = EngineProcess::Options;

struct EngineKind {
  std::string name;
  bool analysis;  // the analysis process answers
};

// Orders of a shop, ten columns wide: two of the fixture's customers stand in
// column 2 and one in column 10, outside every zone of this file.
constexpr const char* ORDERS =
    "Ordine,Referente,C,D,E,F,G,H,I,Contatto\n"
    "1,Mario Rossi,x,x,x,x,x,x,x,Nessuno\n"
    "2,Paolo Greco,x,x,x,x,x,x,x,Chiara Bruno\n"
    "3,Altro Nome,x,x,x,x,x,x,x,Nessuno\n";

class CheckProcess : public ::testing::TestWithParam<EngineKind> {
 protected:
  CheckProcess() : engine_(options()) {
    if (GetParam().analysis) {
      engine_.announce();
    } else {
      engine_.announce_dev();
    }
  }

  Options options() const {
    const std::vector<std::string> env = {"TMPDIR=" + tmp_.path().string()};
    if (GetParam().analysis) return Options{.args = {"--no-stdin-watch"}, .env = env};
    return Options{.program = "morva-dev", .args = {"--port", "0", "--no-browser"}, .env = env};
  }

  // Uploads bytes under a name into the session (joining the files already
  // there) and opens the file; its id.
  std::string open(const std::string& bytes, const std::string& name) {
    httplib::Client client = engine_.client();
    httplib::Headers headers = engine_.auth();
    headers.emplace("X-File-Name", name);
    headers.emplace("X-Morva-Add", "1");
    auto posted = client.Post("/api/files", headers, bytes, "application/octet-stream");
    EXPECT_TRUE(posted);
    if (!posted) return "";
    EXPECT_EQ(posted->status, 201) << posted->body;
    const std::string fid = json::parse(posted->body).value("fid", "");
    auto opened =
        client.Post("/api/files/" + fid + "/open", engine_.auth(), "", "application/json");
    EXPECT_TRUE(opened);
    if (opened) {
      EXPECT_EQ(opened->status, 200) << opened->body;
    }
    return fid;
  }
  std::string open_fixture(const fs::path& path, const std::string& name) {
    return open(morva::testing::read_file(path), name);
  }

  // POSTs a JSON body; the status and the parsed answer.
  std::pair<int, json> post(const std::string& path, const std::string& body) {
    httplib::Client client = engine_.client();
    auto answer = client.Post(path, engine_.auth(), body, "application/json");
    if (!answer) return {0, json()};
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  // The private folder of each open file (one per upload).
  std::vector<fs::path> file_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      if (entry.path().filename().string().starts_with("morva-")) out.push_back(entry.path());
    }
    return out;
  }

  morva::testing::ScratchDir tmp_;
  EngineProcess engine_;
};

const char* const NAMES_AND_MAILS =
    R"({"columns": [{"sheet": "s1", "col": 1, "zone": "people"},
                    {"sheet": "s1", "col": 2, "zone": "people"}]})";

struct FormatCase {
  std::string fixture_folder;
  std::string fixture;
  std::string name;
  bool supported;
};

TEST_P(CheckProcess, EachFormatAnswersItsCheck) {
  const std::vector<FormatCase> cases = {
      {"api", "book.xlsx", "Clienti.xlsx", true},
      {"api", "book.csv", "Clienti.csv", false},
      {"core/formats/office", "plain.xls", "Persone.xls", false},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fid =
        open_fixture(morva::testing::fixture(c.fixture_folder, c.fixture), c.name);
    const auto [status, answer] = post("/api/files/" + fid + "/check",
                                       R"({"columns": [{"sheet": "s1", "col": 1, "zone": "k"}]})");
    ASSERT_EQ(status, 200) << answer.dump();
    EXPECT_EQ(answer["supported"], c.supported);
    if (!c.supported) {
      EXPECT_EQ(answer["formulas"], 0);
      EXPECT_EQ(answer["findings"], json::array());
    }
    ASSERT_TRUE(answer["residuals"].is_array());
    for (const json& residual : answer["residuals"]) {
      EXPECT_GE(residual["count"].get<int>(), 1) << residual.dump();
      EXPECT_NE(residual["code"], "sensitive_outside_zones");
      // Searched or not, a mention count is never above the count.
      if (!residual["mentions"].is_null()) {
        EXPECT_LE(residual["mentions"].get<int>(), residual["count"].get<int>());
      }
    }
  }
  // The analysis process keeps its copies in each file's "analysis" folder;
  // the check copy of the development server needs none.
  for (const fs::path& folder : file_folders()) {
    EXPECT_EQ(fs::is_directory(folder / "analysis"), GetParam().analysis) << folder;
  }
}

TEST_P(CheckProcess, SamplesGiveAtMostSixDistinctPairsPerZone) {
  const std::string fid = open_fixture(morva::testing::fixture("api", "book.xlsx"), "Clienti.xlsx");
  // Two columns of eight customers in one zone, a third in a zone of its own.
  const auto [status, answer] = post("/api/files/" + fid + "/samples", R"({"columns": [
      {"sheet": "s1", "col": 1, "zone": "people"},
      {"sheet": "s1", "col": 2, "zone": "people"},
      {"sheet": "s1", "col": 3, "zone": "towns"}], "report_lang": "de"})");
  ASSERT_EQ(status, 200) << answer.dump();
  ASSERT_EQ(answer["zones"].size(), 2u);
  for (const auto& [zone, pairs] : answer["zones"].items()) {
    SCOPED_TRACE(zone);
    EXPECT_FALSE(pairs.empty());
    EXPECT_LE(pairs.size(), 6u);
    std::set<std::string> from;
    for (const json& pair : pairs) {
      EXPECT_TRUE(from.insert(pair["from"].get<std::string>()).second) << "a repeated original";
      EXPECT_NE(pair["from"], pair["to"]);
    }
  }
  EXPECT_EQ(answer["zones"]["people"].size(), 6u);
  EXPECT_TRUE(answer["sheets"].is_object());
}

TEST_P(CheckProcess, LinkedFilesListColumnsInCodePointOrderOfTheirGroup) {
  const std::string book =
      open_fixture(morva::testing::fixture("api", "book.xlsx"), "Clienti.xlsx");
  const std::string orders = open(ORDERS, "Ordini.csv");
  const auto [status, answer] = post("/api/jobs/cross-check", R"({"files": [
      {"fid": ")" + book + R"(", "columns": [{"sheet": "s1", "col": 1}]},
      {"fid": ")" + orders + R"(", "columns": [], "ranges": []}]})");
  ASSERT_EQ(status, 200) << answer.dump();
  // "s1:10" sorts before "s1:2".
  const json expected = {
      {"files",
       {{{"fid", book}, {"columns", json::array()}},
        {{"fid", orders},
         {"columns",
          {{{"sheet", "s1"}, {"col", 10}, {"count", 1}, {"label", "Contatto"}},
           {{"sheet", "s1"}, {"col", 2}, {"count", 2}, {"label", "Referente"}}}}}}}};
  EXPECT_EQ(answer, expected);
}

struct RefusalCase {
  std::string name;
  std::string path;  // "{fid}" stands for an open file's id
  std::string body;
  int status;
  std::string code;
  std::string reason;
};

TEST_P(CheckProcess, RefusalsCarryTheirReason) {
  const std::string fid = open_fixture(morva::testing::fixture("api", "book.csv"), "Clienti.csv");
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + R"({"fid": ")" + fid + R"("})";
  const std::vector<RefusalCase> cases = {
      {"not_json", "/api/jobs/cross-check", "{", 422, "E_INVALID_PLAN", "not_json"},
      {"no_files", "/api/jobs/cross-check", R"({"files": []})", 422, "E_INVALID_PLAN",
       "no_targets"},
      {"eleven_files", "/api/jobs/cross-check", R"({"files": [)" + eleven + "]}", 422,
       "E_INVALID_PLAN", "no_targets"},
      {"unknown_file", "/api/jobs/cross-check", R"({"files": [{"fid": "0123456789abcdef"}]})", 404,
       "E_FILE_NOT_FOUND", ""},
      {"bad_cross_plan", "/api/jobs/cross-check",
       R"({"files": [{"fid": "{fid}", "columns": [{"sheet": "s9", "col": 1}]}]})", 422,
       "E_INVALID_PLAN", "unknown_sheet"},
      {"check_without_zones", "/api/files/{fid}/check", "{}", 422, "E_INVALID_PLAN", "no_targets"},
      {"samples_bad_column", "/api/files/{fid}/samples",
       R"({"columns": [{"sheet": "s1", "col": true}]})", 422, "E_INVALID_PLAN", "bad_column"},
      {"check_unknown_file", "/api/files/0123456789abcdef/check", NAMES_AND_MAILS, 404,
       "E_FILE_NOT_FOUND", ""},
  };
  auto with_fid = [&](std::string text) {
    for (std::size_t at; (at = text.find("{fid}")) != std::string::npos;) text.replace(at, 5, fid);
    return text;
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, answer] = post(with_fid(c.path), with_fid(c.body));
    EXPECT_EQ(status, c.status) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], c.code);
    EXPECT_EQ(answer["error"]["params"].value("reason", ""), c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CheckProcess,
                         ::testing::Values(EngineKind{"sidecar", true}, EngineKind{"dev", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
