// The export road in process with real workers: the three export routes'
// refusals, one-file and several-file jobs with their stored results, the
// last export's group and its Key, the claims, and what a failed,
// cancelled or interrupted export leaves behind.
#include "morva/api/jobs/export_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/export_routes.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/api/routes/job_routes.hpp"
#include "morva/core/errors.hpp"
#include "tests/api/app_request.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;
using core::pipeline::testing::sheets_fixture;
using json = nlohmann::ordered_json;
using morva::testing::NO_PART;

// The smallest body the export routes accept for one file: one column, no Key asked for, no
// renames or cleanups. It is used wherever a test cares about the export's course and not its
// options.
const std::string ZONES = R"({"columns": [{"sheet": "s1", "col": 1}]})";

std::vector<std::string> keys_of(const json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

// Gives the code and the reason of an error answer, with "" for an error that carries no reason,
// so a pair such as {"E_FILE_NOT_FOUND", ""} can be compared directly. The response must have an
// error body.
std::pair<std::string, std::string> error_of(const Response& response) {
  const json body = json::parse(response.body);
  const json& params = body["error"]["params"];
  return {body["error"]["code"], params.contains("reason") ? params["reason"] : ""};
}

// A folder that does not exist counts as empty, because an export that left nothing may have no
// "out" folder at all. Tests that need the folder itself to be gone check that separately.
bool empty_folder(const fs::path& folder) {
  return !fs::exists(folder) || fs::directory_iterator(folder) == fs::directory_iterator();
}

// Runs the app's routes in process, without a server. The file routes, the export routes and the
// export driver share one FileSessions, so a file uploaded through a request can be exported by
// the next one, and the tests can look at its session, its claim and its folder directly.
class ExportJobs : public ::testing::Test {
 protected:
  ExportJobs() {
    app_ = std::make_unique<App>(ApiConfig{.token = testing::TEST_TOKEN}, logs_);
    job_routes(*app_);
    file_routes(*app_, sessions_);
    export_routes(*app_, sessions_);
    // Kept so that tests can call the driver without a request: to start items the routes would
    // refuse, or to hook in between the worker's end and the storing of its results.
    driver_ = export_job_routes(*app_, sessions_);
  }

  Response call(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::app_request(*app_, std::move(method), std::move(target), std::move(body),
                                std::move(headers));
  }

  // Uploads an adapter fixture under a display name, adds it to the open
  // files and opens it.
  std::string receive(std::string_view fixture, std::string name) {
    // The checks in this helper are EXPECT and not ASSERT, since ASSERT needs a function that
    // returns void. A failed upload yields an empty fid, and the calls that follow fail visibly.
    const Response r =
        call("POST", "/api/files", morva::testing::read_file(sheets_fixture(fixture)),
             {{"X-File-Name", std::move(name)}, {"X-Morva-Add", "1"}});
    EXPECT_EQ(r.status, 201) << r.body;
    const std::string fid = json::parse(r.body).value("fid", "");
    const Response opened = call("POST", "/api/files/" + fid + "/open");
    EXPECT_EQ(opened.status, 200) << opened.body;
    return fid;
  }

  // Starts a job and answers its last snapshot.
  json job(const std::string& target, const std::string& body) {
    const Response started = call("POST", target, body);
    EXPECT_EQ(started.status, 202) << started.body;
    const std::string id = json::parse(started.body)["id"];
    // Waits on the job itself and reads the snapshot through the route afterwards, so the state
    // the callers see is the one a client would get. A job that outlasts the limit is recorded as
    // a failure here.
    EXPECT_TRUE(app_->jobs()->get(id)->wait(120.0));
    return json::parse(call("GET", "/api/jobs/" + id).body);
  }

  // Looks the session up, so the file must still be open. A test that closes a file has to take
  // this path beforehand.
  fs::path out_dir(const std::string& fid) { return sessions_->get(fid)->folder() / "out"; }

  // The log tree and the sessions are declared before the app and the driver that are built on
  // them, so they are destroyed after them.
  logging_setup::LogTree logs_;
  std::shared_ptr<FileSessions> sessions_ = std::make_shared<FileSessions>();
  std::unique_ptr<App> app_;
  std::shared_ptr<ExportDriver> driver_;
};

TEST_F(ExportJobs, RequestsAreRefusedBeforeAnyWork) {
  const std::string fid = receive("clienti.xlsx", "clienti.xlsx");
  const std::string one = "/api/files/" + fid + "/jobs";
  const std::string now = "/api/files/" + fid + "/anonymize";
  const std::string group = "/api/jobs/export";
  json renames = json::object();
  // The bound is inclusive, which makes 10,001 entries, s0 to s10000.
  for (int i = 0; i <= 10'000; ++i) renames["s" + std::to_string(i)] = "x";
  // All eleven entries name the same file, yet the expected reason is "no_targets" and not
  // "same_file": the number of files is checked before duplicates are looked for.
  json eleven = json::array();
  for (int i = 0; i < 11; ++i)
    eleven.push_back({{"fid", fid}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}});
  const json entry = {{"fid", fid}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}};
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string code;
    std::string reason;
  };
  // The reasons also pin the order and strictness of the checks. A column of true and a row of 2.0
  // are refused, so only JSON integers count. Nine MiB of spaces is no JSON either, but answers
  // "too_large", so the size is checked before parsing. The five MiB body is parsed and fails only
  // for its empty columns, which puts the limit between the two sizes.
  const std::vector<Case> cases = {
      {one, "", 422, "E_INVALID_PLAN", "not_json"},
      {now, "{\"columns\": [", 422, "E_INVALID_PLAN", "not_json"},
      {group, "", 422, "E_INVALID_PLAN", "not_json"},
      {one, "[]", 422, "E_INVALID_PLAN", "no_targets"},
      {one, "{}", 422, "E_INVALID_PLAN", "no_targets"},
      {now, R"({"columns": null})", 422, "E_INVALID_PLAN", "no_targets"},
      {one, R"({"columns": [{"sheet": "s1", "col": true}]})", 422, "E_INVALID_PLAN", "bad_column"},
      {now, R"({"columns": [{"sheet": "s1", "col": 0}]})", 422, "E_INVALID_PLAN", "bad_column"},
      {one, R"({"ranges": [{"sheet": "s1", "row1": 2.0, "col1": 1, "row2": 3, "col2": 1}]})", 422,
       "E_INVALID_PLAN", "bad_range"},
      {one, json{{"columns", {{{"sheet", "s1"}, {"col", 1}}}}, {"renames", renames}}.dump(), 422,
       "E_INVALID_PLAN", "bad_renames"},
      {one, R"({"columns": [{"sheet": "s1", "col": 1}], "cleanups": [1]})", 422, "E_INVALID_PLAN",
       "bad_cleanups"},
      {one, R"({"columns": [{"sheet": "s1", "col": 1}], "cleanups": ["nope"]})", 422,
       "E_INVALID_PLAN", "unknown_cleanup"},
      {group, "[]", 422, "E_INVALID_PLAN", "no_targets"},
      {group, R"({"files": []})", 422, "E_INVALID_PLAN", "no_targets"},
      {group, json{{"files", eleven}}.dump(), 422, "E_INVALID_PLAN", "no_targets"},
      {group, json{{"files", {{{"columns", {{{"sheet", "s1"}, {"col", 1}}}}}}}}.dump(), 422,
       "E_INVALID_PLAN", "bad_file"},
      {group, json{{"files", {entry, entry}}}.dump(), 422, "E_INVALID_PLAN", "same_file"},
      {"/api/files/0123456789abcdef/jobs", ZONES, 404, "E_FILE_NOT_FOUND", ""},
      {one, std::string(9u << 20, ' '), 422, "E_INVALID_PLAN", "too_large"},
      {now, std::string(9u << 20, ' '), 422, "E_INVALID_PLAN", "too_large"},
      {group, std::string(9u << 20, ' '), 422, "E_INVALID_PLAN", "too_large"},
      // A body as big as the largest job state the interface sends is read.
      {one, R"({"columns": [], "pad": ")" + std::string(5u << 20, 'x') + "\"}", 422,
       "E_INVALID_PLAN", "no_targets"},
  };
  for (const Case& c : cases) {
    // Only the start of the body goes into the trace; some bodies are megabytes long.
    SCOPED_TRACE(c.target + " " + c.body.substr(0, 80));
    const Response r = call("POST", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(error_of(r), std::make_pair(c.code, c.reason));
  }
  // Nothing was claimed, written or started.
  EXPECT_FALSE(sessions_->get(fid)->exporting);
  // The jobs are counted after all cases, so one that wrongly started a job shows up here even if
  // its answer looked right.
  EXPECT_EQ(app_->jobs()->size(), 0u);
  EXPECT_TRUE(empty_folder(out_dir(fid)));
}

