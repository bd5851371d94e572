// Every route that reads a JSON body, through a real engine: each client
// mistake in a body (text that is no JSON, bytes that are no UTF-8, a lone
// surrogate, a number beyond a double, a byte-order mark, nesting past the
// limit, a value that is no object where one is required) is refused with
// 422 and the route's one code, never a 400 or a 500, and the engine answers
// the next request as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morva/api/http/guard.hpp"
#include "tests/api/engine_process.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using nlohmann::json;

// A body the engine must refuse, and the reason it must give; nullptr for a
// value that is well-formed JSON but no object, whose reason is the route's.
struct BadJsonBody {
  const char* name;
  std::string text;
  const char* reason;
};

// Objects nested `depth` deep: {"a": {"a": ... {} ... }}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += R"({"a": )";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

const std::vector<BadJsonBody>& malformed_bodies() {
  static const std::vector<BadJsonBody> bodies = {
      {"cut_short", R"({"path": )", "not_json"},
      {"two_values", "{} {}", "not_json"},
      {"single_quotes", "{'path': 1}", "not_json"},
      {"invalid_utf8", "{\"path\": \"\xC3\x28\"}", "not_json"},
      {"lone_surrogate_bytes", "{\"path\": \"\xED\xA0\x80\"}", "not_json"},
      {"lone_surrogate_escape", R"({"path": "\ud800"})", "not_json"},
      {"number_out_of_range", R"({"n": 1e400})", "not_json"},
      {"byte_order_mark", "\xEF\xBB\xBF{}", "not_json"},
      {"one_level_too_deep", nested_objects(MAX_JSON_DEPTH + 1), "too_deep"},
      {"hundred_thousand_deep", std::string(100'000, '['), "too_deep"},
  };
  return bodies;
}

const std::vector<BadJsonBody>& non_objects() {
  static const std::vector<BadJsonBody> bodies = {
      {"array", "[]", nullptr},  {"text", "\"x\"", nullptr}, {"number", "1", nullptr},
      {"null", "null", nullptr}, {"true", "true", nullptr},
  };
  return bodies;
}

struct JsonRoute {
  const char* name;
  const char* method;
  // "{fid}" stands for the id of a file the engine holds open, "{profile}"
  // for the id of a stored zone profile.
  std::string path;
  // Whether the route requires an object; routes whose members are all
  // optional (a password, a prompt, a save's name and folder) take any other
  // value as an object without members.
  bool object_required;
  const char* code = "E_INVALID_PLAN";
};

void PrintTo(const JsonRoute& route, std::ostream* os) {
  *os << route.method << " " << route.path;
}

class EveryJsonRoute : public ::testing::TestWithParam<JsonRoute> {
 protected:
  // One engine for the whole table, with one workbook received and opened
  // and one zone profile stored, so that the routes of a file or a profile
  // get as far as their body.
  struct Engine : EngineAtHome {
    std::string fid;
    std::string profile;

    httplib::Result send(const std::string& method, const std::string& path,
                         const std::string& body, httplib::Headers headers = {}) {
      auto client = engine_.client();
      for (const auto& field : engine_.auth()) headers.insert(field);
      if (method == "PUT") return client.Put(path, headers, body, "application/json");
      if (method == "GET") return client.Get(path, headers);
      return client.Post(path, headers, body, "application/json");
    }
    bool running() { return !engine_.wait_exit(std::chrono::milliseconds(0)).has_value(); }
  };

  static void SetUpTestSuite() {
    engine_ = std::make_unique<Engine>();
    const std::string book = morva::testing::read_file(morva::testing::fixture("api", "book.xlsx"));
    auto received = engine_->send("POST", "/api/files", book, {{"X-File-Name", "book.xlsx"}});
    ASSERT_TRUE(received);
    ASSERT_EQ(received->status, 201) << received->body;
    engine_->fid = json::parse(received->body)["fid"];
    auto opened = engine_->send("POST", "/api/files/" + engine_->fid + "/open", "");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200) << opened->body;
    auto stored =
        engine_->send("POST", "/api/profiles",
                      R"({"name": "p", "zones": [{"id": "z1", "selector": {"kind": "sheet_all"}, )"
                      R"("sheet": "Data", "strategy": "auto"}]})");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 201) << stored->body;
    engine_->profile = json::parse(stored->body)["id"];
  }
  static void TearDownTestSuite() { engine_.reset(); }

  static std::string path_of(const JsonRoute& route) {
    std::string path = route.path;
    for (const auto& [mark, id] : {std::pair<std::string, std::string>{"{fid}", engine_->fid},
                                   {"{profile}", engine_->profile}}) {
      if (const std::size_t at = path.find(mark); at != std::string::npos) {
        path.replace(at, mark.size(), id);
      }
    }
    return path;
  }

  // Posts `body` and checks the refusal; the engine must answer its health
  // check afterwards.
  static void expect_refused(const JsonRoute& route, const BadJsonBody& body) {
    SCOPED_TRACE(body.name);
    auto answer = engine_->send(route.method, path_of(route), body.text);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(answer->status, 422) << answer->body;
    const json error = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(error.is_object() && error.contains("error")) << answer->body;
    EXPECT_EQ(error["error"]["code"], route.code) << answer->body;
    if (body.reason != nullptr) {
      EXPECT_EQ(error["error"]["params"].value("reason", ""), body.reason) << answer->body;
    }
    auto health = engine_->send("GET", "/api/health", "");
    ASSERT_TRUE(health) << "the engine no longer answers";
    EXPECT_EQ(health->status, 200);
    EXPECT_TRUE(engine_->running());
  }

  static std::unique_ptr<Engine> engine_;
};

std::unique_ptr<EveryJsonRoute::Engine> EveryJsonRoute::engine_;

const std::vector<JsonRoute>& json_routes() {
  static const std::vector<JsonRoute> routes = {
      JsonRoute{"files_by_path", "POST", "/api/files/by-path", true},
      JsonRoute{"file_open", "POST", "/api/files/{fid}/open", false},
      JsonRoute{"file_find", "POST", "/api/files/{fid}/find", true},
      JsonRoute{"file_check", "POST", "/api/files/{fid}/check", true},
      JsonRoute{"file_samples", "POST", "/api/files/{fid}/samples", true},
      JsonRoute{"file_profile", "POST", "/api/files/{fid}/profile", true},
      JsonRoute{"file_apply_profile", "POST", "/api/files/{fid}/apply-profile", true},
      JsonRoute{"file_job", "POST", "/api/files/{fid}/jobs", true},
      JsonRoute{"file_anonymize", "POST", "/api/files/{fid}/anonymize", true},
      JsonRoute{"file_save", "POST", "/api/files/{fid}/save", false},
      JsonRoute{"export", "POST", "/api/jobs/export", true},
      JsonRoute{"cross_check", "POST", "/api/jobs/cross-check", true},
      JsonRoute{"settings", "PUT", "/api/settings", true, "E_SETTINGS_INVALID"},
      JsonRoute{"profile_new", "POST", "/api/profiles", true},
      JsonRoute{"profile_replace", "PUT", "/api/profiles/{profile}", true},
      JsonRoute{"workspace", "PUT", "/api/workspace", true},
      JsonRoute{"workspace_choose", "POST", "/api/workspace/choose", false},
      JsonRoute{"workspace_reveal", "POST", "/api/workspace/reveal", true},
      JsonRoute{"restore_by_path", "POST", "/api/restore/by-path", true},
      JsonRoute{"restore_start", "POST", "/api/restore/jobs", false},
      JsonRoute{"restore_from_job", "POST", "/api/restore/job", true},
      JsonRoute{"text_prepare", "POST", "/api/text/prepare", false},
      JsonRoute{"text_convert", "POST", "/api/text/convert", true},
      JsonRoute{"text_cached", "POST", "/api/text/cached", true}};
  return routes;
}

std::vector<JsonRoute> object_routes() {
  std::vector<JsonRoute> out;
  for (const JsonRoute& route : json_routes()) {
    if (route.object_required) out.push_back(route);
  }
  return out;
}

std::string route_name(const ::testing::TestParamInfo<JsonRoute>& info) {
  return info.param.name;
}

TEST_P(EveryJsonRoute, RefusesEveryMalformedBodyWithItsOneCode) {
  for (const BadJsonBody& body : malformed_bodies()) expect_refused(GetParam(), body);
}

INSTANTIATE_TEST_SUITE_P(Routes, EveryJsonRoute, ::testing::ValuesIn(json_routes()), route_name);

// The routes that require an object; the others take any other value as an
// object without members.
class ObjectJsonRoute : public EveryJsonRoute {};

TEST_P(ObjectJsonRoute, RefusesAValueThatIsNoObject) {
  for (const BadJsonBody& body : non_objects()) expect_refused(GetParam(), body);
}

INSTANTIATE_TEST_SUITE_P(Routes, ObjectJsonRoute, ::testing::ValuesIn(object_routes()), route_name);

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
