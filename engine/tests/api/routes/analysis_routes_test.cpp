// The application with the analysis process allowed, in process (the test
// program is the analysis process's executable): what the file session and
// the shutdown ask of the process, and the refusals that come before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/platform/process.hpp"
#include "tests/api/app_request.hpp"
#include "tests/support/files.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using json = nlohmann::ordered_json;

// The accepted requests and the refused ones both send this plan, so a refusal in the last test
// comes from the file's state and not from the plan.
const char* const PLAN = R"({"columns": [{"sheet": "s1", "col": 1}]})";

class AnalysisRoutes : public ::testing::Test {
 protected:
  AnalysisRoutes()
      : app_(create_app(ApiConfig{.token = testing::TEST_TOKEN, .analysis_process = true}, logs_)) {
  }

  Response call(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::app_request(*app_, std::move(method), std::move(target), std::move(body),
                                std::move(headers));
  }

  // Uploads a fixture and returns its id; with `open` false the file stays uploaded but not
  // opened. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value, so after a failed upload the id may be empty and the test still goes on.
  std::string receive(std::string_view fixture, bool open) {
    // X-Morva-Add joins the upload to the files already in the session, which the last test needs
    // for its two files.
    const Response r = call("POST", "/api/files",
                            morva::testing::read_file(morva::testing::fixture("api", fixture)),
                            {{"X-File-Name", std::string(fixture)}, {"X-Morva-Add", "1"}});
    EXPECT_EQ(r.status, 201) << r.body;
    const std::string fid = json::parse(r.body).value("fid", "");
    if (open) {
      EXPECT_EQ(call("POST", "/api/files/" + fid + "/open").status, 200);
    }
    return fid;
  }

  // The keys the analysis process closed so far (the test program's server
  // keeps them).
  Value closed() {
    return app_->analyst()->call("check", "probe", "", nullptr, "", Value::array({"closed"}));
  }

  // Declared before app_ because members are built in declaration order and the constructor passes
  // logs_ to create_app; app_ is also destroyed first.
  logging_setup::LogTree logs_;
  std::unique_ptr<App> app_;
};

TEST_F(AnalysisRoutes, ClosingAFileDropsTheProcessCopy) {
  const std::string fid = receive("book.xlsx", true);
  ASSERT_EQ(call("POST", "/api/files/" + fid + "/check", PLAN).status, 200);
  // Empty before the DELETE, so the id found afterwards can only come from closing the file.
  EXPECT_EQ(closed(), Value::array());
  ASSERT_EQ(call("DELETE", "/api/files/" + fid).status, 204);
  EXPECT_EQ(closed(), Value::array({fid}));
}

TEST_F(AnalysisRoutes, ShutdownEndsTheProcessAndLeavesNoChild) {
  const std::string fid = receive("book.xlsx", true);
  // Uploading and opening start no process, as the last test's final check shows; this request
  // does, so that there is a pid to follow.
  ASSERT_EQ(call("POST", "/api/files/" + fid + "/samples", PLAN).status, 200);
  // Taken before the shutdown, since pid() is empty afterwards and the last check needs the
  // number.
  const auto pid = app_->analyst()->pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(app_->shutdown(), 0);
  EXPECT_FALSE(app_->analyst()->enabled());
  EXPECT_FALSE(app_->analyst()->pid().has_value());
  EXPECT_FALSE(platform::process_running(*pid));
}

TEST_F(AnalysisRoutes, AFileNotYetOpenIsRefusedBeforeTheProcessIsAsked) {
  // Only the cross-check names this opened file: one unopened file beside it is enough for a
  // refusal.
  const std::string open = receive("book.csv", true);
  const std::string fid = receive("book.xlsx", false);
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/api/files/" + fid + "/check", PLAN},
      {"/api/files/" + fid + "/samples", PLAN},
      {"/api/jobs/cross-check",
       R"({"files": [{"fid": ")" + open + R"("}, {"fid": ")" + fid + R"("}]})"},
  };
  for (const auto& [target, body] : requests) {
    SCOPED_TRACE(target);
    const Response r = call("POST", target, body);
    EXPECT_EQ(r.status, 422);
    const json error = json::parse(r.body)["error"];
    EXPECT_EQ(error["code"], "E_INVALID_PLAN");
    // Other plan errors share the code E_INVALID_PLAN; the reason tells this one apart.
    EXPECT_EQ(error["params"]["reason"], "not_open");
  }
  EXPECT_FALSE(app_->analyst()->pid().has_value());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