TEST_F(ExportJobs, AOneFileJobStoresItsCopyReportAndKey) {
  const std::string fid = receive("clienti.xlsx", "Report Q3.xlsx");
  // The "fid" in the body names no file and is ignored: the file comes from the path.
  const json done = job(
      "/api/files/" + fid + "/jobs",
      R"({"columns": [{"sheet": "s1", "col": 1}], "key": true, "report_lang": "de", "fid": "x"})");
  ASSERT_EQ(done["state"], "done") << done.dump();
  // The one file's summary, without "fid".
  EXPECT_EQ(keys_of(done["result"]),
            (std::vector<std::string>{"ok", "failures", "warnings", "replaced", "values_seen",
                                      "zones", "cleaned", "findings", "report", "renamed"}));
  EXPECT_EQ(done["result"]["zones"][0]["id"], "z1");
  EXPECT_FALSE(sessions_->get(fid)->exporting);
  // Cancelling the finished job answers its snapshot, unchanged.
  const Response late = call("POST", "/api/jobs/" + done["id"].get<std::string>() + "/cancel");
  EXPECT_EQ(late.status, 200);
  // The whole snapshot is compared, so a late cancel may change neither the state nor the result.
  EXPECT_EQ(json::parse(late.body), done);

  const Response copy = call("GET", "/api/files/" + fid + "/output");
  ASSERT_EQ(copy.status, 200);
  // The copy's name is the display name with "_morva" before the extension, percent-encoded as
  // UTF-8: the space in "Report Q3.xlsx" becomes %20.
  EXPECT_EQ(copy.headers.get("Content-Disposition"),
            "attachment; filename*=UTF-8''Report%20Q3_morva.xlsx");
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/report").status, 200);
  // The copy and its report are their owner's only, whatever the umask.
  EXPECT_EQ(morva::testing::mode_of(out_dir(fid)), 0700u);
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(out_dir(fid))) {
    // Both names and modes are collected from the folder itself, so a further file left there by
    // the export would have to be owner-only too.
    stored.push_back(entry.path().filename().string());
    EXPECT_EQ(morva::testing::mode_of(entry.path()), 0600u) << stored.back();
  }
  EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const std::string& name) {
    return name.ends_with("_report.html");
  })) << ::testing::PrintToString(stored);

  const Response first = call("GET", "/api/files/" + fid + "/key");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.content_type, "application/octet-stream");
  // Unlike the copy's, the Key's name drops the extension of the file and adds no "_morva".
  EXPECT_EQ(first.headers.get("Content-Disposition"),
            "attachment; filename*=UTF-8''Report%20Q3.morvakey");
  // The Key can be fetched more than once. The bytes differ because it is sealed at each download
  // and not stored sealed, so tests cannot compare two downloads for equality.
  const Response second = call("GET", "/api/files/" + fid + "/key");
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(first.body, second.body);  // a fresh seal each time
}

