// The text tool's preparation while the restore's inputs change under it,
// in process: the routes start their jobs on a starter that holds each job
// until the test runs it, so "meanwhile" is a step of the test, not a race.
// The maps belong to the saved job the preparation started from, or to none;
// a second preparation is refused while one is under way; the files a held
// preparation reads stay valid when the workspace lets them go.
#include <gtest/gtest.h>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/restore_routes.hpp"
#include "tests/api/app_request.hpp"
#include "tests/api/export_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using testing::Export;
using testing::write_saved_job;

// Keeps every started job; the test runs it when it chooses.
class HeldJobs final : public JobStarter {
 public:
  Json start(std::int64_t, std::shared_ptr<core::CancelToken>, BackgroundWork work,
             JobKind) override {
    held.push_back(std::move(work));
    return Json{{"id", "held"}, {"state", "running"}};
  }
  std::vector<BackgroundWork> held;
};

const Export& exported() {
  static const Export once(std::vector<std::string>{"clienti.xlsx"});
  return once;
}

class TextPrepare : public ::testing::Test {
 protected:
  TextPrepare() : app_(ApiConfig{.token = testing::TEST_TOKEN}, logs_) {
    state_ = restore_routes(app_, jobs_, [this] { return root_; });
    write_saved_job(root_, "March", exported());
    write_saved_job(root_, "April", exported());
  }

  Response call(std::string method, std::string target, std::optional<std::string> body = {}) {
    return testing::app_request(app_, std::move(method), std::move(target), std::move(body));
  }
  int open_job(const std::string& id) {
    return call("POST", "/api/restore/job", Json{{"job", id}}.dump()).status;
  }
  std::string reason(const Response& r) {
    const Json body = Json::parse(r.body);
    return body["error"]["code"].get<std::string>() + " " +
           body["error"]["params"].value("reason", "");
  }
  bool cached(const std::string& id) {
    const Response r =
        call("POST", "/api/text/cached", Json{{"path", (root_ / id).string()}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["ready"].get<bool>();
  }
  Json run_held(std::size_t i) { return jobs_->held.at(i)(core::null_sink); }

  morva::testing::ScratchDir scratch_;
  fs::path root_ = scratch_.path("Pavilune");
  logging_setup::LogTree logs_;
  std::shared_ptr<HeldJobs> jobs_ = std::make_shared<HeldJobs>();
  App app_;
  std::shared_ptr<RestoreState> state_;
};

TEST_F(TextPrepare, MapsOfAJobReplacedMeanwhileAreDroppedNotFiledUnderTheNewOne) {
  ASSERT_EQ(open_job("March"), 200);
  ASSERT_EQ(call("POST", "/api/text/prepare").status, 202);
  // One preparation at a time: a second one is refused, not queued.
  EXPECT_EQ(reason(call("POST", "/api/text/prepare")), "E_INVALID_PLAN busy");
  ASSERT_EQ(jobs_->held.size(), 1u);

  ASSERT_EQ(open_job("April"), 200);
  EXPECT_MORVA_ERROR(run_held(0), core::ErrorCode::INVALID_PLAN, "not_open");
  EXPECT_FALSE(cached("April"));
  EXPECT_FALSE(cached("March"));
  EXPECT_EQ(reason(call("POST", "/api/text/convert", R"({"direction": "to_ai", "text": "x"})")),
            "E_INVALID_PLAN text_not_ready");

  // The failed preparation ended: the next one runs, for the job open now.
  ASSERT_EQ(call("POST", "/api/text/prepare").status, 202);
  ASSERT_EQ(jobs_->held.size(), 2u);
  EXPECT_EQ(run_held(1), (Json{{"ok", true}}));
  EXPECT_TRUE(cached("April"));
  EXPECT_EQ(call("POST", "/api/text/convert", R"({"direction": "to_ai", "text": "x"})").status,
            200);
  EXPECT_FALSE(cached("March"));

  // A preparation that fails leaves the maps kept before as they were.
  ASSERT_EQ(open_job("March"), 200);
  ASSERT_EQ(call("POST", "/api/text/prepare").status, 202);
  ASSERT_EQ(open_job("April"), 200);
  EXPECT_MORVA_ERROR(run_held(2), core::ErrorCode::INVALID_PLAN, "not_open");
  EXPECT_TRUE(cached("April"));
  EXPECT_EQ(call("POST", "/api/text/convert", R"({"direction": "to_ai", "text": "x"})").status,
            200);
}

TEST_F(TextPrepare, AHeldPreparationStillReadsFilesTheWorkspaceLetGo) {
  struct Case {
    const char* label;
    std::function<void()> meanwhile;
    bool keeps;  // whether the maps are kept for the job
  };
  const std::string original = exported().original_bytes(0);
  const std::vector<Case> cases = {
      {"the restore forgotten", [&] { ASSERT_EQ(call("DELETE", "/api/restore").status, 204); },
       false},
      {"the original replaced by an upload",
       [&] { ASSERT_EQ(call("POST", "/api/restore/files/original", original).status, 201); },
       false},
      {"the same job opened again", [&] { ASSERT_EQ(open_job("March"), 200); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jobs_->held.clear();
    ASSERT_EQ(open_job("March"), 200);
    ASSERT_EQ(call("POST", "/api/text/prepare").status, 202);
    c.meanwhile();
    // The replaced originals are closed only when the preparation lets go
    // of them: it reads them whole (under the sanitizers, a read of a
    // closed file would fail here). Its maps are kept only when the
    // workspace still names the job it started from.
    if (c.keeps) {
      EXPECT_EQ(run_held(0), (Json{{"ok", true}}));
    } else {
      EXPECT_MORVA_ERROR(run_held(0), core::ErrorCode::INVALID_PLAN, "not_open");
    }
    EXPECT_EQ(cached("March"), c.keeps);
  }
}

TEST_F(TextPrepare, TheEnginesEndWipesTheMapsAndForgetsTheRestore) {
  ASSERT_EQ(open_job("March"), 200);
  ASSERT_EQ(call("POST", "/api/text/prepare").status, 202);
  ASSERT_EQ(run_held(0), (Json{{"ok", true}}));
  const std::shared_ptr<HeldMaps> held = state_->cache.current();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(held->live);
  // Their word finders came ready: the first question waits for none.
  EXPECT_TRUE(held->maps.has_derived());
  EXPECT_EQ(app_.shutdown(), 0);
  // Wiped, not only paused: no job path takes them up again.
  EXPECT_FALSE(held->live);
  EXPECT_FALSE(state_->cache.use(job_key((root_ / "March").string())));
  const RestoreInputs left = state_->workspace.inputs();
  EXPECT_TRUE(left.originals.empty());
  EXPECT_EQ(left.key, nullptr);
  EXPECT_FALSE(left.job.has_value());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
