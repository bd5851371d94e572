// The restore road end to end, through a real HTTP client against a started
// engine whose jobs run in real workers: a workbook and a delimited text
// exported in one set with a Key and saved as a job; the answer of an AI
// service made from the anonymised workbook by a committed script
// (fixtures/ai_answer.py: sheets reordered and renamed, new rows, fakes
// inside sentences); that answer restored from uploads and from the saved
// job; every downloaded file read back by the same script, with openpyxl,
// an oracle that shares no code with the engine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/engine_process.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::fixture;
using morva::testing::read_file;
using nlohmann::json;

constexpr const char* SHEETS = "core/formats/sheets/adapter";

// The script's standard output; fails the test when it does not end well.
std::string run_script(const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 '" + fixture("api", "ai_answer.py").string() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "python3 does not start";
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return out;
}

// Every sheet of a file as openpyxl (or Python's csv module) reads it.
json dump(const fs::path& file) {
  return json::parse(run_script({"dump", file.string()}));
}

// The rows of the sheet `name` of a dump.
const json& sheet(const json& dumped, const std::string& name) {
  for (const json& entry : dumped) {
    if (entry[0] == name) return entry[1];
  }
  static const json none = json::array();
  ADD_FAILURE() << "no sheet " << name;
  return none;
}

std::vector<std::string> sheet_names(const json& dumped) {
  std::vector<std::string> out;
  for (const json& entry : dumped) out.push_back(entry[0]);
  return out;
}

// A dump with every fake inside every text replaced by its original.
json with_originals(json dumped, const std::map<std::string, std::string>& originals) {
  for (json& entry : dumped) {
    for (json& row : entry[1]) {
      for (json& value : row) {
        if (!value.is_string()) continue;
        std::string text = value;
        for (const auto& [fake, original] : originals) {
          for (std::size_t at = text.find(fake); at != std::string::npos;
               at = text.find(fake, at + original.size())) {
            text.replace(at, fake.size(), original);
          }
        }
        value = text;
      }
    }
  }
  return dumped;
}

class RestoreRoad : public ::testing::Test, protected EngineAtHome {
 protected:
  json ok(const httplib::Result& answer, int status) {
    if (!answer) return json{{"engine", "gone"}};
    EXPECT_EQ(answer->status, status) << answer->body;
    return json::parse(answer->body);
  }
  std::string bytes(const std::string& path) {
    auto answer = get(path);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << path << " " << answer->body;
    return answer->body;
  }
  // Polls the job until it has ended; bounded, so a stuck job fails.
  json finished(json now) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (now["state"] == "running" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = ok(get("/api/jobs/" + now["id"].get<std::string>()), 200);
    }
    return now;
  }
  std::string open_file(const fs::path& source) {
    const json uploaded =
        ok(post("/api/files", read_file(source),
                {{"X-File-Name", source.filename().string()}, {"X-Morva-Add", "1"}},
                "application/octet-stream"),
           201);
    const std::string fid = uploaded.value("fid", "");
    ok(post("/api/files/" + fid + "/open", ""), 200);
    return fid;
  }
  int upload(const std::string& role, const std::string& body, const std::string& name,
             bool add = false) {
    httplib::Headers headers{{"X-File-Name", name}};
    if (add) headers.emplace("X-Morva-Add", "1");
    auto answer = post("/api/restore/files/" + role, body, headers, "application/octet-stream");
    return answer ? answer->status : -1;
  }
  // A restore of what the workspace holds, followed to its end: its result.
  json restore() {
    const json done = finished(ok(post("/api/restore/jobs", ""), 202));
    EXPECT_EQ(done["state"], "done") << done.dump() << engine_.stderr_text();
    return done["result"];
  }
  // The restored file downloaded under the name it is offered with, as
  // the script reads it.
  json download(const std::string& name) {
    auto answer = get("/api/restore/output");
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << "no restored file";
      return json::array();
    }
    EXPECT_EQ(answer->get_header_value("Content-Disposition"),
              "attachment; filename*=UTF-8''" + name);
    return dump(scratch_.write(name, answer->body));
  }

  morva::testing::ScratchDir scratch_;
};

