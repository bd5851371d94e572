// The job routes over the application's one job runner: every job, however
// it was started, is followed and cancelled through them; the restore and
// text routes' starter gives each kind its own phases; clearing the session
// and the engine's end cancel what runs.
#include "morva/api/routes/job_routes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/core/errors.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using nlohmann::json;

// The tests talk to an App in process through handle(), but start their jobs directly on the App's
// runner with RunnerJobs, so a job's kind and work are chosen freely. A job built by
// until_cancelled fulfils a promise once it has reported a phase and then blocks on its
// WaitableToken. A test therefore waits for the promise first, acts on a job that is surely
// running, and lets the cancel end it. Waiting on the job itself comes before its final state is
// read, because a cancel takes effect on the job's own thread.
constexpr const char* TOKEN = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCD";

Request request(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers.add("Host", "127.0.0.1:9");
  r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
  return r;
}

// A token that work can wait on until someone cancels it.
class WaitableToken final : public core::CancelToken {
 public:
  // The base class is cancelled first, so that work woken from wait() already finds the cancel
  // when it calls check(). The other order would let the work run past check() and finish as done.
  void cancel() override {
    core::CancelToken::cancel();
    {
      // The flag changes under the mutex, so a waiter that has just tested it and is about to
      // sleep can't miss the notification.
      std::lock_guard hold(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock hold(mutex_);
    // The predicate lets a cancel that came before wait() return at once, and sends spurious
    // wake-ups back to sleep.
    changed_.wait(hold, [&] { return cancelled_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

// Work that reports its start, waits for its token's cancel, then ends as a
// cancel does.
BackgroundWork until_cancelled(std::shared_ptr<WaitableToken> token,
                               std::shared_ptr<std::promise<void>> started) {
  // Both pointers are captured by copy, so the token and the promise live as long as the work,
  // even when a failed assertion makes the test leave early.
  return [token, started](const core::ProgressSink& sink) -> Json {
    sink(core::ProgressEvent{.phase = core::Phase::COLLECT, .percent = 0, .done = 0, .total = 0});
    // Set after the sink call, so whoever has waited for it can expect the collect phase in the
    // job's snapshot. A promise takes one value, which is why each job needs a new one.
    started->set_value();
    token->wait();
    // Throws once the token is cancelled, which is how the job ends as cancelled; the return below
    // gives the lambda a value to return if check() lets it pass.
    token->check();
    return Json::object();
  };
}

class JobRoutesTest : public ::testing::Test {
 protected:
  JobRoutesTest() : app_(create_app(ApiConfig{.token = TOKEN}, logs_)) {}

  Response send(std::string method, std::string target) {
    Request r = request(std::move(method), std::move(target));
    return app_->handle(r);
  }
  // A wrong status is recorded without stopping, and the body is parsed all the same; a body that
  // is not JSON then throws.
  json answer(std::string method, std::string target, int status = 200) {
    const Response r = send(std::move(method), std::move(target));
    EXPECT_EQ(r.status, status) << r.body;
    return json::parse(r.body);
  }

  // Declared before app_, which is built from it in the constructor and must be destroyed before
  // it.
  logging_setup::LogTree logs_;
  std::unique_ptr<App> app_;
};

TEST_F(JobRoutesTest, AJobOfTheRunnerIsFollowedAndCancelled) {
  auto token = std::make_shared<WaitableToken>();
  auto started = std::make_shared<std::promise<void>>();
  RunnerJobs starter(app_->jobs());
  // The same token goes to the runner and to the work, so a cancel that arrives through the route
  // wakes the very wait the work is blocked in.
  const Json first = starter.start(10, token, until_cancelled(token, started), JobKind::RESTORE);
  const std::string id = first["id"];
  started->get_future().wait();

  const json running = answer("GET", "/api/jobs/" + id);
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["phase"], "collect");

  const json at_cancel = answer("POST", "/api/jobs/" + id + "/cancel");
  EXPECT_EQ(at_cancel["id"], id);
  EXPECT_TRUE(token->cancelled());
  // The cancel's answer may be given before the work has unwound, so the state is read after this
  // bounded wait and the answer above is checked for its id alone.
  ASSERT_TRUE(app_->jobs()->get(id)->wait(20.0));

  const json ended = answer("GET", "/api/jobs/" + id);
  EXPECT_EQ(ended["state"], "cancelled");
  EXPECT_EQ(ended["error"]["code"], "E_CANCELLED");
  // Cancelling a job that has ended answers its unchanged snapshot.
  EXPECT_EQ(answer("POST", "/api/jobs/" + id + "/cancel"), ended);
}

TEST_F(JobRoutesTest, EachKindShowsItsOwnPhases) {
  struct Case {
    JobKind kind;
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases = {
      {JobKind::RESTORE, {"collect", "rewrite", "write", "commit"}},
      {JobKind::TEXT, {"collect", "rewrite", "commit"}},
  };
  RunnerJobs starter(app_->jobs());
  for (const Case& c : cases) {
    // The work never touches its sink, so the steps compared below come from the job's kind and
    // not from reported progress.
    const Json snapshot = starter.start(
        1, std::make_shared<core::CancelToken>(),
        [](const core::ProgressSink&) {
          return Json{{"ok", true}};
        },
        c.kind);
    const std::string id = snapshot["id"];
    ASSERT_TRUE(app_->jobs()->get(id)->wait(20.0));
    const json done = answer("GET", "/api/jobs/" + id);
    EXPECT_EQ(done["state"], "done");
    EXPECT_EQ(done["result"], json({{"ok", true}}));
    std::vector<std::string> phases;
    for (const json& step : done["steps"]) phases.push_back(step["phase"]);
    EXPECT_EQ(phases, c.phases);
  }
}

// A status request that asks to wait is answered when its job ends, not when
// its wait is over; a job that runs past a short wait is answered running.
TEST_F(JobRoutesTest, AWaitingStatusRequestIsAnsweredAtTheJobsEnd) {
  auto token = std::make_shared<WaitableToken>();
  auto started = std::make_shared<std::promise<void>>();
  const std::string id = RunnerJobs(app_->jobs())
                             .start(10, token, until_cancelled(token, started), JobKind::EXPORT)
                             .at("id");
  started->get_future().wait();
  // Nothing has cancelled the token yet, so the one millisecond runs out and the job is still
  // running.
  EXPECT_EQ(answer("GET", "/api/jobs/" + id + "?wait_ms=1")["state"], "running");

  // The request blocks, so it runs on a thread of its own while this one cancels. Whether it
  // arrives before or after the cancel, it must answer the ended job.
  std::future<json> waiting = std::async(std::launch::async, [&] {
    return answer("GET", "/api/jobs/" + id + "?wait_ms=" + std::to_string(MAX_JOB_WAIT_MS));
  });
  token->cancel();
  EXPECT_EQ(waiting.get()["state"], "cancelled");
  // An ended job is answered at once, whatever the wait asked.
  EXPECT_EQ(answer("GET", "/api/jobs/" + id + "?wait_ms=100000")["state"], "cancelled");
}

TEST_F(JobRoutesTest, AWaitThatIsNoCountOfMillisecondsIsRefused) {
  // The job really exists, so the refusals below are about the wait and can't be a 404 for the id.
  const std::string id =
      RunnerJobs(app_->jobs())
          .start(
              1, std::make_shared<core::CancelToken>(),
              [](const core::ProgressSink&) { return Json::object(); }, JobKind::EXPORT)
          .at("id");
  for (const char* wait : {"-1", "soon", "1.5", "", "0x10"}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(send("GET", "/api/jobs/" + id + "?wait_ms=" + wait).status, 422);
  }
}

TEST_F(JobRoutesTest, UnknownJobsAreNoJob) {
  for (const auto& [method, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"GET", ""}, {"POST", "/cancel"}}) {
    const json body = answer(method, "/api/jobs/0123456789abcdef" + suffix, 404);
    EXPECT_EQ(body["error"]["code"], "E_FILE_NOT_FOUND");
    EXPECT_EQ(body["error"]["params"]["reason"], "no_job");
  }
}

TEST_F(JobRoutesTest, ForgettingTheSessionAndTheEndCancelRunningJobs) {
  struct Case {
    const char* how;
    std::function<void(App&)> act;
  };
  const std::vector<Case> cases = {
      {"session",
       [](App& app) {
         Request forget = request("DELETE", "/api/session");
         EXPECT_EQ(app.handle(forget).status, 204);
       }},
      {"shutdown", [](App& app) { EXPECT_EQ(app.shutdown(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case gets an App of its own, since a shut-down one can't serve the next case; the
    // assignment destroys the previous App.
    app_ = create_app(ApiConfig{.token = TOKEN}, logs_);
    auto token = std::make_shared<WaitableToken>();
    auto started = std::make_shared<std::promise<void>>();
    const std::string id = RunnerJobs(app_->jobs())
                               .start(10, token, until_cancelled(token, started), JobKind::EXPORT)
                               .at("id");
    started->get_future().wait();
    c.act(*app_);
    // The job is still found in the runner after the session is forgotten and after the shutdown,
    // so its end state can be read.
    ASSERT_TRUE(app_->jobs()->get(id)->wait(20.0));
    EXPECT_EQ(app_->jobs()->get(id)->state(), "cancelled");
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