TEST_F(ExportJobs, SeveralFilesShareOneGroupUntilTheNextExport) {
  const std::string a = receive("clienti.xlsx", "primo.xlsx");
  const std::string b = receive("clienti.csv", "secondo.csv");
  const json body = {{"files",
                      {{{"fid", a}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}},
                       {{"fid", b}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}}}},
                     {"key", true}};
  const json done = job("/api/jobs/export", body.dump());
  ASSERT_EQ(done["state"], "done") << done.dump();
  const json& result = done["result"];
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "replaced", "values_seen", "files"}));
  EXPECT_EQ(result["ok"], true);
  ASSERT_EQ(result["files"].size(), 2u);
  // In a several-file result each file's summary starts with its "fid"; the one-file result is the
  // bare summary. That is how a client matches summaries to files.
  EXPECT_EQ(keys_of(result["files"][1]).front(), "fid");
  EXPECT_EQ(result["files"][1]["fid"], b);
  EXPECT_EQ(result["files"][1]["zones"][0]["id"], "f2_z1");
  // The totals at the top are sums over the files, here of both.
  EXPECT_EQ(result["replaced"], result["files"][0]["replaced"].get<std::int64_t>() +
                                    result["files"][1]["replaced"].get<std::int64_t>());

  // The one Key of the export, named after its first file, by either file.
  const Response key = call("GET", "/api/files/" + b + "/key");
  ASSERT_EQ(key.status, 200) << key.body;
  EXPECT_EQ(key.headers.get("Content-Disposition"), "attachment; filename*=UTF-8''primo.morvakey");

  // A later export of the second file alone, without a Key: the group is
  // its own, the first file keeps its copy.
  const Response now = call("POST", "/api/files/" + b + "/anonymize",
                            R"({"columns": [{"sheet": "s1", "col": 1}], "key": true})");
  ASSERT_EQ(now.status, 200) << now.body;
  EXPECT_FALSE(json::parse(now.body).contains("fid"));
  // The two refusals differ on purpose: "no_output" means the file is not part of the last export,
  // "no_key" that it is but the export has no Key.
  EXPECT_EQ(error_of(call("GET", "/api/files/" + a + "/key")),
            std::make_pair(std::string("E_FILE_NOT_FOUND"), std::string("no_output")));
  EXPECT_EQ(error_of(call("GET", "/api/files/" + b + "/key")),
            std::make_pair(std::string("E_FILE_NOT_FOUND"), std::string("no_key")));
  // Leaving the group costs the first file only its Key; its own copy can still be downloaded.
  EXPECT_EQ(call("GET", "/api/files/" + a + "/output").status, 200);
}

