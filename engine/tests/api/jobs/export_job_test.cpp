// The worker's export job for real: the api test program starts itself as
// the worker, which opens its own copies of real files, runs one pipeline
// over them and answers the result maps the export driver reads.
#include "morva/api/jobs/export_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "morva/api/jobs/analysis_values.hpp"
#include "morva/api/jobs/job_files.hpp"
#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;
using core::pipeline::testing::sheets_fixture;
using morva::testing::NO_PART;

// The keys come back in the order the map yields them. The lists the tests expect, such as
// "summary", "ok", "out", are not alphabetical, so comparing against them pins the order of the
// entries as well as their names.
std::vector<std::string> keys_of(const Value& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

// The texts of one column of a delimited file, header excluded.
std::vector<std::string> csv_column(const fs::path& path, std::size_t col) {
  std::ifstream in(path);
  std::vector<std::string> values;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string field;
    // Each pass overwrites the field, so the last one read is the wanted column, counted from 0:
    // with col 1 a row "a,b,c" reads "a", then "b", and stops. The split is at every comma and
    // knows no quoting, so it only suits files whose fields hold no commas.
    for (std::size_t i = 0; i <= col && std::getline(fields, field, ','); ++i) {
    }
    values.push_back(field);
  }
  return values;
}

// Keeps the worker's job folder (tmp_) apart from the folder the copies are written to (out_). The
// worker makes f1, f2 and so on inside tmp_, so a test that runs more than one export empties it
// before each run, while the copies in out_ stay.
class ExportJobTest : public ::testing::Test {
 protected:
  // Builds one entry of the task's member list. The column counts from 1 and is on sheet "s1"; 0
  // means a member with no zone at all. The destination folder is created here and the copy keeps
  // the fixture's extension: ("clienti.csv", 2, "n2") gives out_/n2/output.csv. Two members of one
  // test need different dest names, or they would share a file.
  Value member(const std::string& fixture, int col, const std::string& dest,
               Value renames = nullptr) {
    Value m = Value::object();
    m["path"] = sheets_fixture(fixture).string();
    m["password"] = nullptr;
    m["columns"] = col > 0 ? Value::array({Value{{"sheet", "s1"}, {"col", col}}}) : Value::array();
    m["ranges"] = Value::array();
    m["cleanups"] = nullptr;
    m["renames"] = std::move(renames);
    fs::create_directories(out_.path() / dest);
    m["dest"] = (out_.path() / dest / ("output" + fs::path(fixture).extension().string())).string();
    return m;
  }
  // The task is an array read by position, not a map, so the order here must match what the
  // worker's export job expects. The same 32 bytes and language go into every run, which lets a
  // test compare the summaries of two runs.
  Value args(Value members, bool want_key) {
    return Value::array({std::move(members), tmp_.path().string(),
                         Value::binary(std::vector<std::uint8_t>(32, 7)), "en", want_key});
  }
  Outcome run(const Value& task) {
    return workers_.run("export", task, token_, core::null_sink, 2048);
  }

  morva::testing::ScratchDir tmp_;
  morva::testing::ScratchDir out_;
  logging_setup::LogTree tree_;
  // Holds the address of tree_, so tree_ has to be declared before it: members are destroyed in
  // reverse order, and the tree must outlive the workers.
  Workers workers_{&tree_};
  RemoteToken token_;
};

