// The storage routes through the real engine: start-up notices, settings,
// recent files and zone profiles, with the files of its data folder looked
// at directly.
#include "morva/api/routes/storage_routes.hpp"

#include <gtest/gtest.h>

#include "morva/api/http/app.hpp"
#include "morva/storage/profiles.hpp"
#include "morva/storage/recent.hpp"
#include "morva/storage/settings_file.hpp"
#include "morva/storage/startup.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "tests/api/engine_process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Google Test builds a new fixture object for each test, so every test starts its own engine
// process and changes to one data folder do not reach the next test. Requests go over HTTP, while
// data() and settings_file() let a test look at, or tamper with, the same files the engine is
// using.
class StorageRoutes : public ::testing::Test {
 protected:
  StorageRoutes() : engine_(Options{.args = {"--no-stdin-watch"}}) { engine_.announce(); }

  fs::path data() const { return engine_.home() / "data"; }
  fs::path settings_file() const { return data() / "settings.toml"; }

  // Sends one authorised request through a client made for that call. Any method other than GET,
  // DELETE or POST goes out as PUT, and a body given with GET or DELETE is dropped. The result is
  // empty when the request itself fails, so it has to be tested before it is dereferenced wherever
  // that could happen.
  httplib::Result call(const std::string& method, const std::string& path,
                       const std::string& body = {}) {
    auto client = engine_.client();
    if (method == "GET") return client.Get(path.c_str(), engine_.auth());
    if (method == "DELETE") return client.Delete(path.c_str(), engine_.auth());
    if (method == "POST")
      return client.Post(path.c_str(), engine_.auth(), body, "application/json");
    return client.Put(path.c_str(), engine_.auth(), body, "application/json");
  }
  // The answer's JSON, keys in the order sent.
  static ordered_json body(const httplib::Result& answer) {
    // Throws when the body is not JSON, which Google Test reports as a failure of the running
    // test. An answer such as a 204 must therefore be checked by its status and not passed here.
    return ordered_json::parse(answer->body);
  }
  // Flattens an error answer into one comparable line: the code, then " key=value" for each
  // parameter. Plain json sorts its keys, so the text does not depend on the order sent: reason
  // "bad_selector_kind" and target "z1" give "E_INVALID_PLAN reason=bad_selector_kind target=z1".
  // With empty params only the code is left. Both "code" and "params" must be present, since a
  // const json cannot supply a missing key.
  static std::string error_of(const httplib::Result& answer) {
    const auto parsed = json::parse(answer->body);
    std::string text = parsed["error"]["code"];
    for (const auto& [key, value] : parsed["error"]["params"].items()) {
      // Strings are taken by value because dump() would put quotes around them; numbers go through
      // dump(), as in "count=2".
      text += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text;
  }

  EngineProcess engine_;
};

// Keeps the order of the document, so comparing with a vector checks the order of the keys as well
// as their names.
std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(StorageRoutes, StartUpNoticesAreFixedForTheRun) {
  auto first = call("GET", "/api/startup");
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(keys(body(first)), (std::vector<std::string>{"version", "first_run", "settings_created",
                                                         "settings_reset", "stale_temp_removed"}));
  // A literal, so it has to change together with the version the engine reports.
  EXPECT_EQ(body(first)["version"], "1.0.36");
  EXPECT_EQ(body(first)["first_run"], true);
  EXPECT_EQ(body(first)["settings_created"], true);
  EXPECT_EQ(body(first)["settings_reset"], false);
  call("PUT", "/api/settings", R"({"general": {"first_run_completed": true}})");
  // Compares the raw bodies: first_run is still true although the setting behind it was just
  // completed, so the notices are not worked out again per request.
  EXPECT_EQ(call("GET", "/api/startup")->body, first->body);
}

TEST_F(StorageRoutes, SettingsAreReadAfreshAndRecreatedWhenDeleted) {
  // Deletes the file under the running engine; the next read has to answer with defaults and put
  // the file back.
  fs::remove(settings_file());
  auto answer = call("GET", "/api/settings");
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(
      keys(body(answer)),
      (std::vector<std::string>{"schema_version", "general", "anonymization", "export", "detector",
                                "performance", "updates", "window", "workspace", "privacy"}));
  EXPECT_EQ(body(answer)["general"]["theme"], "system");
  EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(StorageRoutes, APartialUpdateChangesOnlyItsKeys) {
  // Neither "custom" nor "mine" is a key of the engine's own, yet both are accepted. They are
  // stored before the snapshot below is taken, so the later comparisons also prove that a partial
  // update carries unknown keys along.
  ASSERT_EQ(call("PUT", "/api/settings", R"({"general": {"custom": [1, 2]}, "mine": {"a": "b"}})")
                ->status,
            200);
  const ordered_json before = body(call("GET", "/api/settings"));
  auto answer = call("PUT", "/api/settings", R"({"general": {"theme": "dark"}})");
  ASSERT_EQ(answer->status, 200);
  ordered_json expected = before;
  expected["general"]["theme"] = "dark";
  // Objects of ordered_json compare in order, so a key that moved would fail here just like a
  // changed value.
  EXPECT_EQ(body(answer), expected);
  EXPECT_EQ(body(answer)["general"]["custom"], ordered_json::array({1, 2}));
  EXPECT_EQ(body(call("GET", "/api/settings")), expected);
}

TEST_F(StorageRoutes, AnEmptyUpdateRewritesNothingButForgetsRecentFilesWhileTheListIsOff) {
  const ordered_json before = body(call("GET", "/api/settings"));
  // Writes the list straight through the storage layer, which does not ask the setting, because
  // the recent list starts switched off. The data folder must be the engine's own for the request
  // below to find the file.
  storage::RecentFiles(storage::AppPaths{data(), engine_.home() / "logs", engine_.home() / "cache"})
      .add(settings_file());
  ASSERT_TRUE(fs::exists(data() / "recent.json"));
  auto answer = call("PUT", "/api/settings", "{}");
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(body(answer), before);
  EXPECT_FALSE(fs::exists(data() / "recent.json"));
}

// One refused body. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores; the error is written in the form error_of() produces.
struct BadSettings {
  const char* name;
  std::string body;
  std::string error;
};

class RefusedSettings : public StorageRoutes, public ::testing::WithParamInterface<BadSettings> {};

TEST_P(RefusedSettings, LeaveTheFileUnchanged) {
  // The whole file is compared byte for byte, so even a rewrite with the same values in another
  // layout would fail.
  const std::string before = morva::testing::read_file(settings_file());
  auto answer = call("PUT", "/api/settings", GetParam().body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 422);
  EXPECT_EQ(error_of(answer), GetParam().error);
  EXPECT_EQ(morva::testing::read_file(settings_file()), before);
}

// "null" is valid JSON and fails as not_object, while an empty body fails as not_json. In
// two_bad_keys both faults are counted, not just the first. The too_large body is "{}" followed by
// 1,048,576 spaces, 1,048,578 bytes in all: it is still a valid empty update, so nothing but its
// size can get it refused.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedSettings,
    ::testing::Values(BadSettings{"array", "[]", "E_SETTINGS_INVALID reason=not_object"},
                      BadSettings{"string", "\"dark\"", "E_SETTINGS_INVALID reason=not_object"},
                      BadSettings{"null", "null", "E_SETTINGS_INVALID reason=not_object"},
                      BadSettings{"not_json", "tru", "E_SETTINGS_INVALID reason=not_json"},
                      BadSettings{"empty", "", "E_SETTINGS_INVALID reason=not_json"},
                      BadSettings{
                          "two_bad_keys",
                          R"({"general": {"theme": "blue"}, "window": {"zones_width": 100}})",
                          "E_SETTINGS_INVALID count=2"},
                      BadSettings{"number_as_text", R"({"performance": {"max_memory_mb": "4096"}})",
                                  "E_SETTINGS_INVALID count=1"},
                      BadSettings{"too_large", "{}" + std::string(1'048'576, ' '),
                                  "E_SETTINGS_INVALID reason=too_large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageRoutes, RecentFilesFollowTheSetting) {
  // Points the test's own RecentFiles at the folder the engine uses, so entries added here show up
  // in the engine's answers.
  const storage::AppPaths paths{data(), engine_.home() / "logs", engine_.home() / "cache"};
  morva::testing::ScratchDir files;
  const fs::path kept = files.write("budget.xlsx", "x");
  const fs::path gone = files.write("gone.csv", "x");
  EXPECT_EQ(call("DELETE", "/api/recent")->status, 204);  // no list yet
  // The list is switched on before anything is added, since a settings update made while it is off
  // deletes recent.json.
  ASSERT_EQ(call("PUT", "/api/settings", R"({"privacy": {"remember_recent_files": true}})")->status,
            200);
  storage::RecentFiles(paths).add(kept);
  storage::RecentFiles(paths).add(gone);
  fs::remove(gone);
  auto on = call("GET", "/api/recent");
  ASSERT_EQ(on->status, 200);
  // The path is pasted into the JSON text unescaped, so the scratch path must not contain quotes
  // or backslashes. The entry for gone.csv is stored but left out of the answer because its file
  // no longer exists.
  EXPECT_EQ(body(on), ordered_json::parse(R"({"enabled": true, "files": [{"path": ")" +
                                          kept.string() + R"(", "name": "budget.xlsx"}]})"));
  // The stored list is not rewritten for a missing file.
  EXPECT_EQ(storage::RecentFiles(paths).stored().size(), 2u);
  ASSERT_EQ(
      call("PUT", "/api/settings", R"({"privacy": {"remember_recent_files": false}})")->status,
      200);
  EXPECT_FALSE(fs::exists(data() / "recent.json"));
  EXPECT_EQ(body(call("GET", "/api/recent")),
            ordered_json::parse(R"({"enabled": false, "files": []})"));
  // Switching the list back on must not bring the earlier entries back: they were deleted with the
  // file, not hidden.
  ASSERT_EQ(call("PUT", "/api/settings", R"({"privacy": {"remember_recent_files": true}})")->status,
            200);
  EXPECT_EQ(body(call("GET", "/api/recent"))["files"], ordered_json::array());
  storage::RecentFiles(paths).add(kept);
  EXPECT_EQ(call("DELETE", "/api/recent")->status, 204);
  EXPECT_FALSE(fs::exists(data() / "recent.json"));
}

