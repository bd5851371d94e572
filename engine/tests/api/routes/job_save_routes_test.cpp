// Saving an export into a job folder, reopening it, and taking its secret
// back, through the application's whole pipeline in process. The export is
// a real one of the open files, run here and filed into the session as the
// export routes file it (its result per file, the group with its key
// material), so the saved Key really opens with the saved originals.
#include "morva/api/routes/job_save_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/storage/workspace/layout.hpp"
#include "morva/storage/workspace/places.hpp"
#include "tests/api/app_request.hpp"
#include "tests/support/files.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// These tests save, reopen and re-key jobs through an App whose file routes and save routes share
// one FileSessions. The usual order is receive() to upload and open a file, export_files() to run
// the export and file its results straight into that session, then a save request, which finds
// them there. Reopening gives back paths, which open_path() loads as a user's next session would.
// Refusals are compared as one line made by error_of, the code followed by each parameter: code
// E_INVALID_PLAN with reason bad_name becomes "E_INVALID_PLAN reason=bad_name", so an unexpected
// extra parameter fails the comparison too.
std::string error_of(const Response& response) {
  const json body = json::parse(response.body);
  std::string text = body["error"]["code"];
  for (const auto& [key, value] : body["error"]["params"].items()) {
    text += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return text;
}

// Copies the bytes out, so the result can be compared later, after the session has moved on to
// another secret.
std::vector<std::uint8_t> bytes_of(const base::SecureBuffer& buffer) {
  return {buffer.span().begin(), buffer.span().end()};
}

class JobSaveRoutes : public ::testing::Test {
 protected:
  // Without a root the routes get an empty function, not one that returns an empty path;
  // JobSaveWithoutRoot relies on that difference. The members' initialisers have run before this
  // body, so sessions_ and root_ are ready to use.
  explicit JobSaveRoutes(bool with_root = true) {
    app_ = std::make_unique<App>(ApiConfig{.token = testing::TEST_TOKEN}, logs_);
    file_routes(*app_, sessions_);
    std::function<fs::path()> root;
    // Reads root_ through this at each call, which holds because app_ is declared last and so is
    // destroyed before root_.
    if (with_root) root = [this] { return root_; };
    job_save_routes(*app_, sessions_, root);
  }

  Response call(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::app_request(*app_, std::move(method), std::move(target), std::move(body),
                                std::move(headers));
  }
  json ok(const Response& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  // Opens a fixture of the file API's tests under a display name, joining
  // the files already open.
  std::string receive(std::string_view fixture, const std::string& name) {
    const Response r = call("POST", "/api/files",
                            morva::testing::read_file(morva::testing::fixture("api", fixture)),
                            {{"X-File-Name", name}, {"X-Morva-Add", "1"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return open(json::parse(r.body).value("fid", ""));
  }
  // Without add the header is left out, and the file opens alone in place of the open ones, with a
  // new session secret; with it the file joins them. The file is only registered here: open() must
  // follow before it counts as open.
  std::string open_path(const fs::path& path, bool add) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (add) headers.emplace_back("X-Morva-Add", "1");
    const Response r =
        call("POST", "/api/files/by-path", json{{"path", path.string()}}.dump(), headers);
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body).value("fid", "");
  }
  std::string open(const std::string& fid) {
    const Response opened = call("POST", "/api/files/" + fid + "/open");
    EXPECT_EQ(opened.status, 200) << opened.body;
    return fid;
  }

  // A real export of these open files with the session's secret, filed as
  // the export routes file one: a result per file, then the group.
  void export_files(const std::vector<std::string>& fids, bool want_key) {
    // The index i ties everything together: targets, members, files and results all keep the order
    // of fids, which is also the order of the originals in the saved job. At least one fid is
    // needed, as the first result is used at the end.
    const auto& adapter = sheets_adapter();
    std::vector<std::vector<core::Target>> targets;
    std::vector<core::report::Member> members;
    std::vector<SessionFilePtr> files;
    for (std::size_t i = 0; i < fids.size(); ++i) {
      SessionFilePtr file = sessions_->get(fids[i]);
      std::vector<core::Target> found;
      for (const auto& s : adapter.suggest(*file->sf)) found.push_back(s.target);
      targets.push_back(core::report::prefixed(found, i));
      fs::create_directories(file->folder() / "out");
      members.emplace_back(*file->sf, targets.back(),
                           file->folder() / "out" / ("copy" + adapter.output_suffix(*file->sf)));
      // Moved last, because the lines above still read through file. The vector then holds the
      // session files until their results are stored.
      files.push_back(std::move(file));
    }
    auto material = std::make_unique<core::restore::KeyMaterial>();
    // Taken after the files are open, since opening a file alone replaces the session's secret;
    // the saved Key must belong to the secret the export used.
    const base::SecureBuffer secret = sessions_->secret();
    core::replace::KeyedSecret session(bytes_of(secret));
    core::pipeline::JobOptions options;
    // A null key makes the export leave no key material, and the job saved from it has a null
    // "key".
    options.key = want_key ? material.get() : nullptr;
    auto group = std::make_unique<ExportGroup>();
    const auto results = core::pipeline::anonymize_set(adapter, members, session, options);
    for (std::size_t i = 0; i < results.size(); ++i) {
      auto result = std::make_shared<ExportResult>();
      result->out = results[i].out;
      result->report = results[i].report_path;
      result->targets = targets[i];
      result->cleanups = results[i].cleaned;
      // An ASSERT can only leave a void function, which is why this helper returns nothing; on a
      // failure it stops before the group is filed.
      ASSERT_TRUE(files[i]->store_result(result));
      group->fids.push_back(fids[i]);
      group->targets.push_back(targets[i]);
      group->cleanups.push_back(results[i].cleaned);
    }
    // Comes after the loop has copied what the session needs; results is not read again.
    results.front().originals->wipe();
    if (want_key) group->key = std::move(material);
    // The group is filed last, when each of its files already has its own result.
    sessions_->set_group(std::move(group));
  }

  // The order of these members matters: root_ is made from scratch_, and app_, which uses the
  // others, goes first at destruction. Nothing here creates the root_ folder itself.
  morva::testing::ScratchDir scratch_;
  fs::path root_ = scratch_.path("Pavilune");
  logging_setup::LogTree logs_;
  std::shared_ptr<FileSessions> sessions_ = std::make_shared<FileSessions>();
  std::unique_ptr<App> app_;
};

// The spaces after colons and commas count, so {"k": "x"} is 10. Characters outside printable
// ASCII count as six each, DEL included, and an emoji as twelve for its surrogate pair; \n and \"
// count as two. Numbers count in Python's spelling: 1e16 is written 1e+16, which makes that list
// 25 and not 24.
TEST(EscapedJsonLength, CountsAsCompactEscapedJsonWithSpacedSeparators) {
  struct Case {
    const char* json_text;
    std::size_t length;  // the length of Python's json.dumps of the value
  };
  const std::vector<Case> cases = {
      {"{}", 2},
      {"[]", 2},
      {R"({"k": "x"})", 10},
      {R"({"a": [1, 2.5, null, true, "\u00e9\ud83d\ude00\n\u0001\"\u007f"], "": {}, "b": []})", 82},
      {"[1e16, 1e-05, 0.1, -0.0]", 25},
      {R"(["\\", "\t\r\b\f", "a b~"])", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_text);
    EXPECT_EQ(escaped_json_length(json::parse(c.json_text)), c.length);
  }
}

// The order shows in the cases that break two rules at once: a bad name wins over a relative
// folder, a relative folder over a state that is an array, and that state over a bad replace. The
// missing export is reported last.
TEST_F(JobSaveRoutes, ASaveRequestIsCheckedInOrderBeforeAnythingIsSaved) {
  const std::string fid = receive("book.xlsx", "Report Q3.xlsx");
  const fs::path file = scratch_.write("plain.txt", "x");
  // One character past the limit, used for both the name and the replaced job's id.
  const std::string long_text(MAX_JOB_NAME + 1, 'n');
  struct Case {
    std::string label;
    std::string body;
    std::string error;
  };
  // The strings with a NUL are built with an explicit length, because a plain literal would end at
  // the NUL and the case would test an ordinary name or folder.
  const std::vector<Case> cases = {
      {"not json", "{", "E_INVALID_PLAN reason=not_json"},
      {"not text", "\"\xFF\"", "E_INVALID_PLAN reason=not_json"},
      {"name too long", json{{"name", long_text}}.dump(), "E_INVALID_PLAN reason=bad_name"},
      {"name a number", R"({"name": 5, "folder": "relative"})", "E_INVALID_PLAN reason=bad_name"},
      {"folder relative", R"({"folder": "jobs/out", "state": []})",
       "E_INVALID_PLAN reason=bad_folder"},
      {"folder not text", R"({"folder": 3})", "E_INVALID_PLAN reason=bad_folder"},
      {"folder with a nul",
       json{{"folder", scratch_.path().string() + std::string(1, '\0') + "x"}}.dump(),
       "E_INVALID_PLAN reason=bad_folder"},
      {"folder with a tab", json{{"folder", scratch_.path().string() + "\t"}}.dump(),
       "E_INVALID_PLAN reason=bad_folder"},
      {"name with a nul", json{{"name", std::string("a\0b", 3)}}.dump(),
       "E_INVALID_PLAN reason=bad_name"},
      {"state nested too deep",
       R"({"state": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "E_INVALID_PLAN reason=too_deep"},
      {"folder a file", json{{"folder", file.string()}}.dump(), "E_FILE_NOT_FOUND reason=folder"},
      {"folder missing", json{{"folder", scratch_.path("none").string()}}.dump(),
       "E_FILE_NOT_FOUND reason=folder"},
      {"state an array", R"({"state": [], "replace": 4})", "E_INVALID_PLAN reason=bad_state"},
      {"state a text", R"({"state": "zones"})", "E_INVALID_PLAN reason=bad_state"},
      {"replace a number", R"({"replace": 4})", "E_INVALID_PLAN reason=bad_job"},
      {"replace too long", json{{"replace", long_text}}.dump(), "E_INVALID_PLAN reason=bad_job"},
      // Every check passed: no export has been made yet.
      {"no export", R"({"name": null, "folder": "", "state": null, "replace": null})",
       "E_FILE_NOT_FOUND reason=no_output"},
      {"unknown file", "{}", "E_FILE_NOT_FOUND reason=no_output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The last case alone asks for an id that was never opened, and it gets the same answer as an
    // open file without an export.
    const std::string target = c.label == "unknown file" ? "0123456789abcdef" : fid;
    EXPECT_EQ(error_of(call("POST", "/api/files/" + target + "/save", c.body)), c.error);
  }
  // None of the refused requests may have created the root folder.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(JobSaveRoutes, AnExportIsFiledWithItsKeyAndReopened) {
  const std::string first = receive("book.xlsx", "Report Q3.xlsx");
  const std::string second = receive("book.csv", "Clienti.csv");
  export_files({first, second}, true);
  const json state = {{"zones", {{"z1", "Persone"}}}};

  // Saved through the second file, yet the job holds the whole group and takes its name from the
  // first: an empty name counts as none given.
  const json saved = ok(call("POST", "/api/files/" + second + "/save",
                             json{{"name", ""}, {"lang", "de"}, {"state", state}}.dump()));
  const fs::path folder = root_ / "Report Q3";
  EXPECT_EQ(saved["path"], folder.string());
  EXPECT_EQ(saved["folder"], storage::workspace::display(folder));
  const json& job = saved["job"];
  EXPECT_EQ(job["id"], "Report Q3");
  EXPECT_EQ(job["originals"], json({"Report Q3.xlsx", "Clienti.csv"}));
  // The outputs were written as "copy" plus a suffix, so these names come from the originals'
  // display names and not from the files on disk.
  EXPECT_EQ(job["shared"], json({"Report Q3_morva.xlsx", "Clienti_morva.csv"}));
  EXPECT_TRUE(job["key"].is_string());
  EXPECT_TRUE(fs::is_directory(folder / "Originale"));  // German folder names

  // Saving changes nothing in the session: a second save makes a second job.
  const json again = ok(call("POST", "/api/files/" + first + "/save", R"({"lang": "DE"})"));
  // The name is taken, so a number is added. The language is matched as written: "DE" is not "de",
  // and the folder gets the English name.
  EXPECT_EQ(again["job"]["id"], "Report Q3 (2)");
  EXPECT_TRUE(fs::is_directory(root_ / "Report Q3 (2)" / "Originals"));

  const json reopened = ok(call("GET", "/api/workspace/jobs/Report%20Q3/reopen"));
  EXPECT_EQ(reopened["job"], job);
  ASSERT_EQ(reopened["paths"].size(), 2u);
  // The paths follow the order of the originals, so the first one is the workbook; its bytes must
  // equal those of the file the session still holds.
  EXPECT_EQ(morva::testing::read_file(reopened["paths"][0].get<std::string>()),
            morva::testing::read_file(sessions_->get(first)->path()));
  EXPECT_EQ(reopened["key"], true);
  EXPECT_EQ(reopened["state"], state);
  // The second job was saved without a state, which reads back as null and not as an empty object.
  EXPECT_EQ(ok(call("GET", "/api/workspace/jobs/Report%20Q3%20(2)/reopen"))["state"], nullptr);

  // The export's secret comes back once every original of the job is open.
  const std::vector<std::uint8_t> exported = bytes_of(sessions_->secret());
  // Opening without the add header starts over with a new secret, so there is something for the
  // secret route to bring back.
  const std::string alone = open_path(reopened["paths"][0].get<std::string>(), false);
  EXPECT_NE(bytes_of(sessions_->secret()), exported);  // opened alone: a new secret
  open(alone);
  // One of the two originals is open. That is an ordinary answer with status 200 and ok false, not
  // an error.
  EXPECT_EQ(ok(call("POST", "/api/workspace/jobs/Report%20Q3/secret")), json({{"ok", false}}));
  const std::string other = open_path(reopened["paths"][1].get<std::string>(), true);
  // Registered but not yet opened: it does not count.
  EXPECT_EQ(ok(call("POST", "/api/workspace/jobs/Report%20Q3/secret")), json({{"ok", false}}));
  open(other);
  EXPECT_EQ(ok(call("POST", "/api/workspace/jobs/Report%20Q3/secret")), json({{"ok", true}}));
  // Both levels are checked: the session's secret, and the one held by a file that was opened
  // before the secret came back.
  EXPECT_EQ(bytes_of(sessions_->secret()), exported);
  EXPECT_EQ(bytes_of(sessions_->get(alone)->secret()), exported);
}

TEST_F(JobSaveRoutes, ReplaceUpdatesTheReopenedJobUnlessAFolderIsGiven) {
  const std::string fid = receive("book.xlsx", "book.xlsx");
  export_files({fid}, false);
  const json made = ok(call("POST", "/api/files/" + fid + "/save", R"({"name": "March"})"));
  EXPECT_EQ(made["job"]["key"], nullptr);  // no key material, no Key
  // The job's original is open, but a job without a Key has no secret to give back.
  EXPECT_EQ(ok(call("POST", "/api/workspace/jobs/March/secret")), json({{"ok", false}}));

  // With replace the job keeps its own id, and the name "Other" is ignored.
  const json updated =
      ok(call("POST", "/api/files/" + fid + "/save", R"({"name": "Other", "replace": "March"})"));
  EXPECT_EQ(updated["job"]["id"], "March");
  EXPECT_FALSE(fs::exists(root_ / "Other"));

  const fs::path elsewhere = scratch_.path("elsewhere");
  fs::create_directories(elsewhere);
  // A given folder wins over replace: a new job is made there, named after the file since no name
  // was sent, and March is not the one answered.
  const json moved = ok(call("POST", "/api/files/" + fid + "/save",
                             json{{"replace", "March"}, {"folder", elsewhere.string()}}.dump()));
  EXPECT_EQ(moved["path"], (elsewhere / "book").string());

  EXPECT_EQ(error_of(call("POST", "/api/files/" + fid + "/save", R"({"replace": "Nope"})")),
            "E_FILE_NOT_FOUND reason=job");
  // An output gone from disk is a source file that vanished.
  fs::remove(sessions_->get(fid)->result->out);
  // The session still has the export on record, so the refusal is not no_output; the loss shows
  // when the output file is needed for copying.
  EXPECT_EQ(error_of(call("POST", "/api/files/" + fid + "/save", "{}")),
            "E_FILE_NOT_FOUND reason=job");
}

TEST_F(JobSaveRoutes, TheZoneStateIsMeasuredAsEscapedJson) {
  const std::string fid = receive("book.xlsx", "book.xlsx");
  export_files({fid}, false);
  // {"s": "<n times U+00E9><m times a>"}: 9 + 6n + m characters escaped, far
  // fewer bytes as stored.
  const auto body = [](std::size_t m) {
    std::string text;
    for (std::size_t i = 0; i < 699'049; ++i) text += "\xC3\xA9";
    text += std::string(m, 'a');
    return json{{"state", {{"s", text}}}};
  };
  // 9 + 6 × 699,049 + 1 = 4,194,304, exactly the limit. body(1) must therefore still be accepted,
  // and body(2), one character longer, refused.
  ASSERT_EQ(escaped_json_length(body(1)["state"]), storage::workspace::MAX_STATE);
  const json saved = ok(call("POST", "/api/files/" + fid + "/save", body(1).dump()));
  const std::string id = saved["job"]["id"];
  // The state comes back with its characters as they were sent; the escaped form serves for
  // measuring.
  EXPECT_EQ(ok(call("GET", "/api/workspace/jobs/" + id + "/reopen"))["state"], body(1)["state"]);
  EXPECT_EQ(error_of(call("POST", "/api/files/" + fid + "/save", body(2).dump())),
            "E_INVALID_PLAN reason=bad_state");
}

TEST_F(JobSaveRoutes, OnlyAJobFolderOfTheRootIsReopened) {
  const std::string fid = receive("book.xlsx", "book.xlsx");
  export_files({fid}, true);
  ok(call("POST", "/api/files/" + fid + "/save", R"({"name": "Good"})"));
  // A folder in the root without a manifest, which does not make it a job.
  fs::create_directories(root_ / "Bare");
  // A manifest whose original's name climbs out of the job folder.
  const fs::path hostile = root_ / "Hostile";
  fs::create_directories(hostile / "Originals");
  scratch_.write("secret.xlsx", "outside");
  // The stream is a temporary, so the manifest is flushed and closed at the end of this statement,
  // before the requests read it.
  std::ofstream(hostile / ".pavilune.json")
      << json{{"version", 1},
              {"created", "2026-01-01T10:00:00+00:00"},
              {"originals", {"../../secret.xlsx"}},
              {"key", "../../secret.xlsx"},
              {"folders", {{"originals", "Originals"}, {"data", ".."}}}}
             .dump();
  // %5C decodes to a backslash, a path separator on Windows, so that id would name a folder inside
  // Good. The five ids get one and the same answer from both routes, which doesn't tell a missing
  // folder from a refused one.
  for (const std::string job : {"Nope", "..", "Good%5CGood", "Bare", "Hostile"}) {
    SCOPED_TRACE(job);
    EXPECT_EQ(error_of(call("GET", "/api/workspace/jobs/" + job + "/reopen")),
              "E_FILE_NOT_FOUND reason=job");
    EXPECT_EQ(error_of(call("POST", "/api/workspace/jobs/" + job + "/secret")),
              "E_FILE_NOT_FOUND reason=job");
  }
  // The proper job in the same root still reopens, so the refusals above come from the folders and
  // not from the route.
  EXPECT_EQ(ok(call("GET", "/api/workspace/jobs/Good/reopen"))["key"], true);
}

// The same fixture with an empty root function, as when no workspace is set up.
class JobSaveWithoutRoot : public JobSaveRoutes {
 protected:
  JobSaveWithoutRoot() : JobSaveRoutes(false) {}
};

TEST_F(JobSaveWithoutRoot, OnlyAGivenFolderSaves) {
  const std::string fid = receive("book.xlsx", "book.xlsx");
  export_files({fid}, false);
  // The same reason comes with two codes: a save that has nowhere to write is a failed write,
  // while reopening and the secret route report something not found.
  EXPECT_EQ(error_of(call("POST", "/api/files/" + fid + "/save", "{}")),
            "E_WRITE_FAILED reason=no_workspace");
  EXPECT_EQ(error_of(call("GET", "/api/workspace/jobs/book/reopen")),
            "E_FILE_NOT_FOUND reason=no_workspace");
  EXPECT_EQ(error_of(call("POST", "/api/workspace/jobs/book/secret")),
            "E_FILE_NOT_FOUND reason=no_workspace");
  // A folder in the request replaces the missing root, and the job is named after the file as
  // usual.
  const json saved = ok(call("POST", "/api/files/" + fid + "/save",
                             json{{"folder", scratch_.path().string()}}.dump()));
  EXPECT_EQ(saved["path"], (scratch_.path() / "book").string());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