TEST_F(ExportJobTest, TwoFilesGiveTheirEntriesAndOneKey) {
  // Both rounds make the same checks on the files; only the result's "key" entry may differ.
  for (const bool want_key : {true, false}) {
    SCOPED_TRACE(want_key);
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
    // Gives each round its own destinations, k1 and k2, then n1 and n2, so a copy left by the
    // first round cannot satisfy the checks of the second.
    const std::string tag = want_key ? "k" : "n";
    const Value members = Value::array({member("clienti.xlsx", 1, tag + "1", {{"s1", "Foglio"}}),
                                        member("clienti.csv", 2, tag + "2")});
    const Outcome outcome = run(args(members, want_key));
    ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
    const Value& result = outcome.result;
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"files", "key"}));
    ASSERT_EQ(result["files"].size(), 2u);
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "f1"));
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "f2"));

    // The first file's zone ids carry no prefix, and those of the second start with "f2_", which
    // keeps ids unique across the export although both files have a first zone.
    const std::vector<std::string> ids = {"z1", "f2_z1"};
    const std::vector<int> cols = {1, 2};
    for (std::size_t i = 0; i < 2; ++i) {
      const Value& file = result["files"][i];
      EXPECT_EQ(keys_of(file),
                (std::vector<std::string>{"summary", "ok", "out", "report", "cleanups"}));
      EXPECT_EQ(file["ok"], true);
      EXPECT_EQ(file["out"], members[i]["dest"]);
      EXPECT_TRUE(fs::is_regular_file(file["out"].get<std::string>()));
      ASSERT_TRUE(file["report"].is_string());
      // The report is named after the copy's stem: both output.xlsx and output.csv give
      // output_report.html. The separate destination folders keep the two reports from colliding.
      EXPECT_EQ(fs::path(file["report"].get<std::string>()).filename(), "output_report.html");
      EXPECT_TRUE(fs::is_regular_file(file["report"].get<std::string>()));
      const Value& summary = file["summary"];
      EXPECT_EQ(keys_of(summary),
                (std::vector<std::string>{"ok", "failures", "warnings", "replaced", "values_seen",
                                          "zones", "cleaned", "findings", "report", "renamed"}));
      EXPECT_GT(summary["replaced"].get<std::int64_t>(), 0);
      ASSERT_EQ(summary["zones"].size(), 1u);
      const Value& zone = summary["zones"][0];
      EXPECT_EQ(keys_of(zone),
                (std::vector<std::string>{"id", "replaced", "kept", "kind", "sheet", "col"}));
      EXPECT_EQ(zone["id"], ids[i]);
      EXPECT_EQ(zone["sheet"], "s1");
      EXPECT_EQ(zone["col"], cols[i]);
      // Every cleanup listed for the file must also be among the summary's cleaned codes. The
      // reverse is not checked, and an empty list passes.
      for (const Value& code : file["cleanups"]) {
        EXPECT_NE(std::find(summary["cleaned"].begin(), summary["cleaned"].end(), code),
                  summary["cleaned"].end())
            << code;
      }
    }
    EXPECT_EQ(result["files"][0]["summary"]["renamed"]["s1"], "Foglio");

    // No original of the text file's zone is left in its copy.
    const std::string copy =
        morva::testing::read_file(result["files"][1]["out"].get<std::string>());
    // csv_column counts from 0, so 1 here is the same column as the zone's col 2.
    for (const std::string& original : csv_column(sheets_fixture("clienti.csv"), 1)) {
      // An empty text is found at position 0 of any string, so the search below would report it as
      // left over; the fixture must have a value in every row.
      ASSERT_FALSE(original.empty());
      EXPECT_EQ(copy.find(original), std::string::npos) << "an original stayed";
    }

    // The "key" entry is present even when no key was asked for, as the keys_of check above
    // requires; it is then null.
    if (!want_key) {
      EXPECT_TRUE(result["key"].is_null());
      continue;
    }
    const Value& key = result["key"];
    EXPECT_EQ(keys_of(key),
              (std::vector<std::string>{"tags", "digest", "renames", "auto_names", "shared_text"}));
    ASSERT_TRUE(key["tags"].is_binary());
    // Needed beside the next check, because a length of 0 is a multiple of 8 too.
    ASSERT_FALSE(key["tags"].get_binary().empty());
    EXPECT_EQ(key["tags"].get_binary().size() % 8, 0u);
    ASSERT_TRUE(key["digest"].is_binary());
    EXPECT_EQ(key["digest"].get_binary().size(), 32u);
    EXPECT_EQ(key["renames"]["s1"], "Foglio");
    EXPECT_TRUE(key["auto_names"].is_boolean());
    EXPECT_TRUE(key["shared_text"].is_boolean());
  }
}

