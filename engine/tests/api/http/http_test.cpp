// The request pipeline through a real client on 127.0.0.1: host check,
// cross-origin rules, token guard, security headers, the routing's own
// answers and the body limit, against the engine as the shell starts it and
// against the development server.
#include <gtest/gtest.h>

#include "tests/api/engine_process.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;
using nlohmann::json;

// Drives two running engines through a real HTTP client and compares status, body and headers of
// what comes back. SetUpTestSuite starts both processes and has each announced before a test asks
// for a port or token. The tests then reach them through sidecar() and dev(), sending either with
// get() or with a client of their own where the method is not GET. The same two processes serve a
// whole suite, so whatever a request changes inside an engine is still there for the tests that
// follow.
class Http : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of a suite, not before each test, which
  // spares a process start for every case. A failure to start therefore affects the whole suite.
  static void SetUpTestSuite() {
    sidecar_ = new EngineProcess(Options{});
    sidecar_->announce();
    dev_ =
        new EngineProcess(Options{.program = "morva-dev", .args = {"--port", "0", "--no-browser"}});
    dev_->announce_dev();
  }
  static void TearDownTestSuite() {
    delete sidecar_;
    delete dev_;
  }
  static EngineProcess& sidecar() { return *sidecar_; }
  static EngineProcess& dev() { return *dev_; }

  // Takes a new client for every call, so no request depends on a connection left by an earlier
  // one. The Result is false when no answer arrived at all, which is why callers assert on it
  // before they look at the status.
  static httplib::Result get(const EngineProcess& engine, const std::string& path,
                             const httplib::Headers& headers) {
    auto client = engine.client();
    return client.Get(path.c_str(), headers);
  }

 private:
  // Pointers rather than objects, because the processes may start only when SetUpTestSuite runs
  // and not during static initialisation.
  static inline EngineProcess* sidecar_ = nullptr;
  static inline EngineProcess* dev_ = nullptr;
};

TEST_F(Http, AForeignHostIsRefusedOnEveryPathBeforeTheToken) {
  for (const char* host : {"evil.test", "127.0.0.2", "evil.test:8765", ""}) {
    for (const char* path : {"/", "/api/health", "/api/unknown", "/nothing"}) {
      // The right token goes along on purpose: a 400 can then only come from the host check.
      // Without that check these paths would give differing answers, such as 200 for the page and
      // 404 for an unknown path.
      httplib::Headers headers = sidecar().auth();
      headers.emplace("Host", host);
      auto answer = get(sidecar(), path, headers);
      ASSERT_TRUE(answer) << host << path;
      EXPECT_EQ(answer->status, 400) << host << path;
      EXPECT_EQ(answer->body, "Invalid host header") << host << path;
    }
  }
}

TEST_F(Http, TheHostsPortMustBeTheEngines) {
  // A host without a port passes, but a port that is given must match as a whole. With the engine
  // on 40000 the fourth row sends localhost:400001, which a comparison of the beginning alone
  // would let through. A colon with nothing after it is refused as well, although leaving out both
  // is accepted.
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"localhost:" + std::to_string(sidecar().port()), 200},
           {"localhost", 200},
           {"localhost:1", 400},
           {"localhost:" + std::to_string(sidecar().port()) + "1", 400},
           {"localhost:", 400}}) {
    httplib::Headers headers = sidecar().auth();
    headers.emplace("Host", host);
    auto answer = get(sidecar(), "/api/health", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status) << host;
  }
}

TEST_F(Http, HealthAnswersTheVersionWithTheToken) {
  auto answer = get(sidecar(), "/api/health", sidecar().auth());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Compared byte for byte, so key order and the lack of blanks count, and a new engine version
  // has to be entered here too.
  EXPECT_EQ(answer->body, R"({"status":"ok","version":"1.0.36"})");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
}

// One row of the token table. The name becomes part of the test's name, so it must be unique and
// may hold only letters, digits and underscores.
struct Authorization {
  const char* name;
  std::optional<std::string> value;  // nullopt: no header; "{T}" stands for the token
  int status;
};

// Inherits the engines from Http but is a suite of its own, so SetUpTestSuite runs again for it
// and it gets its own pair of processes with another token.
class TokenGuard : public Http, public ::testing::WithParamInterface<Authorization> {};