TEST_F(RestoreRoad, AnAiAnswerComesBackWithTheOriginalsFromUploadsAndFromTheSavedJob) {
  const fs::path workbook = fixture(SHEETS, "clienti.xlsx");
  const fs::path text = fixture(SHEETS, "clienti.csv");

  // Both files exported in one set, one Key for the two, and saved as a job.
  const std::string first = open_file(workbook);
  const std::string second = open_file(text);
  const json names = {{{"sheet", "s1"}, {"col", 1}}};
  const json plan = {
      {"files", {{{"fid", first}, {"columns", names}}, {{"fid", second}, {"columns", names}}}},
      {"key", true}};
  const json exported = finished(ok(post("/api/jobs/export", plan.dump()), 202));
  ASSERT_EQ(exported["state"], "done") << exported.dump() << engine_.stderr_text();
  const fs::path copy =
      scratch_.write("clienti_morva.xlsx", bytes("/api/files/" + first + "/output"));
  const std::string key = bytes("/api/files/" + first + "/key");
  const json saved = ok(post("/api/files/" + first + "/save", R"({"name": "Clienti marzo"})"), 200);
  const std::string job_id = saved["job"]["id"];
  const fs::path job = saved["path"].get<std::string>();
  ASSERT_EQ(saved["job"]["shared"].size(), 2u) << saved.dump();

  // The fakes of the copy, each with its original.
  const json original = dump(workbook);
  const json& real = sheet(original, "Clienti");
  const json anonymised = dump(copy);
  const json& fake = sheet(anonymised, "Clienti");
  ASSERT_EQ(fake.size(), real.size());
  std::map<std::string, std::string> originals;
  for (std::size_t r = 1; r < real.size(); ++r) {
    ASSERT_NE(fake[r][0], real[r][0]) << r;
    originals[fake[r][0]] = real[r][0];
  }

  // The AI's answer, and the file that should come back from it.
  const fs::path answer = scratch_.path("risposta.xlsx");
  run_script({"answer", copy.string(), answer.string()});
  const json answered = dump(answer);
  ASSERT_EQ(sheet_names(answered), (std::vector<std::string>{"Fatture", "Elenco clienti"}));
  const json expected = with_originals(answered, originals);
  ASSERT_NE(expected, answered);
  // Column A holds the originals again; the sentences hold them inside.
  const json& back = sheet(expected, "Elenco clienti");
  for (std::size_t r = 1; r < real.size(); ++r) EXPECT_EQ(back[r][0], real[r][0]) << r;
  EXPECT_EQ(back[1][3], "Chiamare " + real[1][0].get<std::string>() + " entro venerdi");

  // From uploads: both originals, the answer, the Key.
  ASSERT_EQ(upload("original", read_file(workbook), "clienti.xlsx"), 201);
  ASSERT_EQ(upload("original", read_file(text), "clienti.csv", true), 201);
  ASSERT_EQ(upload("derived", read_file(answer), "risposta.xlsx"), 201);
  ASSERT_EQ(post("/api/restore/key", key)->status, 200);
  const json result = restore();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["cells"], real.size() - 1);  // every name of column A
  EXPECT_EQ(result["inside"], 5);
  EXPECT_EQ(result["ambiguous"], 0);
  // The made-up names of the new rows are the one thing that did not come
  // back, and the user is told where they are.
  EXPECT_EQ(result["issues"], json::parse(R"([{"sheet": "Elenco clienti", "col": 1,
      "kind": "partial", "count": 2, "cells": ["A52", "A53"]}])"));
  EXPECT_EQ(download("risposta_restored.xlsx"), expected);
  EXPECT_EQ(json::parse(post("/api/restore/save", "")->body)["error"]["params"]["reason"],
            "no_job");

  // From the saved job: the answer put in its folder for the AI's files is
  // offered, and taken by its path.
  ASSERT_EQ(get("/api/restore/output")->status, 200);
  const fs::path ai_folder = job / "AI outputs";
  fs::copy_file(answer, ai_folder / "risposta.xlsx");
  auto client = engine_.client();
  ASSERT_EQ(client.Delete("/api/restore", engine_.auth())->status, 204);
  const json opened = ok(post("/api/restore/job", json{{"job", job_id}}.dump()), 200);
  EXPECT_EQ(opened["from_ai"]["path"], ai_folder.string());
  ASSERT_EQ(opened["candidates"].size(), 1u) << opened.dump();
  EXPECT_EQ(opened["candidates"][0]["where"], "from_ai");
  const json chosen = {{"role", "derived"}, {"path", opened["candidates"][0]["path"]}};
  ASSERT_EQ(post("/api/restore/by-path", chosen.dump())->status, 201);
  EXPECT_EQ(restore()["issues"], result["issues"]);
  EXPECT_EQ(download("risposta_restored.xlsx"), expected);

  // Saved next to the job's files, twice, never over the first.
  const std::string restored = bytes("/api/restore/output");
  for (const std::string name : {"risposta_restored.xlsx", "risposta_restored (2).xlsx"}) {
    const json where = ok(post("/api/restore/save", ""), 200);
    EXPECT_EQ(where["name"], name);
    EXPECT_EQ(fs::path(where["path"].get<std::string>()).parent_path().parent_path(), job);
    EXPECT_EQ(read_file(where["path"].get<std::string>()), restored);
  }
  // Saves at the same moment never take one name.
  std::vector<std::string> names_taken(4);
  {
    std::vector<std::jthread> savers;
    for (std::string& name : names_taken) {
      savers.emplace_back([&] {
        auto saved_now = post("/api/restore/save", "");
        if (saved_now && saved_now->status == 200) name = json::parse(saved_now->body)["name"];
      });
    }
  }
  std::sort(names_taken.begin(), names_taken.end());
  EXPECT_EQ(names_taken,
            (std::vector<std::string>{"risposta_restored (3).xlsx", "risposta_restored (4).xlsx",
                                      "risposta_restored (5).xlsx", "risposta_restored (6).xlsx"}));

  // The anonymised text of the same job restores to its original too.
  const fs::path text_copy = job / saved["job"]["shared"][1].get<std::string>();
  const json text_chosen = {{"role", "derived"}, {"path", text_copy.string()}};
  ASSERT_EQ(post("/api/restore/by-path", text_chosen.dump())->status, 201);
  EXPECT_EQ(restore()["issues"], json::array());
  EXPECT_EQ(download(text_copy.stem().string() + "_restored.csv"), dump(text));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
