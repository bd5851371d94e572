// The text tool through the real engine: a real export with a Key made
// in this process, its original and Key uploaded, the maps prepared in a
// job, and texts converted with marks at UTF-16 offsets; then the checks
// that come before a job starts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "morva/api/routes/restore_routes.hpp"
#include "tests/api/engine_process.hpp"
#include "tests/api/export_fixture.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;
using core::pipeline::testing::sheets_fixture;
using nlohmann::json;
namespace fs = std::filesystem;

// clienti.xlsx exported, with one name and its fake.
struct Named {
  Export job{std::vector<std::string>{"clienti.xlsx"}};
  std::string name;
  std::string fake;

  Named() {
    core::formats::OpenFile& copy = job.bench.open_path(job.copies[0]);
    for (const core::LocatedValue& v :
         job.bench.adapter().iter_values(*job.originals[0], job.targets[0])) {
      if (v.where() == core::Where{"s1", 2, 1}) name = std::get<std::string>(v.value().raw());
    }
    for (const core::LocatedValue& v : job.bench.adapter().iter_values(copy, job.targets[0])) {
      if (v.where() == core::Where{"s1", 2, 1}) fake = std::get<std::string>(v.value().raw());
    }
  }
};

const Named& exported() {
  static const Named once;
  return once;
}

// The length of a UTF-8 text in UTF-16 code units.
std::size_t utf16_length(std::string_view text) {
  return utf16_offsets(text).back();
}

class TextRoutes : public ::testing::Test {
 protected:
  TextRoutes() : engine_(Options{.args = {"--no-stdin-watch"}}) { engine_.announce(); }

  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {}) {
    auto client = engine_.client();
    client.set_read_timeout(std::chrono::seconds(60));
    for (const auto& field : engine_.auth()) headers.insert(field);
    return client.Post(path.c_str(), headers, body, "application/octet-stream");
  }
  void upload_original(bool add = false) {
    httplib::Headers headers{{"X-File-Name", "clienti.xlsx"}};
    if (add) headers.emplace("X-Morva-Add", "1");
    ASSERT_EQ(post("/api/restore/files/original", read_all(sheets_fixture("clienti.xlsx")), headers)
                  ->status,
              201);
  }
  void upload_key(const std::string& key) { ASSERT_EQ(post("/api/restore/key", key)->status, 200); }
  // Follows the job to its end; bounded, so a stuck job fails the test.
  json finished(const json& snapshot) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    json now = snapshot;
    while (now["state"] == "running" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto client = engine_.client();
      auto answer =
          client.Get(("/api/jobs/" + now["id"].get<std::string>()).c_str(), engine_.auth());
      if (!answer) return json{{"state", "engine gone"}, {"stderr", engine_.stderr_text()}};
      now = json::parse(answer->body);
    }
    return now;
  }
  json convert(const std::string& direction, const std::string& text) {
    return json::parse(
        post("/api/text/convert", json{{"direction", direction}, {"text", text}}.dump())->body);
  }
  static std::string error_of(const httplib::Result& answer) {
    const auto parsed = json::parse(answer->body);
    std::string text = parsed["error"]["code"];
    for (const auto& [key, value] : parsed["error"]["params"].items()) {
      text += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text;
  }

  EngineProcess engine_;
};

TEST_F(TextRoutes, PreparedMapsConvertBothWaysWithUtf16Marks) {
  const Named& job = exported();
  ASSERT_FALSE(job.name.empty());
  ASSERT_NE(job.name, job.fake);
  upload_original();
  upload_key(job.job.key);
  auto started = post("/api/text/prepare", "");
  ASSERT_EQ(started->status, 202) << started->body;
  const json done = finished(json::parse(started->body));
  ASSERT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["result"], (json{{"ok", true}}));

  // A character above U+FFFF in front of the mark moves it one unit on.
  const std::string smile = "\xF0\x9F\x98\x80";
  const json back = convert("from_ai", smile + " " + job.fake + " paid.");
  EXPECT_EQ(back["text"], smile + " " + job.name + " paid.");
  const std::size_t start = 3;
  EXPECT_EQ(back["marks"],
            (json::array(
                {{{"start", start}, {"end", start + utf16_length(job.name)}, {"kind", "value"}}})));
  EXPECT_EQ(back["counts"], (json{{"value", 1}, {"ambiguous", 0}, {"computed", 0}, {"real", 0}}));
  // Nothing was left as written.
  EXPECT_EQ(back["left"], 0);
  EXPECT_EQ(back["ok"], true);
  const json forth = convert("to_ai", job.name + smile);
  EXPECT_EQ(forth["text"], job.fake + smile);
  EXPECT_EQ(forth["marks"][0]["end"], utf16_length(job.fake));
  const json empty = convert("to_ai", "");
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["marks"], json::array());

  // Forgetting the restore pauses the maps; maps of uploaded files belong
  // to no saved job, so no path makes them current again.
  auto client = engine_.client();
  ASSERT_EQ(client.Delete("/api/restore", engine_.auth())->status, 204);
  auto paused = post("/api/text/convert", json{{"direction", "to_ai"}, {"text", "x"}}.dump());
  EXPECT_EQ(error_of(paused), "E_INVALID_PLAN reason=text_not_ready");
  EXPECT_EQ(json::parse(post("/api/text/cached", R"({"path": "/any/job"})")->body),
            (json{{"ready", false}}));
}

TEST_F(TextRoutes, ClearingTheFileSessionForgetsTheRestoreAndWipesTheMaps) {
  const Named& job = exported();
  upload_original();
  upload_key(job.job.key);
  ASSERT_EQ(finished(json::parse(post("/api/text/prepare", "")->body))["state"], "done");
  ASSERT_EQ(convert("from_ai", job.fake)["text"], job.name);
  auto client = engine_.client();
  ASSERT_EQ(client.Delete("/api/session", engine_.auth())->status, 204);
  auto gone = post("/api/text/convert", json{{"direction", "from_ai"}, {"text", job.fake}}.dump());
  EXPECT_EQ(error_of(gone), "E_INVALID_PLAN reason=text_not_ready");
  // The Key and the originals are gone too.
  EXPECT_EQ(error_of(post("/api/text/prepare", "")), "E_INVALID_PLAN reason=no_key");
}

TEST_F(TextRoutes, PrepareRefusesBeforeAnyJobStarts) {
  const Named& job = exported();
  auto missing_key = post("/api/text/prepare", "{}");
  EXPECT_EQ(error_of(missing_key), "E_INVALID_PLAN reason=no_key");
  upload_key("MORVAKEY-not-a-key");
  EXPECT_EQ(json::parse(post("/api/text/prepare", "")->body)["error"]["code"], "E_KEY_INVALID");
  upload_key(job.job.key);
  EXPECT_EQ(error_of(post("/api/text/prepare", R"({"password": ""})")),
            "E_INVALID_PLAN reason=no_original");
  EXPECT_EQ(error_of(post("/api/text/prepare", "{oops")), "E_INVALID_PLAN reason=not_json");
  upload_original();
  upload_original(true);
  EXPECT_EQ(error_of(post("/api/text/prepare", "")),
            "E_KEY_WRONG_ORIGINAL expected=1 given=2 reason=count");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