TEST_P(TokenGuard, AcceptsOnlyTheExactBearerValue) {
  httplib::Headers headers;
  // A missing value sends no Authorization header, while an empty string sends the header with
  // nothing in it. Both must end in 401, but they take different ways through the guard.
  if (GetParam().value) {
    std::string value = *GetParam().value;
    // The rows are built when the tests are registered, before an engine has made its token, so
    // the real one can only be put in here. The 3 is the length of the placeholder: "Bearer {T}x"
    // becomes the scheme, the token and a trailing x.
    const std::size_t at = value.find("{T}");
    if (at != std::string::npos) value.replace(at, 3, sidecar().token());
    headers.emplace("Authorization", value);
  }
  auto answer = get(sidecar(), "/api/health", headers);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, GetParam().status);
  // The guard's refusal goes out without the headers that routed /api answers carry; compare the
  // 404 for an unknown API path, which has both of them.
  if (GetParam().status == 401) {
    EXPECT_EQ(answer->body, R"({"error":{"code":"E_UNAUTHORIZED","params":{}}})");
    EXPECT_FALSE(answer->has_header("Cache-Control"));
    EXPECT_FALSE(answer->has_header("X-Content-Type-Options"));
  } else {
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  }
}

// Blanks around the whole value are not part of an HTTP field value and do no harm, but a second
// blank between scheme and token does. The scheme is compared with its case, so "bearer" is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Values, TokenGuard,
    ::testing::Values(Authorization{"right", "Bearer {T}", 200},
                      Authorization{"blanks_around", "  Bearer {T} ", 200},
                      Authorization{"lower_case_scheme", "bearer {T}", 401},
                      Authorization{"two_spaces", "Bearer  {T}", 401},
                      Authorization{"missing", std::nullopt, 401}, Authorization{"empty", "", 401},
                      Authorization{"other_scheme", "Basic {T}", 401},
                      Authorization{"trailing_text", "Bearer {T}x", 401},
                      Authorization{"token_alone", "{T}", 401},
                      Authorization{"wrong_token",
                                    "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 401}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Http, OtherSpellingsOfApiNeverPassWithoutTheToken) {
  // Each spelling goes out twice, bare and with the token. %61 is an encoded "a", and %2561
  // becomes %61 after one decoding and "a" only after a second. /apix shows that the guard covers
  // more than the exact /api segment, so a path that merely resembles it needs the token as well.
  for (const char* path : {"/%61pi/health", "/API/health", "//api/health", "/%2561pi/health",
                           "/Api/settings", "/%2fapi/health", "/apix", "/api", "///API//startup"}) {
    auto bare = get(sidecar(), path, {});
    ASSERT_TRUE(bare) << path;
    EXPECT_EQ(bare->status, 401) << path;
    auto with_token = get(sidecar(), path, sidecar().auth());
    ASSERT_TRUE(with_token) << path;
    // Only "not 401" is asked, because past the guard the routing decides, and these spellings
    // need not all lead to a route.
    EXPECT_NE(with_token->status, 401) << path;
  }
  // The encoded spelling of a real route reaches it only with the token.
  auto routed = get(sidecar(), "/%61pi/health", sidecar().auth());
  EXPECT_EQ(routed->status, 200);
}

TEST_F(Http, UnknownApiPathWithTheTokenIsTheRoutingsNotFound) {
  auto answer = get(sidecar(), "/api/unknown", sidecar().auth());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  // The routing answers with a "detail" text, the guard with an "error" object, so the body tells
  // which of the two spoke.
  EXPECT_EQ(answer->body, R"({"detail":"Not Found"})");
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer");
  // These two belong to the answers outside /api and must not appear on API answers.
  EXPECT_FALSE(answer->has_header("Content-Security-Policy"));
  EXPECT_FALSE(answer->has_header("X-Frame-Options"));
}

TEST_F(Http, ThePageNeedsNoTokenAndBringsItsOwnPolicy) {
  auto answer = get(sidecar(), "/", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("<!doctype html>"), std::string::npos);
  EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "DENY");
  // The page's policy is compared whole, so a change to the page's needs for styles, scripts or
  // images has to be repeated here.
  EXPECT_EQ(
      answer->get_header_value("Content-Security-Policy"),
      "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src 'none'");
  // Outside /api an unknown path gets the interface policy.
  auto missing = get(sidecar(), "/nothing-here", {});
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("X-Frame-Options"), "DENY");
  // The page's own policy has no frame-ancestors part, so finding one proves that the unknown path
  // got the other policy.
  EXPECT_NE(missing->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
}

TEST_F(Http, OptionsWithoutPreflightHeadersNeedsNoTokenAndIsNotAllowed) {
  auto client = sidecar().client();
  // With neither Origin nor Access-Control-Request-Method this is no preflight, so it goes on to
  // the routing. The 405 instead of a 401 shows that the token guard lets OPTIONS pass.
  auto answer = client.Options("/api/health", httplib::Headers{});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
  EXPECT_EQ(answer->body, R"({"detail":"Method Not Allowed"})");
  EXPECT_EQ(answer->get_header_value("Allow"), "GET");
}

TEST_F(Http, WrongMethodIsTheRoutingsMethodNotAllowed) {
  auto client = sidecar().client();
  // The token is needed to get as far as the routing; without it the guard would answer 401 before
  // the method mattered.
  auto answer = client.Delete("/api/health", sidecar().auth());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 405);
  EXPECT_EQ(answer->get_header_value("Allow"), "GET");
}