// Runs the app inside the test process, without an engine or HTTP, to reach the hook itself. The
// hook takes paths that need not exist: neither a.xlsx nor b.xlsx is ever created.
TEST(RecentHook, RemembersOnlyWhileTheListIsOn) {
  morva::testing::ScratchDir home;
  logging_setup::LogTree logs;
  const storage::AppPaths paths{home.path() / "data", home.path() / "logs", home.path() / "cache"};
  auto state = std::make_shared<const storage::StartupState>(
      storage::initialize(logs, paths, {.log_to_file = true}));
  auto app = create_app(ApiConfig{.token = "t", .state = state}, logs);
  auto remember = recent_hook(*app);
  ASSERT_TRUE(remember);
  remember(home.path() / "a.xlsx");
  EXPECT_FALSE(fs::exists(paths.data / "recent.json"));
  // Changed through storage and not through the app, and after the hook was made. The same hook
  // obeys it at the next call, so it must look the setting up each time it runs.
  storage::settings::update(paths, logs,
                            json::parse(R"({"privacy": {"remember_recent_files": true}})"));
  remember(home.path() / "a.xlsx");
  remember(home.path() / "b.xlsx");
  // A repeated path moves to the front and is not stored twice: [a], then [b, a], then [a, b]. The
  // call made while the list was off left no trace.
  remember(home.path() / "a.xlsx");
  EXPECT_EQ(storage::RecentFiles(paths).stored(),
            (std::vector<std::string>{(home.path() / "a.xlsx").string(),
                                      (home.path() / "b.xlsx").string()}));
  // Without a start-up state the app has no recent list to write to, so the hook comes back empty
  // and must be tested before it is called.
  auto without_state = create_app(ApiConfig{.token = "t"}, logs);
  EXPECT_FALSE(recent_hook(*without_state));
}

