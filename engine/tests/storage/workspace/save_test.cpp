/*
 * Runs save_job, job_state, touch_job and get_job on real folders and compares the files, modes
 * and manifest left on disk. A test builds a SaveRequest from file(), saves it under root(), then
 * reads the result back through tree(), read() and manifest(). An empty `replace` makes a new job;
 * a job id there updates that job, which is why UpdateJobTest first saves a job "J" in SetUp. The
 * failure tests compare the folder before and after, because a save must either take full effect
 * or leave nothing changed.
 */
#include "morva/storage/workspace/save.hpp"

#include <gtest/gtest.h>

#include "morva/core/errors.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "tests/storage/workspace/job_fixture.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::workspace {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;
using testing::JobWorld;
using testing::ScopedUmask;
using Names = std::vector<std::string>;

class SaveJobTest : public ::testing::Test, protected JobWorld {
 protected:
  // Parses the file anew on each call, so a test sees what was stored and not what save_job
  // returned. It expects the layout with a "Data" folder; the test of the older layout reads its
  // manifest itself.
  Json manifest(std::string_view id) const {
    return Json::parse(read(job(id) / "Data" / ".pavilune.json"));
  }
};

TEST_F(SaveJobTest, TwoFilesOfOneNameGiveNumberedCopiesOriginalsAndReportsInAPrivateFolder) {
  // A umask of 0 strips no permission bits, so the 0700 and 0600 expected below must come from the
  // modes the save itself sets.
  const ScopedUmask loose(0);
  SaveRequest req = request("Budget", {file("a", "Budget.xlsx"), file("b", "Budget.xlsx")});
  req.key = std::string("sealed key bytes");
  const JobInfo saved = save_job(root(), req, logs);

  EXPECT_EQ(saved.id, "Budget");
  EXPECT_EQ(saved.used, "");
  // The number goes at the end of each stem: the second original becomes "Budget (2)", its copy
  // "Budget_morva (2)", and its report adds "_report" to the copy's stem. A space sorts before a
  // dot, so the numbered names come first. No "Restored" folder is made yet, although the manifest
  // names one.
  EXPECT_EQ(tree(job("Budget")),
            (Names{"AI outputs/", "Budget_morva (2).xlsx", "Budget_morva.xlsx", "Data/",
                   "Data/.pavilune.json", "Data/Budget.morvakey",
                   "Data/Budget_morva (2)_report.html", "Data/Budget_morva_report.html",
                   "Originals/", "Originals/Budget (2).xlsx", "Originals/Budget.xlsx"}));
  EXPECT_EQ(read(job("Budget") / "Budget_morva (2).xlsx"), "b copy");
  EXPECT_EQ(read(job("Budget") / "Originals" / "Budget.xlsx"), "a original");
  EXPECT_EQ(read(job("Budget") / "Data" / "Budget_morva (2)_report.html"), "b report");
  EXPECT_EQ(read(job("Budget") / "Data" / "Budget.morvakey"), "sealed key bytes");
  // The empty name stands for the job folder itself.
  for (const char* folder : {"", "Originals", "Data", "AI outputs"}) {
    EXPECT_EQ(mode(job("Budget") / folder), 0700u) << folder;
  }
  for (const char* f : {"Budget_morva.xlsx", "Originals/Budget.xlsx", "Data/Budget.morvakey",
                        "Data/.pavilune.json", "Data/Budget_morva_report.html"}) {
    EXPECT_EQ(mode(job("Budget") / f), 0600u) << f;
  }

  const Json m = manifest("Budget");
  Names keys;
  // Collected in stored order, because the order of the members is part of what is checked, not
  // just their presence.
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"version", "created", "originals", "shared", "key", "report", "reports",
                         "folders"}));
  EXPECT_EQ(m["version"], 1);
  EXPECT_EQ(m["originals"], Json({"Budget.xlsx", "Budget (2).xlsx"}));
  EXPECT_EQ(m["shared"], Json({"Budget_morva.xlsx", "Budget_morva (2).xlsx"}));
  EXPECT_EQ(m["key"], "Budget.morvakey");
  EXPECT_EQ(m["report"], "Budget_morva_report.html");
  EXPECT_EQ(m["reports"], Json({"Budget_morva_report.html", "Budget_morva (2)_report.html"}));
  // Compared as text so that the order counts too. An empty "share" means that the copies lie at
  // the top of the job folder.
  EXPECT_EQ(
      m["folders"].dump(),
      R"({"share":"","originals":"Originals","restored":"Restored","from_ai":"AI outputs","data":"Data"})");
  // Whole seconds with a numeric offset, as in 2020-01-01T00:00:00+00:00: 10 for the date, 1 for
  // the T, 8 for the time and 6 for the offset make 25.
  EXPECT_EQ(m["created"].get<std::string>().size(), 25u);
  EXPECT_TRUE(m["created"].get<std::string>().ends_with("+00:00"));
  // What save_job returns must equal what is built from the manifest on disk, so a caller need not
  // read the job again.
  EXPECT_EQ(saved, info(job("Budget"), m));
  // Written with two-space indentation and no final line break.
  EXPECT_TRUE(
      read(job("Budget") / "Data" / ".pavilune.json").starts_with("{\n  \"version\": 1,\n"));
  EXPECT_TRUE(read(job("Budget") / "Data" / ".pavilune.json").ends_with("\n}"));
}