// Builds the headers a browser sends ahead of a cross-origin request. A null `headers` leaves the
// third one out, as a browser does when the page adds no special header.
httplib::Headers preflight(const char* origin, const char* method, const char* headers) {
  httplib::Headers h{{"Origin", origin}, {"Access-Control-Request-Method", method}};
  if (headers) h.emplace("Access-Control-Request-Headers", headers);
  return h;
}

TEST_F(Http, PreflightOfTheDevelopmentOriginDependsOnTheServer) {
  // The same preflight goes to both servers, so the differing results come from the server alone.
  // The shell's engine does not know the development origin and names no allowed one.
  auto refused = sidecar().client().Options(
      "/api/health", preflight("http://localhost:5173", "GET", "authorization"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));

  auto allowed = dev().client().Options("/api/health",
                                        preflight("http://localhost:5173", "GET", "authorization"));
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(allowed->get_header_value("Access-Control-Max-Age"), "600");
  EXPECT_FALSE(allowed->has_header("Access-Control-Allow-Credentials"));
}

TEST_F(Http, PreflightFromTheShellChecksMethodAndHeaders) {
  struct Case {
    const char* method;
    const char* headers;
    int status;
  };
  // The accepted rows show that the header list may have a blank after its comma or not, and that
  // case is ignored. The refused rows each break one thing: PATCH comes without a header list, so
  // only the method can be the cause, and GET is refused for x-other alone.
  for (const Case& c : {Case{"PUT", "authorization, content-type", 200},
                        Case{"DELETE", "X-File-Name,X-Morva-Add", 200}, Case{"PATCH", nullptr, 400},
                        Case{"GET", "x-other", 400}}) {
    auto answer = sidecar().client().Options(
        "/api/settings", preflight("pavilune://localhost", c.method, c.headers));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.method;
  }
}

TEST_F(Http, AnswersToAnAllowedOriginCarryTheCrossOriginHeadersAlsoWhenRefused) {
  httplib::Headers headers{{"Origin", "pavilune://localhost"}};
  // No token is sent yet. The cross-origin headers must be on the 401 too, or the browser would
  // hide the refusal from the shell's page.
  auto refused = get(sidecar(), "/api/health", headers);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "pavilune://localhost");
  EXPECT_EQ(refused->get_header_value("Access-Control-Expose-Headers"), "Content-Disposition");
  headers.emplace("Authorization", "Bearer " + sidecar().token());
  auto passed = get(sidecar(), "/api/health", headers);
  EXPECT_EQ(passed->get_header_value("Access-Control-Allow-Origin"), "pavilune://localhost");
  // Another origin's answer is served but not readable by its page.
  headers = sidecar().auth();
  headers.emplace("Origin", "http://localhost:5173");
  auto foreign = get(sidecar(), "/api/health", headers);
  EXPECT_EQ(foreign->status, 200);
  // The engine still answers 200 because the token is right; leaving this header out is what makes
  // the browser withhold the answer from the page.
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
}

TEST_F(Http, JsonBodiesStopAtOneMebibyte) {
  struct Case {
    std::size_t size;
    int status;
    const char* reason;
  };
  // The limit itself is still accepted: 1024 times 1024 is 1,048,576 bytes, and one byte more is
  // refused with 422.
  for (const Case& c : {Case{1'048'576, 200, nullptr}, Case{1'048'577, 422, "too_large"}}) {
    std::string body = "{}";
    // Blanks after the closing brace keep the text valid JSON, so only its size can decide the
    // result.
    body.resize(c.size, ' ');
    auto client = sidecar().client();
    auto answer = client.Put("/api/settings", sidecar().auth(), body, "application/json");
    ASSERT_TRUE(answer) << c.size;
    EXPECT_EQ(answer->status, c.status) << c.size;
    if (c.reason) {
      EXPECT_EQ(json::parse(answer->body)["error"]["params"]["reason"], c.reason);
    }
    // The connection stays usable after a refused body.
    auto next = client.Get("/api/health", sidecar().auth());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

// The head announces 1,000,000,000 bytes and only two follow, so an engine that read the body
// first would wait for the other 999,999,998 and the exchange would not end with this answer.
TEST_F(Http, ABodyOnAMethodThatTakesNoneIsRefusedUnread) {
  // Declared far larger than anything sent: the engine must answer without
  // waiting for (or keeping) the body.
  const std::string answer = raw_exchange(
      sidecar().port(), "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            sidecar().token() +
                            "\r\nConnection: close\r\nContent-Length: 1000000000\r\n\r\n{}");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  // An ordinary request on the raw socket is answered as by any client.
  const std::string health =
      raw_exchange(sidecar().port(),
                   "GET /%61pi/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  // 401 is the expected result, as this request carries no token; it has passed the host check
  // with a bare localhost.
  EXPECT_TRUE(health.starts_with("HTTP/1.1 401")) << health;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