TEST(WorkspaceConfig, FollowsTheSettingsKeyReadAfreshAtEveryUse) {
  morva::testing::ScratchDir home;
  logging_setup::LogTree logs;
  const storage::AppPaths paths{home.path() / "data", home.path() / "logs", home.path() / "cache"};
  auto state = std::make_shared<const storage::StartupState>(
      storage::initialize(logs, paths, {.log_to_file = true}));
  auto app = create_app(ApiConfig{.token = "t", .state = state}, logs);
  // A reference into the app, which therefore has to outlive it.
  const WorkspaceConfig& ws = app->workspace();
  EXPECT_EQ(ws.get_setting(), std::nullopt);
  // With no folder set, root() falls back to the default one, while get_setting() still reports
  // that nothing was chosen.
  EXPECT_EQ(ws.root(), storage::workspace::default_root());
  const std::string folder = (home.path() / "jobs").string();
  ws.set_setting(folder);
  EXPECT_EQ(ws.get_setting(), folder);
  EXPECT_EQ(ws.root(), home.path() / "jobs");
  EXPECT_EQ(storage::settings::load(paths, logs).settings.workspace.folder, folder);
  // A change made elsewhere (the settings route) counts at the next use.
  storage::settings::update(paths, logs, json::parse(R"({"workspace": {"folder": ""}})"));
  // An empty folder in the file reads as no setting, not as an empty path.
  EXPECT_EQ(ws.get_setting(), std::nullopt);
  // Sets a folder again so that the refusal below has a stored value it could damage.
  ws.set_setting(folder);
  const std::string before = morva::testing::read_file(paths.settings());
  // A folder of 1025 characters is refused by the settings check, and the file must come through
  // unchanged to the byte.
  EXPECT_MORVA_ERROR(ws.set_setting(std::string(1025, 'x')), core::ErrorCode::SETTINGS_INVALID,
                     "invalid_settings", morva::testing::NO_PART);
  EXPECT_EQ(morva::testing::read_file(paths.settings()), before);
  ws.set_setting(std::nullopt);
  EXPECT_EQ(ws.get_setting(), std::nullopt);
}