TEST_F(ExportJobs, TheKeyNeedsTheWholeLastExportOnDisk) {
  const std::string a = receive("clienti.xlsx", "a.xlsx");
  const std::string b = receive("clienti.csv", "b.csv");
  const std::pair<std::string, std::string> no_output = {"E_FILE_NOT_FOUND", "no_output"};
  // Before any export there is no group, and the answer is the same as for a file outside the last
  // one.
  EXPECT_EQ(error_of(call("GET", "/api/files/" + a + "/key")), no_output);  // no export yet
  const json both = {{"files",
                      {{{"fid", a}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}},
                       {{"fid", b}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}}}},
                     {"key", true}};
  ASSERT_EQ(job("/api/jobs/export", both.dump())["state"], "done");
  ASSERT_EQ(call("GET", "/api/files/" + a + "/key").status, 200);
  // Removes the second file's copy and report behind the engine's back; its session still believes
  // in the export, so the refusal below must come from looking at the disk.
  for (const auto& entry : fs::directory_iterator(out_dir(b))) fs::remove(entry.path());
  // The first file's own copy is untouched, yet its Key is refused as well: one missing copy takes
  // the Key from the whole group.
  EXPECT_EQ(error_of(call("GET", "/api/files/" + a + "/key")), no_output);
  EXPECT_EQ(error_of(call("GET", "/api/files/" + b + "/key")), no_output);
}

TEST_F(ExportJobs, AFileExportsOnceAtATime) {
  const std::string a = receive("clienti.xlsx", "a.xlsx");
  const std::string b = receive("clienti.csv", "b.csv");
  // Stands in for an export that is already running, without the timing of a real one. The claim
  // is held until release() below.
  sessions_->get(b)->claim();
  const json both = {{"files",
                      {{{"fid", a}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}},
                       {{"fid", b}, {"columns", {{{"sheet", "s1"}, {"col", 1}}}}}}}};
  // The group request lists the free file first and the busy one second, so a claim taken on the
  // first has to be given back when the second is refused.
  for (const auto& [target, body] :
       std::vector<std::pair<std::string, std::string>>{{"/api/files/" + b + "/jobs", ZONES},
                                                        {"/api/files/" + b + "/anonymize", ZONES},
                                                        {"/api/jobs/export", both.dump()}}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(error_of(call("POST", target, body)),
              std::make_pair(std::string("E_INVALID_PLAN"), std::string("busy")));
    // The file before the busy one is not left marked.
    EXPECT_FALSE(sessions_->get(a)->exporting);
  }
  // With the claim gone the very request that was refused runs to its end, which shows that the
  // claim alone stood in its way.
  sessions_->get(b)->release();
  EXPECT_EQ(job("/api/jobs/export", both.dump())["state"], "done");
}