TEST_F(ExportJobTest, RefusalsComeBackAsEngineErrorsAndWriteNothing) {
  struct Case {
    const char* name;
    Value members;
    ErrorCode code;
    const char* reason;
  };
  // Starts from a valid member and changes one thing, so the refusal can only come from that
  // change.
  Value missing = member("clienti.xlsx", 1, "m");
  missing["path"] = (tmp_.path() / "gone.xlsx").string();
  Value no_dest = member("clienti.xlsx", 1, "d");
  no_dest.erase("dest");
  // In the first case only the second member lacks a zone, and still the whole export is refused:
  // one member without targets is enough.
  const std::vector<Case> cases = {
      {"no zones", Value::array({member("clienti.xlsx", 1, "a"), member("clienti.csv", 0, "b")}),
       ErrorCode::INVALID_PLAN, "no_targets"},
      {"missing file", Value::array({missing}), ErrorCode::FILE_NOT_FOUND, ""},
      {"member without dest", Value::array({no_dest}), ErrorCode::INTERNAL, BAD_TASK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
    // The worker answers an error as data; outcome_or_raise turns it back into the exception the
    // macro checks for code and reason.
    EXPECT_MORVA_ERROR(outcome_or_raise(run(args(c.members, true))), c.code, c.reason, NO_PART);
    // member() has already created the destination folder, so the check is on the copy itself. The
    // member whose "dest" was erased has no path to look at.
    for (const Value& m : c.members) {
      if (m.contains("dest")) {
        EXPECT_FALSE(fs::exists(m["dest"].get<std::string>()));
      }
    }
  }
}

// The count of suggested columns outside the zones: the one finding the
// file's column analysis gives.
std::int64_t outside_count(const Value& summary) {
  // A summary without this finding gives 0, so the callers can compare counts without first asking
  // whether it is there.
  for (const Value& finding : summary["findings"])
    if (finding["code"] == "sensitive_outside_zones") return finding["count"].get<std::int64_t>();
  return 0;
}

// The session's analysis of the file, when it comes with a member, is the
// worker's: the same entries as the worker's own analysis gives, and one
// that does not read leaves the worker to analyse the file itself.
TEST_F(ExportJobTest, SessionAnalysisStandsForTheWorkersOwn) {
  std::vector<core::formats::sheets::ColumnAnalysis> analysis;
  {
    // Declared before the file so that it is destroyed after it: the file is closed before its
    // folder goes. Only the analysis leaves this block.
    const morva::testing::ScratchDir folder;
    const auto file = open_sheets(sheets_fixture("clienti.xlsx"), std::nullopt, folder.path());
    analysis = core::formats::sheets::sheets_adapter().analyze(*file);
  }
  // The same analysis with no column worth a zone.
  std::vector<core::formats::sheets::ColumnAnalysis> quiet = analysis;
  for (auto& column : quiet) column.profile.sensitivity = core::detect::Sensitivity::NONE;
  struct Case {
    const char* name;
    Value analysis;
    bool own;  // the worker's own count is expected
  };
  // The case without an analysis must stay first: its summary is the baseline for the others.
  const std::vector<Case> cases = {
      {"none", nullptr, true},
      {"the session's", analysis_value(analysis), true},
      {"one that does not read", "analysis", true},
      {"one without suggestions", analysis_value(quiet), false},
  };
  std::optional<Value> own;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
    // The index is taken from the element's address, which works only because c is a reference
    // into cases. It gives the destinations s0 to s3.
    Value m = member("clienti.xlsx", 1, std::string("s") + std::to_string(&c - &cases[0]));
    m["analysis"] = c.analysis;
    const Outcome outcome = run(args(Value::array({m}), false));
    ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
    Value summary = outcome.result["files"][0]["summary"];
    if (!own) {
      own = summary;
      // The baseline has to hold suggestions outside the zone; with none, the 0 expected of the
      // last case would prove nothing.
      ASSERT_GT(outside_count(summary), 0);
      continue;
    }
    if (c.own) {
      EXPECT_EQ(summary, *own);
    } else {
      // A count of 0 shows that the worker used the analysis it was given, since its own finds
      // some. The equal number of replacements shows that the analysis feeds the findings and not
      // what is replaced in the zones.
      EXPECT_EQ(outside_count(summary), 0);
      EXPECT_EQ(summary["replaced"], (*own)["replaced"]);
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