TEST(WorkspaceConfig, WithoutAStartUpStateLivesInMemoryOnly) {
  logging_setup::LogTree logs;
  auto app = create_app(ApiConfig{.token = "t", .workspace = fs::path("/srv/jobs")}, logs);
  const WorkspaceConfig& ws = app->workspace();
  EXPECT_EQ(ws.get_setting(), "/srv/jobs");
  EXPECT_EQ(ws.root(), fs::path("/srv/jobs"));
  // Accepted although it is longer than the 1025 characters refused above: with no settings file
  // behind it, the value is simply held and not checked.
  ws.set_setting(std::string(2000, 'y'));
  EXPECT_EQ(ws.get_setting(), std::string(2000, 'y'));
  ws.set_setting(std::nullopt);
  EXPECT_EQ(ws.root(), storage::workspace::default_root());
  // An empty path in the configuration counts as unset, just as an empty folder in the settings
  // file does.
  auto unset = create_app(ApiConfig{.token = "t", .workspace = fs::path()}, logs);
  EXPECT_EQ(unset->workspace().get_setting(), std::nullopt);
}

// ---- zone profiles ----------------------------------------------------------

std::string zones(int count) {
  // Builds a JSON array of zones numbered from 1: zones(2) holds z1 and z2, and zones(0) is "[]".
  // The comma goes before every zone but the first.
  std::string out = "[";
  for (int i = 1; i <= count; ++i) {
    out += std::string(i > 1 ? "," : "") + R"({"id": "z)" + std::to_string(i) +
           R"(", "selector": {"kind": "sheet_all"}, "sheet": "Data", "strategy": "auto"})";
  }
  return out + "]";
}

// The name goes into the JSON text as it is, so a caller can pass JSON escapes but must not pass a
// bare quote. Extra members in "more" land after the zones and have to begin with a comma.
std::string profile(const std::string& name, int count = 1, const std::string& more = "") {
  return R"({"name": ")" + name + R"(", "zones": )" + zones(count) + more + "}";
}

