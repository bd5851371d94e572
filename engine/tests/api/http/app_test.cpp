// The application's pipeline in process: the error envelope and its
// statuses, the catch-all with its correlation ids and log lines, the body
// reader, the routing's own answers, the static folder and the shutdown
// sequence.
#include "morva/api/http/app.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "morva/api/http/guard.hpp"
#include "morva/api/http/placeholder.hpp"
#include "morva/api/http/server.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;
using morva::testing::ScratchDir;
using nlohmann::json;

// Both sides use this one value: the fixtures hand it to create_app() and request() sends it as
// the bearer token, so a test that needs a wrong token has to set its own header.
constexpr const char* TOKEN = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCD";

// The target is stored exactly as given, with its query and percent escapes, because decoding it
// is part of what handle() is tested for. No body reader is set; tests that need a body assign one
// afterwards.
Request request(std::string method, std::string target, bool with_token = true) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers.add("Host", "127.0.0.1:9");
  if (with_token) r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
  return r;
}

// A body delivered in chunks of `chunk` bytes, as a connection would.
BodyReader chunked(std::string body, std::size_t chunk) {
  // The closure owns the text, so the reader stays valid after the caller's string is gone. The
  // views it hands out point into that text. "[1]" with a chunk of 2 arrives as "[1" and then "]";
  // an empty body never calls the sink and still counts as delivered.
  return [body = std::move(body), chunk](const BodySink& sink) {
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      // A sink that returns false ends the delivery at once, and the reader passes that on as its
      // own false.
      if (!sink(std::string_view(body).substr(at, chunk))) return false;
    }
    return true;
  };
}

// A line feed at the end of the text adds no empty entry, so for a log file the number of entries
// is the number of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The application is declared last and therefore destroyed first, while the log tree and the
// folder it was set up with still exist. Keep that order when adding members.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    logging_setup::configure_logging(logs_, logging_setup::Level::INFO, logs_dir_.path());
    // The single allowed origin is the one a test must send as "Origin" to see the cross-origin
    // headers.
    ApiConfig config{.token = TOKEN, .ui_origins = {"pavilune://localhost"}};
    app_ = create_app(std::move(config), logs_);
  }
  // Reads the file anew at each call, so the tests rely on a record having reached the disk by the
  // time handle() or shutdown() returns.
  std::string log_text() { return morva::testing::read_file(logs_dir_.path() / "morva.log"); }

  ScratchDir logs_dir_;
  logging_setup::LogTree logs_;
  std::unique_ptr<App> app_;
};

