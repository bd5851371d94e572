// The job-root routes through the real engine: the root described and
// changed in the settings, the folder picker and the file manager replaced
// by stand-ins on PATH that report what they were given, and job folders
// (hostile manifests among them) made by hand in a scratch home.
#include "morva/api/routes/workspace_routes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/api/engine_process.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;
using nlohmann::json;
namespace fs = std::filesystem;

// A scratch home for the engine (no Documents folder yet), with stand-ins
// for the file manager and the folder picker on PATH. xdg-open writes the
// path it was given into a FIFO the test reads; zenity writes its arguments
// to a file and answers the folder named in the file "pick".
class Desk {
 public:
  // The home starts without a Documents folder, so tests can see the engine make it. report_ has
  // to be set before the scripts are written, because its path is pasted into the text of
  // xdg-open.
  Desk() {
    fs::create_directories(home());
    report_ = dir_.path("report");
    if (::mkfifo(report_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fs::create_directories(dir_.path("bin"));
    write_script("xdg-open", "printf '%s\\n' \"$1\" > \"" + report_.string() + "\"\n");
    // The arguments go one to a line into a file that each run overwrites. The "pick" file is read
    // only when the script runs, so a test can change the answer between two requests.
    write_script("zenity", "printf '%s\\n' \"$@\" > \"" + dir_.path("zenity-args").string() +
                               "\"\ncat \"" + dir_.path("pick").string() + "\"\n");
  }
  fs::path home() const { return dir_.path("home"); }
  fs::path path(std::string_view name) const { return dir_.path(name); }
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"HOME=" + home().string(), "XDG_CONFIG_HOME=" + dir_.path("xdg").string(),
            "DISPLAY=:97",
            "PATH=" + dir_.path("bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  }
  // The path the file manager was started with, once it has run.
  std::string revealed() const {
    // With O_NONBLOCK the open returns at once even if no writer has come yet. Without it, a file
    // manager that was never started would block the test here for ever, before the time limit of
    // the poll could apply.
    const int fd = ::open(report_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Nothing within the time limit, or a failed poll, ends the loop with the text read so far.
      // A file manager that never ran thus gives an empty string, which fails the caller's
      // comparison instead of hanging it.
      if (::poll(&p, 1, static_cast<int>(PATIENCE.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A read of 0 bytes means that the writer has closed its end, so the path is complete; a
      // path that arrives in several pieces is joined by the loop.
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Only the one newline that the script's printf added is taken off.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  void write_script(std::string_view name, const std::string& body) {
    const fs::path script =
        dir_.write(std::string("bin/") + std::string(name), "#!/bin/sh\n" + body);
    // This replaces the mode of the file with read, write and execute for the owner; without the
    // execute bit the script could not be started through PATH.
    fs::permissions(script, fs::perms::owner_all);
  }

  morva::testing::ScratchDir dir_;
  fs::path report_;
};

// Makes missing parent folders and replaces an existing file, so the same path can be written
// again with new content within a test.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the engine is asked to read it.
  std::ofstream(path, std::ios::binary) << text;
}

// A job folder with a manifest made of `fields` (version 1 added).
void make_job(const fs::path& folder, json fields) {
  // `fields` is a copy, so the caller's case stays as it was. An empty `{}` arrives as a JSON
  // null, which this assignment turns into an object holding just the version.
  fields["version"] = 1;
  write_file(folder / ".pavilune.json", fields.dump());
}

class WorkspaceRoutes : public ::testing::Test {
 protected:
  WorkspaceRoutes() : engine_(Options{.args = {"--no-stdin-watch"}, .env = desk_.env()}) {
    engine_.announce();
  }

  // Any method other than GET and POST is sent as PUT, and a body given with GET is ignored. Each
  // call uses a client of its own.
  httplib::Result call(const std::string& method, const std::string& path,
                       const std::string& body = {}) {
    auto client = engine_.client();
    if (method == "GET") return client.Get(path.c_str(), engine_.auth());
    if (method == "POST")
      return client.Post(path.c_str(), engine_.auth(), body, "application/json");
    return client.Put(path.c_str(), engine_.auth(), body, "application/json");
  }
  // Gives the error code followed by the reason, if there is one, such as "E_INVALID_PLAN
  // bad_folder". Other parameters are left out, so the expected texts do not depend on them.
  static std::string error_of(const httplib::Result& answer) {
    const auto parsed = json::parse(answer->body);
    std::string text = parsed["error"]["code"];
    for (const auto& [key, value] : parsed["error"]["params"].items()) {
      if (key == "reason") text += " " + value.get<std::string>();
    }
    return text;
  }
  fs::path home() const { return desk_.home(); }
  fs::path default_root() const { return home() / "Documents" / "Pavilune"; }

  // The order of these two members matters: the engine's environment is built from desk_, which
  // must exist first, and on destruction the engine goes before the scratch folder it works in.
  Desk desk_;
  EngineProcess engine_;
};

TEST_F(WorkspaceRoutes, DescribesTheDefaultRootAndMakesIt) {
  auto answer = call("GET", "/api/workspace");
  ASSERT_EQ(answer->status, 200) << answer->body;
  // ordered_json keeps the keys in the order they were sent; plain json would sort them by name,
  // and the comparison of the key list below would no longer check the order of the answer.
  const auto body = nlohmann::ordered_json::parse(answer->body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "display", "default", "cloud", "writable"}));
  EXPECT_EQ(body["folder"], default_root().string());
  EXPECT_EQ(body["display"], "~/Documents/Pavilune");
  EXPECT_EQ(body["default"], true);
  EXPECT_TRUE(body["cloud"].is_null());
  EXPECT_EQ(body["writable"], true);
  // Desk makes no Documents folder, so both levels of this path must come from the engine.
  EXPECT_TRUE(fs::is_directory(default_root()));
}

TEST_F(WorkspaceRoutes, PutStoresAFolderOrTheDefaultAndRefusesBadOnes) {
  fs::create_directories(home() / "Documents");
  fs::create_directories(home() / "work");
  // The slash and 1023 letters make 1024 characters. That length passes the check of the form and
  // fails only as a folder that does not exist (404), while one more letter, 1025 in all, is
  // refused as bad_folder (422).
  const std::string long_name = "/" + std::string(1023, 'a');
  struct Case {
    std::string body;
    int status;
    std::string folder_or_error;
    bool is_default;
  };
  // Home and Documents are not used as the root themselves: "Pavilune" is added below them, while
  // ~/work is taken as it is. Choosing Documents leads to the same path as the default but answers
  // default false, because a folder was named; null or a missing key answers true. Text of a bad
  // form gives 422, and a well-formed name that leads to no usable folder gives 404.
  const std::vector<Case> cases = {
      {json{{"folder", home().string()}}.dump(), 200, (home() / "Pavilune").string(), false},
      {R"({"folder": "~"})", 200, (home() / "Pavilune").string(), false},
      {json{{"folder", (home() / "Documents").string()}}.dump(), 200, default_root().string(),
       false},
      {R"({"folder": "~/work"})", 200, (home() / "work").string(), false},
      {R"({"folder": null})", 200, default_root().string(), true},
      {R"({"folder": ""})", 200, default_root().string(), true},
      {R"({})", 200, default_root().string(), true},
      {R"([1, 2])", 422, "E_INVALID_PLAN not_object", false},
      {R"("~/work")", 422, "E_INVALID_PLAN not_object", false},
      {json{{"folder", (home() / "work").string() + std::string(1, '\0') + "x"}}.dump(), 422,
       "E_INVALID_PLAN bad_folder", false},
      {json{{"folder", (home() / "work").string() + "\n"}}.dump(), 422, "E_INVALID_PLAN bad_folder",
       false},
      {json{{"folder", (home() / "work").string() + "\x7f"}}.dump(), 422,
       "E_INVALID_PLAN bad_folder", false},
      {R"({"folder": 5})", 422, "E_INVALID_PLAN bad_folder", false},
      {json{{"folder", long_name + "b"}}.dump(), 422, "E_INVALID_PLAN bad_folder", false},
      {json{{"folder", long_name}}.dump(), 404, "E_FILE_NOT_FOUND folder", false},
      {R"({"folder": "relative/work"})", 404, "E_FILE_NOT_FOUND folder", false},
      {json{{"folder", (home() / "missing").string()}}.dump(), 404, "E_FILE_NOT_FOUND folder",
       false},
  };
  for (const Case& c : cases) {
    // The cut keeps the trace readable for the bodies with a name of over a thousand characters.
    SCOPED_TRACE(c.body.substr(0, 80));
    // Start from a stored folder, so that a refusal shows it stored nothing.
    ASSERT_EQ(call("PUT", "/api/workspace", json{{"folder", "~/work"}}.dump())->status, 200);
    auto answer = call("PUT", "/api/workspace", c.body);
    ASSERT_EQ(answer->status, c.status) << answer->body;
    if (c.status != 200) {
      EXPECT_EQ(error_of(answer), c.folder_or_error);
      // The folder stored at the start of the round must still be the root, so a refused body has
      // not changed the setting.
      EXPECT_EQ(json::parse(call("GET", "/api/workspace")->body)["folder"],
                (home() / "work").string());
      continue;
    }
    const json body = json::parse(answer->body);
    EXPECT_EQ(body["folder"], c.folder_or_error);
    EXPECT_EQ(body["default"], c.is_default);
    // Stored, not only answered: a later request reads the same root.
    EXPECT_EQ(json::parse(call("GET", "/api/workspace")->body), body);
  }
}

TEST_F(WorkspaceRoutes, BodiesThatDoNotParseAreTheClientsError) {
  // The brackets are balanced, so this is well-formed JSON of 100,000 levels: it has to be refused
  // for its depth, with a reason different from that of the broken bodies.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"PUT", "/api/workspace"},
                                                        {"POST", "/api/workspace/reveal"},
                                                        {"POST", "/api/workspace/choose"}}) {
    // Four ways to fail: broken syntax, a number too large for a double, a low surrogate without
    // its high half, and a byte pair that is not valid UTF-8 (0xC3 needs a continuation byte, and
    // 0x28 is none).
    for (const std::string& body :
         {std::string("{not json"), std::string("{\"folder\": 1e400}"),
          std::string("{\"folder\": \"\\udc00\"}"), std::string("{\"folder\": \"\xC3\x28\"}")}) {
      SCOPED_TRACE(path + " " + body);
      auto answer = call(method, path, body);
      ASSERT_EQ(answer->status, 422);
      EXPECT_EQ(error_of(answer), "E_INVALID_PLAN not_json");
    }
    auto answer = call(method, path, deep);
    ASSERT_EQ(answer->status, 422);
    EXPECT_EQ(error_of(answer), "E_INVALID_PLAN too_deep");
  }
}

TEST_F(WorkspaceRoutes, RevealRefusesControlCharactersInItsNames) {
  // The explicit length of 3 keeps the NUL and the "b" after it; made from the literal alone, the
  // string would end at "a" and hold no control character.
  for (const json& body : {json{{"job", std::string("a\0b", 3)}},
                           json{{"path", (home() / "x").string() + std::string(1, '\0')}}}) {
    auto answer = call("POST", "/api/workspace/reveal", body.dump());
    ASSERT_EQ(answer->status, 422);
    EXPECT_EQ(error_of(answer), "E_INVALID_PLAN bad_path");
  }
}

TEST_F(WorkspaceRoutes, ChooseShowsThePickerWithTheGivenOrTheDefaultPrompt) {
  const fs::path picked = home() / "picked";
  fs::create_directories(picked);
  write_file(desk_.path("pick"), picked.string() + "\n");
  // 199 characters are still shown as the title; the case with one more, 200, falls back to the
  // default prompt.
  const std::string short_prompt(199, 'p');
  struct Case {
    std::string body;
    std::string title;
  };
  // A prompt of the wrong type, or a body that is no object, is not an error here: the picker
  // still opens, with the default title.
  for (const Case& c : std::vector<Case>{{"", "Pavilune"},
                                         {json{{"prompt", short_prompt}}.dump(), short_prompt},
                                         {json{{"prompt", short_prompt + "p"}}.dump(), "Pavilune"},
                                         {R"({"prompt": 7})", "Pavilune"},
                                         {R"("just text")", "Pavilune"}}) {
    SCOPED_TRACE(c.body.substr(0, 40));
    auto answer = call("POST", "/api/workspace/choose", c.body);
    ASSERT_EQ(answer->status, 200) << answer->body;
    // The picker's answer ends in a newline, which must not become part of the folder's name.
    EXPECT_EQ(json::parse(answer->body), (json{{"folder", picked.string()}}));
    std::ifstream args(desk_.path("zenity-args"));
    std::string line, title;
    while (std::getline(args, line)) {
      if (line == "--title") std::getline(args, title);
    }
    EXPECT_EQ(title, c.title);
  }
  // A cancelled dialog (nothing answered) is no error.
  write_file(desk_.path("pick"), "");
  auto cancelled = call("POST", "/api/workspace/choose", "{}");
  ASSERT_EQ(cancelled->status, 200);
  EXPECT_EQ(json::parse(cancelled->body), (json{{"folder", nullptr}}));
}

TEST_F(WorkspaceRoutes, JobsListsOnlyFoldersWithAManifestNewestFirst) {
  // Both dates of "Older" lie before the creation date of "Newer", so the expected order holds
  // whichever of the two the engine sorts by.
  make_job(default_root() / "Older", {{"created", "2026-01-01T10:00:00+00:00"},
                                      {"used", "2026-01-02T10:00:00+00:00"},
                                      {"originals", {"a.xlsx"}}});
  make_job(default_root() / "Newer", {{"created", "2026-03-01T10:00:00+00:00"}});
  // This folder has a valid manifest and the latest date, so it would head the list if hidden
  // folders were not left out.
  make_job(default_root() / ".hidden", {{"created", "2026-04-01T10:00:00+00:00"}});
  fs::create_directories(default_root() / "No manifest");
  auto answer = call("GET", "/api/workspace/jobs");
  ASSERT_EQ(answer->status, 200) << answer->body;
  const json jobs = json::parse(answer->body)["jobs"];
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump();
  EXPECT_EQ(jobs[0]["id"], "Newer");
  EXPECT_EQ(jobs[1]["id"], "Older");
  EXPECT_EQ(jobs[1]["originals"], json::array({"a.xlsx"}));
  EXPECT_TRUE(jobs[1]["key"].is_null());
}

TEST_F(WorkspaceRoutes, RevealShowsTheRootAJobOrItsFilesAndRefusesOthers) {
  const fs::path job = default_root() / "Job";
  make_job(job, {{"shared", {"copy.xlsx"}},
                 {"folders", {{"share", "To share"}, {"restored", "Restored"}}}});
  write_file(job / "To share" / "copy.xlsx", "x");
  write_file(job / "Restored" / "r.xlsx", "x");
  make_job(default_root() / "Bare", {});
  // This folder lies outside the root and has no manifest of its own; only "Outside" below it is a
  // job. The cases use both, to show that an absolute path is accepted for a job folder and
  // refused for any other.
  const fs::path elsewhere = home() / "elsewhere";
  make_job(elsewhere / "Outside", {});
  struct Case {
    json body;
    std::string shown;  // the path the file manager got, or the error
  };
  // An absolute path wins over the job name, and a relative one is passed over in favour of it.
  // When the files asked for are not there, as with "restored:missing.xlsx" or the job "Bare", the
  // job folder itself is shown instead of an error.
  const std::vector<Case> cases = {
      {{{"what", "root"}}, default_root().string()},
      {{{"job", "Job"}}, job.string()},
      {{{"job", "Job"}, {"what", "root"}}, job.string()},
      // A file is shown through its folder.
      {{{"job", "Job"}, {"what", "shared"}}, (job / "To share").string()},
      {{{"job", "Job"}, {"what", "restored"}}, (job / "Restored").string()},
      {{{"job", "Job"}, {"what", "restored:../../r.xlsx"}}, (job / "Restored").string()},
      {{{"job", "Job"}, {"what", "restored:missing.xlsx"}}, job.string()},
      {{{"job", "Bare"}, {"what", "shared"}}, (default_root() / "Bare").string()},
      {{{"path", (elsewhere / "Outside").string()}, {"job", "Job"}},
       (elsewhere / "Outside").string()},
      {{{"path", "relative/Outside"}, {"job", "Job"}}, job.string()},
      {{{"job", ".."}}, "E_FILE_NOT_FOUND job"},
      {{{"job", "Nope"}}, "E_FILE_NOT_FOUND job"},
      {{{"path", elsewhere.string()}}, "E_FILE_NOT_FOUND job"},
      {{{"job", 3}}, "E_INVALID_PLAN bad_job"},
      {json::array(), "E_INVALID_PLAN not_object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto answer = call("POST", "/api/workspace/reveal", c.body.dump());
    // The expected paths are absolute and start with a slash, so the prefix "E_" can only mean an
    // error. Such a case must not call revealed(), which would wait out its whole time limit.
    if (c.shown.starts_with("E_")) {
      EXPECT_EQ(error_of(answer), c.shown);
      continue;
    }
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(json::parse(answer->body), (json{{"ok", true}}));
    // Each accepted reveal has to be read before the next request, or the waiting script would
    // write its path into the report of a later case.
    EXPECT_EQ(desk_.revealed(), c.shown);
  }
}

TEST_F(WorkspaceRoutes, AHostileManifestNeverLeadsTheRevealOutOfItsJob) {
  // The files outside bear the names the manifests ask for, so following the link or the absolute
  // path would find something to show; the cases do not pass merely because a file is missing.
  const fs::path outside = home() / "secret";
  write_file(outside / "copy.xlsx", "x");
  write_file(outside / "r.xlsx", "x");
  const fs::path job = default_root() / "Job";
  fs::create_directories(job);
  // The link stands inside the job under a plain name, so the name alone gives nothing away: only
  // where it leads shows that it leaves the job.
  fs::create_symlink(outside, job / "Linked");
  struct Case {
    json manifest;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{{"shared", {"../../secret/copy.xlsx"}}}, "shared"},
      {{{"shared", {"copy.xlsx"}}, {"folders", {{"share", "../../secret"}}}}, "shared"},
      {{{"shared", {"copy.xlsx"}}, {"folders", {{"share", outside.string()}}}}, "shared"},
      {{{"shared", {"copy.xlsx"}}, {"folders", {{"share", "Linked"}}}}, "shared"},
      {{{"folders", {{"restored", "Linked"}}}}, "restored"},
      {{{"folders", {{"restored", "Linked"}}}}, "restored:r.xlsx"},
      {{{"folders", {{"restored", outside.string()}}}}, "restored:r.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest.dump() + " " + c.what);
    // Each round replaces the manifest of the same job, while the folder and its link stay.
    make_job(job, c.manifest);
    auto answer =
        call("POST", "/api/workspace/reveal", json{{"job", "Job"}, {"what", c.what}}.dump());
    // A manifest that points outside does not make the request fail; the answer is 200 and the
    // file manager gets the job folder.
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(desk_.revealed(), job.string());
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