TEST_F(StorageRoutes, ProfilesAreCreatedReadReplacedAndDeleted) {
  // The body brings its own id and created_at; the engine must ignore both and give the profile an
  // id of its own.
  auto created =
      call("POST", "/api/profiles",
           profile("Monthly", 2, R"(, "id": "0000abcd", "created_at": "2001-01-01T00:00:00Z")"));
  ASSERT_EQ(created->status, 201) << created->body;
  const ordered_json summary = body(created);
  EXPECT_EQ(keys(summary), (std::vector<std::string>{"id", "name", "zones", "updated_at"}));
  const std::string id = summary["id"];
  EXPECT_TRUE(storage::is_profile_id(id));
  EXPECT_NE(id, "0000abcd");
  EXPECT_EQ(summary["zones"], 2);

  auto read = call("GET", "/api/profiles/" + id);
  ASSERT_EQ(read->status, 200);
  const ordered_json document = body(read);
  EXPECT_EQ(keys(document), (std::vector<std::string>{"schema_version", "id", "name", "created_at",
                                                      "updated_at", "zones"}));
  EXPECT_EQ(document["created_at"], document["updated_at"]);
  EXPECT_EQ(document["created_at"], summary["updated_at"]);

  // The id in the path wins over the one in the body: the answer keeps the old id and no
  // ffffffff.json appears. The creation time survives the replacement too, whatever the body
  // claims.
  auto replaced =
      call("PUT", "/api/profiles/" + id,
           profile("Renamed", 1, R"(, "id": "ffffffff", "created_at": "2001-01-01T00:00:00Z")"));
  ASSERT_EQ(replaced->status, 200) << replaced->body;
  EXPECT_EQ(body(replaced)["id"], id);
  EXPECT_EQ(body(replaced)["name"], "Renamed");
  EXPECT_FALSE(fs::exists(data() / "profiles" / "ffffffff.json"));
  EXPECT_EQ(body(call("GET", "/api/profiles/" + id))["created_at"], document["created_at"]);

  auto listed = call("GET", "/api/profiles");
  EXPECT_EQ(body(listed)["invalid"], 0);
  ASSERT_EQ(body(listed)["profiles"].size(), 1u);
  // The list's entry equals the summary the PUT returned, in values and in key order.
  EXPECT_EQ(body(listed)["profiles"][0], body(replaced));

  EXPECT_EQ(call("DELETE", "/api/profiles/" + id)->status, 204);
  EXPECT_EQ(error_of(call("DELETE", "/api/profiles/" + id)), "E_PROFILE_NOT_FOUND");
  EXPECT_EQ(call("DELETE", "/api/profiles/" + id)->status, 404);
}

TEST_F(StorageRoutes, AMissingFolderListsEmptyAndBadFilesAreCounted) {
  // Removes the folder while the engine runs. Listing treats that as no profiles, and the first
  // POST below has to make the folder again.
  fs::remove_all(data() / "profiles");
  EXPECT_EQ(call("GET", "/api/profiles")->body, R"({"profiles":[],"invalid":0})");
  const std::string first = body(call("POST", "/api/profiles", profile("One")))["id"];
  const std::string second = body(call("POST", "/api/profiles", profile("Two")))["id"];
  morva::testing::ScratchDir unused;
  const fs::path folder = data() / "profiles";
  std::ofstream(folder / "word.json") << "{}";
  std::ofstream(folder / "abcdef12.json") << "{broken";
  std::ofstream(folder / ".hidden.json") << "{}";
  fs::create_directory(folder / "sub.json");
  // A file named by another id than the one inside it.
  fs::copy_file(folder / (first + ".json"), folder / "12345678.json");
  auto listed = body(call("GET", "/api/profiles"));
  // Five stray entries were added but three are counted, so not every entry in the folder is taken
  // for a profile file. None of the five may appear among the profiles.
  EXPECT_EQ(listed["invalid"], 3);
  std::set<std::string> ids;
  for (const auto& s : listed["profiles"]) ids.insert(s["id"]);
  // Compared as sets, so the test does not depend on the order of the list.
  EXPECT_EQ(ids, (std::set<std::string>{first, second}));
  // The copy is valid JSON but holds another id than its file name, which is a schema error; the
  // broken file cannot be parsed at all and is unreadable.
  EXPECT_EQ(error_of(call("GET", "/api/profiles/12345678")), "E_PROFILE_INVALID reason=schema");
  EXPECT_EQ(error_of(call("GET", "/api/profiles/abcdef12")), "E_PROFILE_INVALID reason=unreadable");
  // Failing to read a profile must not delete it.
  EXPECT_TRUE(fs::exists(folder / "abcdef12.json"));
}