TEST_F(ExportJobs, AFailedExportLeavesNoOutputNoResultAndNoGroup) {
  const std::string fid = receive("clienti.xlsx", "a.xlsx");
  const std::string one = "/api/files/" + fid + "/jobs";
  // A successful export first, with a Key, so that the checks below can tell whether the failed
  // one also takes away what was there before.
  ASSERT_EQ(job(one, R"({"columns": [{"sheet": "s1", "col": 1}], "key": true})")["state"], "done");
  ASSERT_FALSE(empty_folder(out_dir(fid)));

  // A cleanup the pipeline does not know fails the export in the worker (the
  // request reader refuses one at once, so the item is made here).
  ExportItem item = driver_->check_item(json::parse(ZONES), fid);
  item.cleanups = std::vector<std::string>{"nope"};
  const std::string id = driver_->start({item}, "en", false, true)["id"];
  ASSERT_TRUE(app_->jobs()->get(id)->wait(120.0));
  const json failed = json::parse(call("GET", "/api/jobs/" + id).body);
  EXPECT_EQ(failed["state"], "failed") << failed.dump();
  EXPECT_TRUE(failed["result"].is_null());
  EXPECT_FALSE(sessions_->get(fid)->exporting);
  // Empty means that the earlier copy and report are gone too: a failed export does not fall back
  // to the previous one.
  EXPECT_TRUE(empty_folder(out_dir(fid)));
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/output").status, 404);
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/report").status, 404);
  EXPECT_EQ(error_of(call("GET", "/api/files/" + fid + "/key")).second, "no_output");
  // The file is free and exports again.
  EXPECT_EQ(job(one, ZONES)["state"], "done");
}

TEST_F(ExportJobs, AFileClosedWhileTheWorkerRanEndsTheExportCancelled) {
  for (const std::size_t closed : {0u, 1u}) {
    SCOPED_TRACE(closed);
    const std::vector<std::string> fids = {receive("clienti.xlsx", "a.xlsx"),
                                           receive("clienti.csv", "b.csv")};
    // Taken now, because out_dir looks up the session and one of the two will be closed by the
    // time the folders are checked.
    std::vector<fs::path> outs = {out_dir(fids[0]), out_dir(fids[1])};
    std::vector<ExportItem> items;
    for (const std::string& fid : fids)
      items.push_back(driver_->check_item(json::parse(ZONES), fid));
    // The hook closes the file once the worker is done and before its results are stored, a moment
    // no request could hit reliably. It refers to this round's variables, so it is removed again
    // before the round ends.
    driver_->set_after_worker([&] { sessions_->remove(fids[closed]); });
    RemoteToken token;
    // Calls the driver directly on this thread, with no job and no route, so the error arrives as
    // an exception.
    EXPECT_MORVA_ERROR(driver_->run(items, "en", core::null_sink, token, true),
                       ErrorCode::CANCELLED, "", NO_PART);
    driver_->set_after_worker(nullptr);
    // A partly stored export forms no group, so no Key can be had even for the file that kept its
    // copy.
    sessions_->with_group([](const ExportGroup* g) { EXPECT_EQ(g, nullptr); });
    // Files before the closed one keep what they got; the copies of the
    // closed one and of the files after it are gone.
    for (std::size_t i = 0; i < fids.size(); ++i) {
      // Closing a file removes its whole folder, hence the stricter check than empty_folder.
      if (i == closed) {
        EXPECT_FALSE(fs::exists(outs[i]));
        continue;
      }
      // With the second file closed, the first (0 < 1) keeps its copy and answers 200. With the
      // first closed, the second (1 < 0 is false) has an empty folder and answers 404.
      const bool kept = i < closed;
      EXPECT_EQ(!empty_folder(outs[i]), kept) << i;
      EXPECT_EQ(call("GET", "/api/files/" + fids[i] + "/output").status, kept ? 200 : 404) << i;
    }
    // The next round uploads the same two files again and should not meet the sessions of this
    // one.
    sessions_->clear();
  }
}

