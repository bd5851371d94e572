// The body caps of the export side's JSON routes, on the whole application:
// each reads a body up to its own cap, above the largest job state the
// interface sends with a plan or a save, and refuses one byte more with
// "too_large" before it looks at the file the path names.
#include <gtest/gtest.h>

#include <string>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/job_save_routes.hpp"
#include "morva/storage/workspace/layout.hpp"
#include "tests/api/app_request.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using json = nlohmann::ordered_json;

// A JSON object of exactly `size` bytes: {"pad": "xx…"}.
std::string padded(std::size_t size) {
  const std::string open = R"({"pad": ")";
  const std::string close = R"("})";
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

struct Cap {
  const char* name;
  const char* path;
  std::size_t cap;
};

class ExportBodyCaps : public ::testing::TestWithParam<Cap> {
 protected:
  ExportBodyCaps() : app_(create_app(ApiConfig{.token = testing::TEST_TOKEN}, logs_)) {}

  Response post(const std::string& target, std::string body) {
    return testing::app_request(*app_, "POST", target, std::move(body));
  }

  logging_setup::LogTree logs_;
  std::unique_ptr<App> app_;
};

std::string reason_of(const Response& r) {
  const json body = json::parse(r.body);
  const json& params = body["error"]["params"];
  return params.contains("reason") ? params["reason"].get<std::string>() : "";
}

TEST_P(ExportBodyCaps, ReadsUpToTheCapAndRefusesOneByteMore) {
  const Cap& c = GetParam();
  // The job state the interface saves and sends along fits under every cap.
  ASSERT_GT(c.cap, storage::workspace::MAX_STATE);

  const Response over = post(c.path, padded(c.cap + 1));
  EXPECT_EQ(over.status, 422);
  EXPECT_EQ(json::parse(over.body)["error"]["code"], "E_INVALID_PLAN");
  EXPECT_EQ(reason_of(over), "too_large");

  // At the cap the body is read: what answers is the unknown file or the
  // plan, never the size.
  const Response at = post(c.path, padded(c.cap));
  EXPECT_NE(reason_of(at), "too_large") << at.body.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ExportBodyCaps,
    ::testing::Values(Cap{"profile", "/api/files/0123456789abcdef/profile", PLAN_BODY_MAX},
                      Cap{"apply_profile", "/api/files/0123456789abcdef/apply-profile",
                          PLAN_BODY_MAX},
                      Cap{"check", "/api/files/0123456789abcdef/check", PLAN_BODY_MAX},
                      Cap{"samples", "/api/files/0123456789abcdef/samples", PLAN_BODY_MAX},
                      Cap{"job", "/api/files/0123456789abcdef/jobs", PLAN_BODY_MAX},
                      Cap{"anonymize", "/api/files/0123456789abcdef/anonymize", PLAN_BODY_MAX},
                      Cap{"export", "/api/jobs/export", PLAN_BODY_MAX},
                      Cap{"cross_check", "/api/jobs/cross-check", PLAN_BODY_MAX},
                      Cap{"save", "/api/files/0123456789abcdef/save", MAX_SAVE_BODY}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