TEST_F(SaveJobTest, FolderNamesFollowTheLanguageAndASecondJobOfTheNameIsNumbered) {
  // The two saves share a name but not a language: "de" has folder names of its own, while the
  // unknown "xx" falls back to the English ones.
  save_job(root(), request("Q1", {file("a", "a.csv", false)}, "de"), logs);
  const JobInfo second = save_job(root(), request("Q1", {file("b", "b.csv", false)}, "xx"), logs);
  EXPECT_EQ(second.id, "Q1 (2)");
  EXPECT_EQ(
      manifest("Q1")["folders"].dump(),
      R"({"share":"","originals":"Originale","restored":"Wiederhergestellt","from_ai":"AI outputs","data":"Data"})");
  EXPECT_EQ(manifest("Q1 (2)")["folders"]["originals"], "Originals");
  EXPECT_TRUE(fs::is_regular_file(job("Q1 (2)") / "Originals" / "b.csv"));
  // No report anywhere: "report" is null and "reports" empty.
  EXPECT_EQ(manifest("Q1")["report"], nullptr);
  EXPECT_EQ(manifest("Q1")["reports"], Json::array());
  EXPECT_EQ(manifest("Q1")["key"], nullptr);
  // A missing state leaves its member out altogether, unlike a missing key or report, which is
  // stored as null.
  EXPECT_FALSE(manifest("Q1").contains("state"));
  // A file in the root takes the name as much as a folder does.
  write(root() / "Notes", "x");
  EXPECT_EQ(save_job(root(), request("Notes", {file("c", "c.csv", false)}), logs).id, "Notes (2)");
}

TEST_F(SaveJobTest, CaseFoldedNamesCollideAndAMissingReportIsSkipped) {
  SaveFile upper = file("b", "BUDGET.xlsx");
  // The request still holds the report's path, but nothing is there. That costs just the report,
  // whereas a missing original or copy fails the whole save.
  fs::remove(*upper.report);
  const JobInfo saved = save_job(root(), request("Mix", {file("a", "budget.xlsx"), upper}), logs);
  // The later file gets the number and keeps its own spelling. Without folding, both names would
  // be accepted here and then clash on a mount that ignores case.
  EXPECT_EQ(saved.originals, (Names{"budget.xlsx", "BUDGET (2).xlsx"}));
  EXPECT_EQ(manifest("Mix")["reports"], Json({"budget_morva_report.html"}));
}