TEST_F(ExportJobs, TheEnginesEndReachesTheSynchronousExport) {
  const std::string fid = receive("clienti.xlsx", "a.xlsx");
  const std::string now = "/api/files/" + fid + "/anonymize";
  // The request runs on its own thread as a server's would; the engine's
  // end is asked for until it has answered, so the cancel lands while the
  // export runs, whichever step it has reached.
  std::atomic<bool> answered = false;
  Response cancelled;
  std::thread request([&] {
    cancelled = call("POST", now, ZONES);
    answered = true;
  });
  // One cancel_all could come before the request has registered its export and would then be lost,
  // so it is repeated until the answer is there.
  while (!answered) {
    app_->jobs()->cancel_all();
    std::this_thread::yield();
  }
  // The response is written by the other thread and may be read only after this join.
  request.join();
  EXPECT_EQ(json::parse(cancelled.body)["error"]["code"], "E_CANCELLED") << cancelled.body;
  EXPECT_FALSE(sessions_->get(fid)->exporting);
  EXPECT_TRUE(empty_folder(out_dir(fid)));
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/output").status, 404);
  // The cancel belonged to that request alone: the next export runs.
  EXPECT_EQ(call("POST", now, ZONES).status, 200);
}

TEST_F(ExportJobs, ACancelledJobLeavesNoOutputAndFreesTheFile) {
  const std::string fid = receive("clienti.xlsx", "a.xlsx");
  const std::string one = "/api/files/" + fid + "/jobs";
  // Gives the file a finished export, so that the empty folder checked further down also proves
  // that the old copy is gone.
  ASSERT_EQ(job(one, ZONES)["state"], "done");
  const Response started = call("POST", one, ZONES);
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string id = json::parse(started.body)["id"];
  // Answered at once, before the worker has looked at its flag.
  const Response at_cancel = call("POST", "/api/jobs/" + id + "/cancel");
  EXPECT_EQ(at_cancel.status, 200);
  // Only the id is checked here and not the state, because the job may still be on its way to its
  // end; the final state is read after the wait.
  EXPECT_EQ(json::parse(at_cancel.body)["id"], id);
  ASSERT_TRUE(app_->jobs()->get(id)->wait(120.0));
  const json ended = json::parse(call("GET", "/api/jobs/" + id).body);
  EXPECT_EQ(ended["state"], "cancelled") << ended.dump();
  EXPECT_EQ(ended["error"]["code"], "E_CANCELLED");
  // The earlier export's copy went when this one started; this one left none.
  EXPECT_TRUE(empty_folder(out_dir(fid)));
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/output").status, 404);
  EXPECT_EQ(call("GET", "/api/files/" + fid + "/report").status, 404);
  EXPECT_FALSE(sessions_->get(fid)->exporting);
  // The file can be exported again at once: the cancelled job has given up its claim and left
  // nothing in the way.
  EXPECT_EQ(job(one, ZONES)["state"], "done");
}

TEST_F(ExportJobs, DownloadNamesFollowTheDisplayName) {
  struct Case {
    const char* fixture;
    const char* name;
    const char* disposition;
  };
  // The "à" of "Città" is the two UTF-8 bytes C3 A0, so it is encoded as %C3%A0. The extension is
  // that of the copy and not always of the upload: an .xls file comes back as .xlsx, while .csv
  // and .xlsm keep theirs.
  const std::vector<Case> cases = {
      {"clienti.csv", "Città.csv", "attachment; filename*=UTF-8''Citt%C3%A0_morva.csv"},
      {"clienti.xls", "Budget 2024.xls", "attachment; filename*=UTF-8''Budget%202024_morva.xlsx"},
      {"clienti.xlsm", "macro.xlsm", "attachment; filename*=UTF-8''macro_morva.xlsm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fid = receive(c.fixture, c.name);
    // The synchronous route answers when the copy is stored, so the download can follow without
    // waiting for a job.
    const Response done = call("POST", "/api/files/" + fid + "/anonymize", ZONES);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(call("GET", "/api/files/" + fid + "/output").headers.get("Content-Disposition"),
              c.disposition);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