// The text of the thrown exception stands for document content: it may appear neither in the
// answer nor in the log, and the test searches both for it.
TEST_F(AppTest, UnexpectedFailuresGiveFreshIdsEachInExactlyOneLogLine) {
  app_->router().add("GET", "/api/boom", [](Request&) -> Response {
    throw std::runtime_error("cell text Mario Rossi");
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    Request r = request("GET", "/api/boom");
    // Without an Origin header there would be no page to allow, and the check of the cross-origin
    // header below would have nothing to show.
    r.headers.add("Origin", "pavilune://localhost");
    const Response answer = app_->handle(r);
    ASSERT_EQ(answer.status, 500);
    const json body = json::parse(answer.body);
    EXPECT_EQ(body["error"]["code"], "E_INTERNAL");
    // The id is the sole parameter: a client learns nothing else about the failure and can only
    // quote the id to find the log line.
    ASSERT_EQ(body["error"]["params"].size(), 1u);
    const std::string id = body["error"]["params"]["correlation_id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
    // Readable by the interface's page: inside the cross-origin layer.
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Origin"), "pavilune://localhost");
    EXPECT_EQ(answer.headers.get("Cache-Control"), "no-store");
    EXPECT_EQ(answer.body.find("Mario"), std::string::npos);
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);
  const std::string text = log_text();
  EXPECT_EQ(text.find("Mario"), std::string::npos);
  // Counting the matches catches both a failure that was never logged and one logged twice on its
  // way through the layers. Each matching line must also parse as one JSON object by itself.
  for (const std::string& id : ids) {
    int found = 0;
    for (const std::string& line : lines_of(text)) {
      if (line.find(id) == std::string::npos) continue;
      ++found;
      const json record = json::parse(line);
      EXPECT_EQ(record["msg"], "unexpected error") << line;
      EXPECT_EQ(record["error_code"], "E_INTERNAL") << line;
      EXPECT_EQ(record["correlation_id"], id) << line;
    }
    EXPECT_EQ(found, 1) << id;
  }
}

// One thrown error and the answer it must give. The body is compared as text, so the order of the
// members and the absence of blanks are part of the expectation.
struct Raised {
  ErrorCode code;
  core::Params params;
  int status;
  std::string body;
};

class ErrorEnvelope : public AppTest, public ::testing::WithParamInterface<Raised> {};

TEST_P(ErrorEnvelope, CarriesTheCodeAndParamsWithTheCodesStatus) {
  const Raised raised = GetParam();
  // The handler captures its own copy of the case, and the error leaves it as any route's would,
  // so the translation into status and envelope happens entirely in handle().
  app_->router().add("GET", "/api/raise", [raised](Request&) -> Response {
    throw core::MorvaError(raised.code, raised.params);
  });
  Request r = request("GET", "/api/raise");
  const Response answer = app_->handle(r);
  EXPECT_EQ(answer.status, raised.status);
  EXPECT_EQ(answer.body, raised.body);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.headers.get("Cache-Control"), "no-store");
}

// The two not-found codes give 404 and INTERNAL gives 500; the other codes here, CANCELLED and
// UNAUTHORIZED included, give 422. An INTERNAL raised on purpose keeps its own params and gets no
// correlation id, unlike an unexpected exception. The INVALID_PLAN case shows that numbers and
// booleans keep their JSON type and the params their order.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorEnvelope,
    ::testing::Values(
        Raised{ErrorCode::PROFILE_NOT_FOUND,
               {},
               404,
               R"({"error":{"code":"E_PROFILE_NOT_FOUND","params":{}}})"},
        Raised{ErrorCode::FILE_NOT_FOUND,
               {{"reason", "gone"}},
               404,
               R"({"error":{"code":"E_FILE_NOT_FOUND","params":{"reason":"gone"}}})"},
        Raised{ErrorCode::INTERNAL,
               {{"reason", "x"}},
               500,
               R"({"error":{"code":"E_INTERNAL","params":{"reason":"x"}}})"},
        Raised{ErrorCode::CANCELLED, {}, 422, R"({"error":{"code":"E_CANCELLED","params":{}}})"},
        Raised{
            ErrorCode::UNAUTHORIZED, {}, 422, R"({"error":{"code":"E_UNAUTHORIZED","params":{}}})"},
        Raised{
            ErrorCode::INVALID_PLAN,
            {{"reason", "no_zones"}, {"count", 2}, {"ok", true}},
            422,
            R"({"error":{"code":"E_INVALID_PLAN","params":{"reason":"no_zones","count":2,"ok":true}}})"},
        Raised{ErrorCode::KEY_MISMATCH,
               {},
               422,
               R"({"error":{"code":"E_KEY_MISMATCH","params":{}}})"}));

// The configuration of this fixture carries no start-up state, so these paths are unknown to the
// router. They get its plain "detail" answer, not the error envelope, even with a valid token.
TEST_F(AppTest, WithoutAStartUpStateTheStorageRoutesDoNotExist) {
  EXPECT_EQ(app_->memory_mb(), 2048);
  for (const char* path : {"/api/settings", "/api/startup", "/api/recent", "/api/profiles"}) {
    Request r = request("GET", path);
    const Response answer = app_->handle(r);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, R"({"detail":"Not Found"})") << path;
  }
}

TEST_F(AppTest, RoutingMatchesParamsMethodsAndHead) {
  app_->router().add("GET", "/api/items/{id}", [](Request& r) {
    return Response::json(200, json{{"id", r.param("id")}});
  });
  // A second method on the same pattern: a request with neither method then gets 405 with both
  // listed in "Allow", instead of 404.
  app_->router().add("PUT", "/api/items/{id}", [](Request&) { return Response::empty(204); });
  app_->router().add("GET", "/api/count", [](Request& r) -> Response {
    const auto n = r.query_value("n");
    // A missing, an empty and a non-numeric value are all refused the same way; "x1" fails on its
    // first character.
    if (!n || n->empty() || n->find_first_not_of("0123456789") != std::string_view::npos) {
      throw InvalidParam("query", "n");
    }
    return Response::json(200, json{{"n", std::string(*n)}});
  });
  // The parameter reaches the handler percent-decoded: "a%20b" becomes "a b".
  Request got = request("GET", "/api/items/a%20b");
  EXPECT_EQ(app_->handle(got).body, R"({"id":"a b"})");
  // No HEAD route was added; the GET route answers it. "Allow" below nevertheless names just the
  // methods that were registered.
  Request head = request("HEAD", "/api/items/x");
  EXPECT_EQ(app_->handle(head).status, 200);
  Request deleted = request("DELETE", "/api/items/x");
  const Response refused = app_->handle(deleted);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.headers.get("Allow"), "GET, PUT");
  // A parameter stands for exactly one non-empty path segment, so neither "/api/items/" nor
  // "/api/items/a/b" matches.
  Request empty_param = request("GET", "/api/items/");
  EXPECT_EQ(app_->handle(empty_param).status, 404);
  Request nested = request("GET", "/api/items/a/b");
  EXPECT_EQ(app_->handle(nested).status, 404);
  Request bad = request("GET", "/api/count?n=x1");
  const Response invalid = app_->handle(bad);
  EXPECT_EQ(invalid.status, 422);
  // The location is built from the two arguments of InvalidParam, and the answer has the "detail"
  // form, not the error envelope.
  EXPECT_EQ(json::parse(invalid.body)["detail"][0]["loc"], (json::array({"query", "n"})));
  Request good = request("GET", "/api/count?m=1&n=42");
  EXPECT_EQ(app_->handle(good).body, R"({"n":"42"})");
}