// One refused profile, with the same rules for its name and error text as BadSettings.
struct BadProfile {
  const char* name;
  std::string body;
  std::string error;
};

class RefusedProfiles : public StorageRoutes, public ::testing::WithParamInterface<BadProfile> {};

TEST_P(RefusedProfiles, WriteNothing) {
  auto answer = call("POST", "/api/profiles", GetParam().body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 422);
  EXPECT_EQ(error_of(answer), GetParam().error);
  // is_empty() throws for a missing folder, so this also relies on the engine having made the
  // profiles folder at start-up.
  EXPECT_TRUE(fs::is_empty(data() / "profiles"));
}

// Having 201 zones gives the same reason as having none. A name fails at 121 characters or when it
// is blank. The bad_zone error also names the zone, through target=z1. The too_large body is a
// valid profile padded with 1,048,576 spaces, so size alone decides.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedProfiles,
    ::testing::Values(
        BadProfile{"no_zones", R"({"name": "x", "zones": []})", "E_INVALID_PLAN reason=no_zones"},
        BadProfile{"too_many_zones", profile("x", 201), "E_INVALID_PLAN reason=no_zones"},
        BadProfile{"long_name", profile(std::string(121, 'n')), "E_INVALID_PLAN reason=bad_name"},
        BadProfile{"blank_name", profile("   "), "E_INVALID_PLAN reason=bad_name"},
        BadProfile{"not_an_object", "[]", "E_INVALID_PLAN reason=profile_not_object"},
        BadProfile{"not_json", "{", "E_INVALID_PLAN reason=not_json"},
        BadProfile{"bad_zone",
                   R"({"name": "x", "zones": [{"id": "z1", "selector": {"kind": "cells"}}]})",
                   "E_INVALID_PLAN reason=bad_selector_kind target=z1"},
        BadProfile{"too_large", profile("x") + std::string(1'048'576, ' '),
                   "E_INVALID_PLAN reason=too_large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageRoutes, ANameIsStoredWithSingleSpaces) {
  // In this raw string \n and \t are two characters each; the engine's JSON parser turns them into
  // real line breaks and a tab. Each run of white space then becomes one space and both ends are
  // trimmed.
  auto created = call("POST", "/api/profiles", profile(R"(  Monthly\n\n  report\t 2026 )"));
  ASSERT_EQ(created->status, 201);
  EXPECT_EQ(body(created)["name"], "Monthly report 2026");
}

TEST_F(StorageRoutes, MalformedOrUnknownIdsAreNotFoundBeforeTheBody) {
  const std::string id = body(call("POST", "/api/profiles", profile("One")))["id"];
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first three are malformed: capital letters, too short, and a "g" that is no hex digit. The
  // last has the right form but belongs to no profile. All four must look the same to the caller.
  for (const std::string& bad : {std::string("ABCDEF12"), std::string("abc"),
                                 std::string("0000000g"), std::string("99999999")}) {
    for (const char* method : {"GET", "PUT", "DELETE"}) {
      // The body is sent with PUT alone. It is not JSON, so a 404 in place of a 422 shows that the
      // id is checked first.
      auto answer = call(method, "/api/profiles/" + bad, "not json at all");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 404) << method << " " << bad;
      EXPECT_EQ(error_of(answer), "E_PROFILE_NOT_FOUND") << method << " " << bad;
    }
  }
  // A known id with a bad body is the body's error.
  EXPECT_EQ(error_of(call("PUT", "/api/profiles/" + id, "tru")), "E_INVALID_PLAN reason=not_json");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