TEST_F(SaveJobTest, StateIsSavedAsZonesJsonAndBoundedAsStored) {
  SaveRequest req = request("Zones", {file("a", "a.xlsx")});
  req.state = Json{{"zones", Json::array({"\xC3\xA9t\xC3\xA9"})}};
  save_job(root(), req, logs);
  EXPECT_EQ(manifest("Zones")["state"], "zones.json");
  EXPECT_EQ(read(job("Zones") / "Data" / "zones.json"),
            "{\n  \"zones\": [\n    \"\xC3\xA9t\xC3\xA9\"\n  ]\n}");
  EXPECT_EQ(job_state(root(), "Zones"), req.state);

  // Compact, this state is well under the limit; stored indented it is not,
  // so it is refused before anything is made rather than lost on reading.
  // Each [1,2,3] takes 8 bytes compact and 40 indented.
  Json many = Json::array();
  // At 8 bytes an element the compact text stays roughly 600,000 bytes under the limit, while the
  // indented text is about five times as long.
  for (std::uint64_t i = 0; i < (MAX_STATE - 600'000) / 8; ++i)
    many.push_back(Json::array({1, 2, 3}));
  req.state = Json{{"zones", many}};
  // Guards the point of the test: were the compact text over the limit too, the refusal below
  // would not show which of the two sizes is measured.
  ASSERT_LT(req.state->dump().size(), MAX_STATE);
  req.name = "Big";
  EXPECT_MORVA_ERROR(save_job(root(), req, logs), ErrorCode::INVALID_PLAN, "too_large");
  EXPECT_FALSE(fs::exists(job("Big")));
}

TEST_F(SaveJobTest, AFailingCopyRemovesTheWholeJobFolder) {
  SaveFile second = file("b", "b.xlsx");
  // The first file is complete and the second lacks its original, so whatever was already made for
  // the first must be removed as well.
  fs::remove(second.original);
  EXPECT_MORVA_ERROR(save_job(root(), request("Gone", {file("a", "a.xlsx"), second}), logs),
                     ErrorCode::FILE_NOT_FOUND, "job");
  EXPECT_TRUE(tree(root()).empty());

  SaveFile unreadable = file("c", "c.xlsx");
  // The copy exists but cannot be read, which is reported as WRITE_FAILED and not as
  // FILE_NOT_FOUND.
  fs::permissions(unreadable.morva, fs::perms::none);
  if (::access(unreadable.morva.c_str(), R_OK) != 0) {  // root reads anything
    EXPECT_MORVA_ERROR(save_job(root(), request("Locked", {unreadable}), logs),
                       ErrorCode::WRITE_FAILED, "workspace");
    EXPECT_TRUE(tree(root()).empty());
  }
}

TEST_F(SaveJobTest, TheRootIsMadePrivateWithItsParentsAndLogsCountOnly) {
  const ScopedUmask loose(0);
  // Neither "a" nor "b" exists yet, so the save has to create both, and the parent must come out
  // as private as the root itself.
  const fs::path deep = root() / "a" / "b";
  // The log goes below exports(), outside the workspace root that is being checked.
  logging_setup::configure_logging(logs, logging_setup::Level::INFO, exports() / "log");
  save_job(deep, request("Secret name", {file("a", "a.xlsx")}), logs);
  EXPECT_EQ(mode(root() / "a"), 0700u);
  EXPECT_EQ(mode(deep), 0700u);
  const std::string log = read(exports() / "log" / "morva.log");
  EXPECT_NE(log.find("\"msg\": \"job saved\""), std::string::npos);
  EXPECT_NE(log.find("\"count\": 1"), std::string::npos);
  // Neither the job's name nor a file's name may reach the log; the count is what identifies the
  // event.
  EXPECT_EQ(log.find("Secret"), std::string::npos);
  EXPECT_EQ(log.find("a.xlsx"), std::string::npos);
}

class UpdateJobTest : public SaveJobTest {
 protected:
  // A job "J" of two files with a Key and a state, its manifest given an
  // unknown member.
  void SetUp() override {
    SaveRequest req = request("J", {file("a", "A.xlsx"), file("b", "B.xlsx")});
    req.key = std::string("old key");
    req.state = Json{{"v", 1}};
    save_job(root(), req, logs);
    Json m = manifest("J");
    // Stands for a member this code does not know, which an update must carry over.
    m["extra"] = Json{{"kept", true}};
    write_json(job("J") / "Data" / ".pavilune.json", m);
  }
  // A re-export of file A read from the job's own originals folder.
  SaveRequest reexport_of_a() const {
    // The new copy and report hold "a2" bytes, so a test can tell them from the "a" bytes that
    // SetUp saved.
    SaveFile a = file("a2", "A.xlsx");
    // An original that already lies in the job's own folder is kept where it is; one from any
    // other place would be added under a free name.
    a.original = job("J") / "Originals" / "A.xlsx";
    // The name and the language must have no effect on an update: the job keeps its id and its
    // recorded folder names.
    SaveRequest req = request("ignored", {a}, "fr");
    req.replace = "J";
    return req;
  }
};

TEST_F(UpdateJobTest, ReSavingOneFileWithoutAKeyDropsTheOtherCopyReportAndKey) {
  const Json before = manifest("J");
  const JobInfo updated = save_job(root(), reexport_of_a(), logs);
  // B's copy and report and the old key are gone, but Originals/B.xlsx stays on disk even though
  // the manifest now lists A.xlsx alone. An update deletes what it can replace, not a user's
  // original.
  EXPECT_EQ(tree(job("J")), (Names{"AI outputs/", "A_morva.xlsx", "Data/", "Data/.pavilune.json",
                                   "Data/A_morva_report.html", "Data/zones.json", "Originals/",
                                   "Originals/A.xlsx", "Originals/B.xlsx"}));
  EXPECT_EQ(read(job("J") / "A_morva.xlsx"), "a2 copy");
  EXPECT_EQ(read(job("J") / "Originals" / "A.xlsx"), "a original");  // never overwritten
  const Json m = manifest("J");
  Names keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  // Known members keep their places and the unknown "extra" survives; "updated" and "used" are
  // appended because the first save wrote neither.
  EXPECT_EQ(keys, (Names{"version", "created", "originals", "shared", "key", "report", "reports",
                         "folders", "state", "extra", "updated", "used"}));
  EXPECT_EQ(m["created"], before["created"]);
  EXPECT_EQ(m["folders"], before["folders"]);
  EXPECT_EQ(m["extra"], before["extra"]);
  EXPECT_EQ(m["originals"], Json({"A.xlsx"}));
  EXPECT_EQ(m["key"], nullptr);
  EXPECT_EQ(m["updated"].get<std::string>().size(), 25u);
  EXPECT_EQ(updated.used, m["used"]);
  EXPECT_EQ(job_state(root(), "J"), (Json{{"v", 1}}));  // no state given: kept
}

TEST_F(UpdateJobTest, AnOriginalFromElsewhereIsAddedUnderAFreeNameAndAKeyReplacesTheOld) {
  SaveRequest req = reexport_of_a();
  SaveFile other = file("c", "a.XLSX");  // differs from A.xlsx only in case
  req.more.push_back(other);
  req.key = std::string("new key");
  req.state = Json{{"v", 2}};
  logging_setup::configure_logging(logs, logging_setup::Level::INFO, exports() / "log");
  save_job(root(), req, logs);
  const std::string log = read(exports() / "log" / "morva.log");
  EXPECT_NE(log.find("\"msg\": \"job updated\", \"count\": 2"), std::string::npos) << log;
  EXPECT_EQ(log.find("a.XLSX"), std::string::npos);
  EXPECT_EQ(manifest("J")["originals"], Json({"A.xlsx", "a (2).XLSX"}));
  EXPECT_EQ(read(job("J") / "Originals" / "a (2).XLSX"), "c original");
  // The key file is named after the job's id, "J", not after the request's name.
  EXPECT_EQ(read(job("J") / "Data" / "J.morvakey"), "new key");
  EXPECT_EQ(manifest("J")["key"], "J.morvakey");
  EXPECT_EQ(job_state(root(), "J"), (Json{{"v", 2}}));
  EXPECT_EQ(mode(job("J") / "Data" / "J.morvakey"), 0600u);
}

TEST_F(UpdateJobTest, AFailureHalfWayLeavesThePreviousJobIntact) {
  const auto files_before = tree(job("J"));
  // Contents are kept as well as names, since a copy overwritten and not put back would leave the
  // tree looking the same.
  std::map<std::string, std::string> bytes_before;
  for (const auto& f : files_before) {
    if (!f.ends_with("/")) bytes_before[f] = read(job("J") / f);
  }
  SaveRequest req = reexport_of_a();
  SaveFile broken = file("d", "D.xlsx");
  fs::remove(broken.morva);
  // The broken file stands between two good ones, so the failure comes with work both done and
  // still to do.
  req.more.push_back(broken);
  req.more.push_back(file("e", "E.xlsx"));
  EXPECT_MORVA_ERROR(save_job(root(), req, logs), ErrorCode::FILE_NOT_FOUND, "job");
  EXPECT_EQ(tree(job("J")), files_before);
  for (const auto& [f, b] : bytes_before) EXPECT_EQ(read(job("J") / f), b) << f;

  // A failure while the staged files are swapped in, after the first ones
  // took their places: a folder stands where the second copy goes.
  fs::create_directory(job("J") / "E_morva.xlsx");
  // Taken after the blocking folder was made, so the comparison also shows that the folder itself
  // is left in place.
  const auto with_folder = tree(job("J"));
  req = reexport_of_a();
  req.more.push_back(file("e", "E.xlsx"));
  EXPECT_MORVA_ERROR(save_job(root(), req, logs), ErrorCode::WRITE_FAILED, "workspace");
  EXPECT_EQ(tree(job("J")), with_folder);
  // These bytes include the manifest and A's copy, which must again read "a copy" and not "a2
  // copy".
  for (const auto& [f, b] : bytes_before) EXPECT_EQ(read(job("J") / f), b) << f;
}

TEST_F(UpdateJobTest, AStaleNameThatDiffersOnlyInCaseIsNotDeleted) {
  // On a mount that ignores case, "a_morva.xlsx" and the new "A_morva.xlsx"
  // are one file: the stale name must not remove the new copy.
  Json m = manifest("J");
  // An update finds stale copies by the names in "shared", so the odd spelling is planted there.
  // B_morva.xlsx matches no new name in any case and must still go.
  m["shared"] = Json({"a_morva.xlsx", "B_morva.xlsx"});
  write_json(job("J") / "Data" / ".pavilune.json", m);
  save_job(root(), reexport_of_a(), logs);
  EXPECT_TRUE(fs::exists(job("J") / "A_morva.xlsx"));
  EXPECT_FALSE(fs::exists(job("J") / "B_morva.xlsx"));
}

TEST_F(UpdateJobTest, AnUnknownJobIsNotFound) {
  SaveRequest req = reexport_of_a();
  // "J/Data" is a real folder that even holds a manifest, and ".." exists too, yet neither is the
  // name of a job directly under the root.
  for (const char* id : {"Nope", "..", "J/Data", ""}) {
    req.replace = id;
    if (*id == '\0') continue;  // an empty replace makes a new job
    EXPECT_MORVA_ERROR(save_job(root(), req, logs), ErrorCode::FILE_NOT_FOUND, "job");
  }
  EXPECT_MORVA_ERROR(job_state(root(), "Nope"), ErrorCode::FILE_NOT_FOUND, "job");
}

TEST_F(UpdateJobTest, AnOlderJobWithoutADataFolderKeepsItsFilesAtTheTop) {
  // The older layout: copies in "Da condividere", the rest at the top.
  const fs::path old = job("Old");
  write(old / "Da condividere" / "A_morva.xlsx", "old copy");
  write(old / "Originali" / "A.xlsx", "old original");
  write(old / "Old.morvakey", "k");
  // This manifest has no "folders" member, so the update has to work out the layout without it.
  write(old / ".pavilune.json",
        R"({"version": 1, "created": "2020-01-01T00:00:00+00:00", "originals": ["A.xlsx"],)"
        R"( "shared": ["A_morva.xlsx"], "key": "Old.morvakey"})");
  SaveRequest req = reexport_of_a();
  req.replace = "Old";
  req.key = std::string("k2");
  // An empty object still counts as a given state and is written, unlike no state at all.
  req.state = Json::object();
  save_job(root(), req, logs);
  EXPECT_EQ(read(old / "Da condividere" / "A_morva.xlsx"), "a2 copy");
  EXPECT_EQ(read(old / "Old.morvakey"), "k2");
  EXPECT_TRUE(fs::exists(old / "A_morva_report.html"));
  EXPECT_TRUE(fs::exists(old / "zones.json"));
  EXPECT_FALSE(fs::exists(old / "Data"));
  EXPECT_EQ(job_state(root(), "Old"), Json::object());
  // The export read its original from another job: it is added beside the
  // one already there, never over it.
  EXPECT_EQ(Json::parse(read(old / ".pavilune.json"))["originals"], Json({"A (2).xlsx"}));
  EXPECT_EQ(read(old / "Originali" / "A.xlsx"), "old original");
}

TEST_F(SaveJobTest, JobStateIsNoneForEveryUnusableFile) {
  save_job(root(), request("S", {file("a", "a.xlsx")}), logs);
  const fs::path zones = job("S") / "Data" / "zones.json";
  EXPECT_EQ(job_state(root(), "S"), std::nullopt);  // saved without zones
  // The save recorded no state, so the member is added by hand; without it the zones file written
  // below would not be consulted.
  Json m = manifest("S");
  m["state"] = "zones.json";
  write_json(job("S") / "Data" / ".pavilune.json", m);

  std::string exact = "{}";
  // Two braces and MAX_STATE - 2 spaces between them make exactly MAX_STATE bytes, the largest
  // size still accepted.
  exact.insert(1, MAX_STATE - 2, ' ');
  write(zones, exact);
  EXPECT_EQ(job_state(root(), "S"), Json::object());
  // In turn: valid JSON one byte too long, an array instead of an object, a text cut short, a byte
  // pair that is not UTF-8, and nesting 1000 deep.
  for (const std::string& bytes :
       {exact + " ", std::string("[1]"), std::string("{\"a\": "), std::string("{\"\xC3\x28\": 1}"),
        std::string(1000, '[') + std::string(1000, ']')}) {
    write(zones, bytes);
    EXPECT_EQ(job_state(root(), "S"), std::nullopt) << bytes.substr(0, 20);
  }
  // The file is good again, so each refusal below can come only from the manifest's "state" value:
  // a number, a path that climbs out, an absolute path.
  write(zones, "{}");
  for (const Json& state : {Json(1), Json("../zones.json"), Json("/etc/passwd")}) {
    m["state"] = state;
    write_json(job("S") / "Data" / ".pavilune.json", m);
    EXPECT_EQ(job_state(root(), "S"), std::nullopt) << state;
  }
}

TEST_F(SaveJobTest, TouchStampsUsedAndNeverFails) {
  save_job(root(), request("T", {file("a", "a.xlsx")}), logs);
  Json m = manifest("T");
  m["mine"] = 5;
  write_json(job("T") / "Data" / ".pavilune.json", m);
  touch_job(root(), "T");
  const Json touched = manifest("T");
  // Exactly one member more: the stamp is added and the rest, including the unknown "mine", stays.
  EXPECT_EQ(touched.size(), m.size() + 1);
  EXPECT_EQ(touched["mine"], 5);
  EXPECT_EQ(touched.back().get<std::string>().size(), 25u);  // "used", appended
  EXPECT_EQ(get_job(root(), "T").used, touched["used"]);

  // These calls pass by not throwing. The broken manifest after them must also keep its bytes, as
  // rewriting it would destroy what could still be recovered.
  touch_job(root(), "Nope");
  touch_job(root(), "../jobs");
  write(job("T") / "Data" / ".pavilune.json", "{broken");
  touch_job(root(), "T");
  EXPECT_EQ(read(job("T") / "Data" / ".pavilune.json"), "{broken");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::workspace