// One body and its expected outcome. The name becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores.
struct Body {
  const char* name;
  std::string bytes;
  const char* reason;  // nullptr: accepted
};

// Valid JSON of exactly `size` bytes, an empty array followed by blanks, so that size alone can be
// the ground for refusal. Sizes below 2 would cut the brackets.
std::string padded(std::size_t size) {
  std::string body = "[]";
  body.resize(size, ' ');
  return body;
}

// Arrays nested `depth` deep.
std::string nested(std::size_t depth) {
  // Takes two bytes per level: a depth of 2 gives "[[]]".
  return std::string(depth, '[') + std::string(depth, ']');
}

class JsonBody : public ::testing::TestWithParam<Body> {};

TEST_P(JsonBody, IsReadWholeOrRefusedWithTheCallersCode) {
  // The outcome must not depend on where the connection cuts the bytes. With chunks of 7, the ten
  // bytes of "escaped_lone_surrogate" are split inside the escape itself.
  for (std::size_t chunk : {1ul << 20, 7ul, 4096ul}) {
    Request r = request("PUT", "/api/x");
    r.body = chunked(GetParam().bytes, chunk);
    if (GetParam().reason) {
      // The code is the caller's choice and must come back unchanged; just the reason is decided
      // by the reader.
      EXPECT_MORVA_ERROR(json_body(r, ErrorCode::SETTINGS_INVALID), ErrorCode::SETTINGS_INVALID,
                         GetParam().reason, morva::testing::NO_PART);
    } else {
      // Every accepted body in the table is an empty array with or without blanks, so one expected
      // value serves them all. A new accepted case must keep to that.
      EXPECT_EQ(json_body(r, ErrorCode::SETTINGS_INVALID), Json::array()) << chunk;
    }
  }
}

// The limits are tested from both sides: MAX_BODY passes and one byte more does not.
// "deep_and_unclosed" is not valid JSON either, yet must report "too_deep", so the depth has to be
// judged before the syntax; that also keeps a hundred thousand levels away from the parser.
INSTANTIATE_TEST_SUITE_P(
    Bodies, JsonBody,
    ::testing::Values(Body{"exactly_the_limit", padded(MAX_BODY), nullptr},
                      Body{"one_byte_over", padded(MAX_BODY + 1), "too_large"},
                      Body{"empty", "", "not_json"},
                      Body{"byte_order_mark", "\xEF\xBB\xBF[]", "not_json"},
                      Body{"invalid_utf8", "[\"\xC3\x28\"]", "not_json"},
                      Body{"lone_surrogate_bytes", "[\"\xED\xA0\x80\"]", "not_json"},
                      Body{"not_json", "tru", "not_json"}, Body{"two_values", "[] []", "not_json"},
                      Body{"blanks_around", " \n[]\t", nullptr},
                      Body{"number_out_of_range", "[1e400]", "not_json"},
                      Body{"escaped_lone_surrogate", "[\"\\ud800\"]", "not_json"},
                      Body{"one_level_too_deep", nested(MAX_JSON_DEPTH + 1), "too_deep"},
                      Body{"hundred_thousand_deep", nested(100'000), "too_deep"},
                      Body{"deep_and_unclosed", std::string(100'000, '{'), "too_deep"}),
    [](const auto& info) { return std::string(info.param.name); });

// json_body() refuses by size, depth and syntax but not by kind; a route that needs an object has
// to check for it or use json_object_body().
TEST(JsonBodyKinds, EveryKindIsReturnedForTheCallerToCheck) {
  for (const char* text : {"{}", "\"x\"", "1.5", "true", "null", "[1]"}) {
    Request r = request("PUT", "/api/x");
    r.body = chunked(text, 2);
    EXPECT_EQ(json_body(r, ErrorCode::INVALID_PLAN), Json::parse(text)) << text;
  }
  Request repeated = request("PUT", "/api/x");
  repeated.body = chunked(R"({"a": 1, "a": 2})", 3);
  // A repeated member is no error: the last value wins.
  EXPECT_EQ(json_body(repeated, ErrorCode::INVALID_PLAN)["a"], 2);
}

TEST(JsonBodyDepth, CountsOnlyTheBracketsOutsideTexts) {
  Request deepest = request("PUT", "/api/x");
  // The deepest nesting still allowed; "one_level_too_deep" above holds the other side of this
  // limit.
  deepest.body = chunked(nested(MAX_JSON_DEPTH), 5);
  EXPECT_TRUE(json_body(deepest, ErrorCode::INVALID_PLAN).is_array());
  // Brackets inside texts, escaped quotes included, nest nothing.
  const std::string text =
      "{\"a\": \"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\", \"b\": [[1]]}";
  // If the escaped quote were taken for the end of the text, the 200 braces behind it would count
  // as nesting and the body would be refused.
  Request quoted = request("PUT", "/api/x");
  quoted.body = chunked(text, 9);
  EXPECT_EQ(json_body(quoted, ErrorCode::INVALID_PLAN)["b"], Json::parse("[[1]]"));
  // Only depth is judged here, not balance: surplus closing brackets must not push the count below
  // zero, where an unsigned counter would wrap to a huge depth.
  EXPECT_TRUE(json_depth_within("[]]]]]]][", 1));
  // Objects and arrays count together: two objects and one array make three levels, one more than
  // allowed.
  EXPECT_FALSE(json_depth_within("{\"a\":{\"b\":[]}}", 2));
}

TEST(JsonObjectBody, RefusesEveryOtherKindAndMayTakeEmptyAsAnObject) {
  for (const char* text : {"[]", "\"x\"", "1", "null", "true"}) {
    Request r = request("PUT", "/api/x");
    r.body = chunked(text, 2);
    EXPECT_MORVA_ERROR(json_object_body(r, ErrorCode::INVALID_PLAN), ErrorCode::INVALID_PLAN,
                       "not_object", morva::testing::NO_PART);
  }
  // This request has no body reader at all, which counts as an empty body. Empty is taken as {}
  // just when the last argument asks for it; by default it is "not_json".
  Request empty = request("PUT", "/api/x");
  EXPECT_EQ(json_object_body(empty, ErrorCode::INVALID_PLAN, MAX_BODY, true), Json::object());
  EXPECT_MORVA_ERROR(json_object_body(empty, ErrorCode::INVALID_PLAN), ErrorCode::INVALID_PLAN,
                     "not_json", morva::testing::NO_PART);
}

TEST(ApiPathSpellings, AreRecognisedOnlyWhenTheyDecodeToApi) {
  struct Case {
    const char* path;
    bool api;
  };
  // Decoding is repeated: "%2561" gives "%61" and then "a", and "%252561" needs a third round.
  // Letter case and doubled leading slashes do not matter. The test is on the beginning of the
  // path, so "/apix" counts as well while "/x/api" does not.
  for (const Case& c : {Case{"/api/health", true}, Case{"/API/health", true}, Case{"//api", true},
                        Case{"/%61pi/x", true}, Case{"/%2561%2570%2569/x", true},
                        Case{"/%252561pi", true}, Case{"/apix", true}, Case{"/", false},
                        Case{"/ap", false}, Case{"/x/api", false}, Case{"/assets/app.js", false}}) {
    EXPECT_EQ(spells_api_path(c.path), c.api) << c.path;
  }
}

TEST_F(AppTest, ShutdownRunsEveryStepWhenOneFails) {
  std::vector<std::string> ran;
  app_->on_shutdown("cancel_jobs", [&] { ran.push_back("cancel_jobs"); });
  app_->on_shutdown("stop_spare", [&] {
    ran.push_back("stop_spare");
    // An error with a code of its own keeps it in the log line, whereas the plain exception of the
    // next step is logged as E_INTERNAL without its text.
    core::raise_error(ErrorCode::WRITE_FAILED, "pipe");
  });
  app_->on_shutdown("stop_analyst", [&] {
    ran.push_back("stop_analyst");
    throw std::runtime_error("secret path /home/user/x.xlsx");
  });
  app_->on_shutdown("clear_sessions", [&] { ran.push_back("clear_sessions"); });
  // The result is the number of steps that failed, not of those that ran.
  EXPECT_EQ(app_->shutdown(), 2);
  EXPECT_EQ(ran, (std::vector<std::string>{"cancel_jobs", "stop_spare", "stop_analyst",
                                           "clear_sessions"}));
  // The steps are used up by the first call: a second one runs nothing and so reports no failure.
  EXPECT_EQ(app_->shutdown(), 0);
  EXPECT_EQ(ran.size(), 4u);
  const std::vector<std::string> lines = lines_of(log_text());
  // One line for each failed step, in the order they ran, with the step's name as "phase"; the
  // steps that succeed leave no line at this level.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["error_code"], "E_WRITE_FAILED");
  EXPECT_EQ(json::parse(lines[0])["phase"], "stop_spare");
  EXPECT_EQ(json::parse(lines[1])["error_code"], "E_INTERNAL");
  EXPECT_EQ(json::parse(lines[1])["phase"], "stop_analyst");
  EXPECT_EQ(log_text().find("secret"), std::string::npos);
}

class StaticMount : public ::testing::Test {
 protected:
  // Lays out a served folder "dist" with files that must stay out of reach next to it and in a
  // separate folder. The links cover three cases: to a file outside, to a folder outside, and to a
  // file inside "dist" itself.
  StaticMount() {
    std::filesystem::create_directories(ui_.path() / "dist" / "assets");
    ui_.write("dist/index.html", "<!doctype html><p>ui</p>");
    ui_.write("dist/assets/app.js", "console.log(1)");
    outside_.write("secret.txt", "outside");
    // Right above the served folder, where ".." would lead.
    ui_.write("secret.txt", "outside");
    std::filesystem::create_symlink(outside_.path("secret.txt"), ui_.path() / "dist" / "out.txt");
    std::filesystem::create_symlink(outside_.path(), ui_.path() / "dist" / "linked");
    std::filesystem::create_symlink(ui_.path() / "dist" / "index.html",
                                    ui_.path() / "dist" / "inner.html");
  }
  // Each test builds its application itself, so that it can change the folder on disk first.
  std::unique_ptr<App> app(const std::filesystem::path& folder) {
    return create_app(ApiConfig{.token = TOKEN, .static_dir = folder}, logs_);
  }

  ScratchDir ui_;
  ScratchDir outside_;
  logging_setup::LogTree logs_;
};

TEST_F(StaticMount, ServesTheFolderWithTheInterfacePolicy) {
  auto served = app(ui_.path() / "dist");
  // Sent without a token: the interface's own files have to load before a page can present one.
  Request root = request("GET", "/", false);
  const Response index = served->handle(root);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><p>ui</p>");
  EXPECT_EQ(index.headers.get("Content-Security-Policy"), UI_CSP);
  EXPECT_EQ(index.headers.get("X-Frame-Options"), "DENY");
  Request script = request("GET", "/assets/app.js", false);
  const Response js = served->handle(script);
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  // A folder is neither listed nor redirected, it is simply not found.
  Request folder = request("GET", "/assets/", false);
  EXPECT_EQ(served->handle(folder).status, 404);
}

TEST_F(StaticMount, RefusesTraversalEncodedTraversalAndLinks) {
  auto served = app(ui_.path() / "dist");
  // This folder has to exist for its target to mean anything: if the encoded slashes were
  // followed, dist/deep/../../secret.txt would lead to the file right above "dist".
  std::filesystem::create_directories(ui_.path() / "dist" / "deep");
  // Some of these name a file that does exist inside the folder, such as "/./index.html" and
  // "/inner.html": dot segments are refused, not resolved, and a link is refused wherever it
  // points.
  for (const char* target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/%2e%2e/secret.txt",
        "/deep/..%2f..%2fsecret.txt", "/out.txt", "/linked/secret.txt", "/inner.html",
        "/assets\\..\\index.html", "/./index.html", "/index.html%00.js", "/missing.js"}) {
    Request r = request("GET", target, false);
    const Response answer = served->handle(r);
    EXPECT_EQ(answer.status, 404) << target;
    // The status would not show content sent along with a refusal, so the body is searched too.
    // Both files out of reach hold this same word.
    EXPECT_EQ(answer.body.find("outside"), std::string::npos) << target;
  }
}

TEST_F(StaticMount, AFolderWithoutIndexFallsBackToThePlaceholderPage) {
  // Removed before the application is created, so that it starts with a folder that has no index.
  std::filesystem::remove(ui_.path() / "dist" / "index.html");
  auto served = app(ui_.path() / "dist");
  Request root = request("GET", "/", false);
  const Response page = served->handle(root);
  EXPECT_EQ(page.status, 200);
  // The literal repeats kVersion from version.hpp and must be changed together with it. The page
  // comes with a policy of its own, different from the interface's.
  EXPECT_EQ(page.body, placeholder_page("1.0.36"));
  EXPECT_EQ(page.headers.get("Content-Security-Policy"), PLACEHOLDER_CSP);
}

TEST(FindUi, TakesTheNearestBuiltInterfaceAndPassesOverOneWithoutIndex) {
  ScratchDir tree;
  const auto bin = tree.path() / "a" / "b" / "bin";
  std::filesystem::create_directories(bin);
  EXPECT_EQ(find_ui(bin), std::nullopt);
  std::filesystem::create_directories(tree.path() / "a" / "app" / "dist");
  tree.write("a/app/dist/index.html", "x");
  std::filesystem::create_directories(tree.path() / "a" / "b" / "app" / "dist");
  // The nearer a/b/app/dist exists by now but has no index.html, so the search goes on upwards.
  // Once the file is written below, the nearer folder wins.
  EXPECT_EQ(find_ui(bin), tree.path() / "a" / "app" / "dist");
  tree.write("a/b/app/dist/index.html", "y");
  EXPECT_EQ(find_ui(bin), tree.path() / "a" / "b" / "app" / "dist");
}

TEST(Placeholder, EscapesTheVersionAndChangesNothingElse) {
  const std::string plain = placeholder_page("1.0.36");
  EXPECT_NE(plain.find(R"(<div class="num" id="version">1.0.36</div>)"), std::string::npos);
  EXPECT_EQ(plain.find("__VERSION__"), std::string::npos);
  const std::string hostile = placeholder_page("<b>&\"'");
  EXPECT_NE(hostile.find(R"(id="version">&lt;b&gt;&amp;&quot;&#x27;</div>)"), std::string::npos);
  EXPECT_EQ(hostile.find("<b>"), std::string::npos);
  // The 6 is the length of "1.0.36" in the plain page. The escaped text has 26 characters, so the
  // pages differ by 20, which holds only if the version is inserted once and nothing else changes.
  // A plain version of another length needs another number here.
  EXPECT_EQ(hostile.size() - plain.size(), std::string("&lt;b&gt;&amp;&quot;&#x27;").size() - 6);
}

TEST(Token, IsFortyThreeUrlSafeCharactersAndFreshEachTime) {
  const std::string a = make_token();
  const std::string b = make_token();
  // 43 characters are what 32 bytes give in base64 without padding: 256 bits in groups of 6,
  // rounded up.
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{43}"))) << a;
  EXPECT_NE(a, b);
  // RFC 4648 section 5 test vectors, without padding.
  EXPECT_EQ(base64url(""), "");
  // One byte leaves a group to be filled with zero bits: 01100110 splits into 011001 and 100000,
  // which are "Z" and "g".
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foobar"), "Zm9vYmFy");
  // These bytes split into the groups 62, 63, 63, 62, the two values for which the URL-safe
  // alphabet differs from the standard one.
  EXPECT_EQ(base64url("\xfb\xff\xfe"), "-__-");
}

TEST(DevOrigin, HasExactlyTheLoopbackForm) {
  // Ports of two and of five digits are the shortest and longest accepted; the one-digit and
  // six-digit ports below lie just outside.
  for (const char* ok :
       {"http://127.0.0.1:5173", "http://127.0.0.1:80", "http://127.0.0.1:65535"}) {
    EXPECT_TRUE(dev_origin_ok(ok)) << ok;
  }
  // The whole text must match, so a trailing slash or a leading blank is enough to refuse it, and
  // "localhost" is not taken as another spelling of the address.
  for (const char* bad :
       {"", "http://127.0.0.1:5", "http://127.0.0.1:123456", "http://127.0.0.1:5173/",
        "https://127.0.0.1:5173", "http://localhost:5173", "http://127.0.0.1:51a3",
        " http://127.0.0.1:5173"}) {
    EXPECT_FALSE(dev_origin_ok(bad)) << bad;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
