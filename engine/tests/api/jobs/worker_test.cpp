// Worker processes for real: the api test program starts itself as the
// worker and runs its test jobs. Waits are bounded by the engine's own
// limits (the cancel grace, the kill waits), never by the test's sleeps.
#include "morva/api/jobs/worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morva/api/jobs/job_runner.hpp"
#include "morva/core/errors.hpp"
#include "morva/platform/foreground.hpp"
#include "morva/platform/process.hpp"
#include "tests/api/worker_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

// Collects log output for the tests. The mutex guards `lines_`, so a record may be emitted on one
// thread while the test reads on another. Lines are kept as text and parsed on demand, which
// relies on the tree writing one JSON object per line.
class Lines final : public logging_setup::Handler {
 public:
  std::vector<Value> records() {
    std::lock_guard g(m_);
    std::vector<Value> out;
    for (const auto& l : lines_) out.push_back(Value::parse(l));
    return out;
  }

 protected:
  void emit(std::string_view line) override {
    std::lock_guard g(m_);
    lines_.emplace_back(line);
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Shared ground of the worker tests: one log tree, one `Workers` and one token per test. The token
// is the one `run()` passes, so a cancel on it stays for later calls in the same test; a test that
// needs a clean one makes its own `RemoteToken`.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::allow_test_jobs("1");
    auto root = tree.logger("morva");
    // DEBUG here means a low-level record that arrives is kept. When a test finds such a record
    // absent, this tree's level is not the cause.
    root.set_level(logging_setup::Level::DEBUG);
    root.add_handler(lines);
  }
  void TearDown() override { testing::allow_test_jobs(nullptr); }

  // Returns once the job has ended, with a result or an error in the outcome; it does not throw
  // for a failed job. The limit is in megabytes. The default sink drops progress events.
  Outcome run(const std::string& name, Value args = Value::array(), std::int64_t limit = 2048,
              core::ProgressSink sink = core::null_sink) {
    return workers.run(name, args, token, sink, limit);
  }
  // Matches the whole message, not a part of it, and keeps the order in which the records arrived.
  std::vector<Value> records_of(const std::string& message) {
    std::vector<Value> out;
    for (auto& r : lines->records())
      if (r["msg"] == message) out.push_back(r);
    return out;
  }

  logging_setup::LogTree tree;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  // Declared after `tree`, whose address it holds: members are destroyed in reverse order, so the
  // workers go before the tree they log to.
  Workers workers{&tree};
  RemoteToken token;
};

// Builds an error with empty params. Comparing a whole error with it therefore also checks that no
// params came along.
Value error_of(ErrorCode code) {
  Value e = Value::object();
  e["code"] = std::string(core::to_string(code));
  e["params"] = Value::object();
  return e;
}

TEST_F(WorkerTest, JobResultEventsItemsAndLogsComeBack) {
  std::vector<core::ProgressEvent> events;
  // The binary value holds 0 and 255, bytes that do not survive as plain text, so equality shows
  // that arguments cross to the worker and back unchanged.
  Value args = Value::array({"a", 1, Value::binary({0, 1, 255})});
  const Outcome outcome =
      run("tests:echo", args, 2048, [&](const core::ProgressEvent& e) { events.push_back(e); });
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  EXPECT_EQ(outcome.result["args"], args);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (core::ProgressEvent{core::Phase::COLLECT, 0.0, 0, 10}));
  EXPECT_EQ(events[1], (core::ProgressEvent{core::Phase::REWRITE, 25.5, 10, 10}));
  EXPECT_EQ(token.items(), 10);
  const auto forwarded = records_of("echo done");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0]["logger"], "morva.core.test");
  EXPECT_EQ(forwarded[0]["count"], 2);
  // The handler's tree accepts DEBUG, so an empty list means the record was dropped before it
  // reached this tree.
  EXPECT_TRUE(records_of("below info").empty());
  EXPECT_EQ(records_of("worker ready").size(), 1u);
  EXPECT_EQ(records_of("worker job ended").size(), 1u);
  EXPECT_EQ(outcome_or_raise(outcome), outcome.result);
}

TEST_F(WorkerTest, AResultSentBeforeTheCleanUpIsTheJobs) {
  const Outcome outcome = run("tests:result_then_fail");
  EXPECT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  EXPECT_EQ(outcome.result, Value("sent first"));
}

// Background work of the engine waits while a job runs in a worker, and
// only then; a failed job lets it go as well.
TEST_F(WorkerTest, AJobInAWorkerHoldsTheForeground) {
  const std::shared_ptr<const platform::ForegroundWork> foreground = workers.foreground();
  // Tells whether background work would have to wait now. The callback is asked only while the
  // foreground is held, and its true answer ends the wait at once; without that, calling this from
  // the hook below would block the very job it waits for.
  const auto busy = [&foreground] {
    bool asked = false;
    foreground->wait_for_turn([&asked] { return asked = true; });
    return asked;
  };
  std::vector<bool> seen;
  // The hook runs when a worker has taken the job and before the job has ended, so it samples the
  // state in the middle of a run.
  workers.on_taken([&](pid_t, std::string_view) { seen.push_back(busy()); });
  EXPECT_FALSE(busy());
  EXPECT_TRUE(run("tests:echo").error.is_null());
  EXPECT_FALSE(run("tests:crash").error.is_null());
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
  EXPECT_FALSE(busy());
}

// One way for a worker to end and what the engine must make of it. `limit` is the job's memory
// limit in megabytes.
struct EndCase {
  std::string job;
  std::int64_t limit;
  ErrorCode code;
  bool logged_ended;  // "worker ended": no answer came
};

class WorkerEndTest : public WorkerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WorkerEndTest, EndWithoutAnAnswerIsMappedFromTheExit) {
  const Outcome outcome = run(GetParam().job, Value::array(), GetParam().limit);
  EXPECT_TRUE(outcome.result.is_null());
  // Only the code is compared here, because an internal error also carries a reason, checked next.
  EXPECT_EQ(outcome.error["code"], error_of(GetParam().code)["code"]);
  if (GetParam().code == ErrorCode::INTERNAL) {
    EXPECT_EQ(outcome.error["params"]["reason"], "worker_lost");
  }
  EXPECT_EQ(records_of("worker ended").size(), GetParam().logged_ended ? 1u : 0u);
  if (GetParam().logged_ended) {
    EXPECT_EQ(records_of("worker ended")[0]["error_code"], core::to_string(GetParam().code));
    EXPECT_EQ(records_of("worker ended")[0]["level"], "ERROR");
  }
  // The same error has to survive the step from outcome to exception; codes other than INTERNAL
  // are expected without a reason.
  EXPECT_MORVA_ERROR(outcome_or_raise(outcome), GetParam().code,
                     GetParam().code == ErrorCode::INTERNAL ? "worker_lost" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WorkerEndTest,
    ::testing::Values(EndCase{"tests:crash", 2048, ErrorCode::INTERNAL, true},
                      EndCase{"tests:exit70", 2048, ErrorCode::OUT_OF_MEMORY, true},
                      // The guard answers first under a limit every process exceeds.
                      EndCase{"tests:sleep", 1, ErrorCode::OUT_OF_MEMORY, false},
                      // Killed by the engine after its pipe closed: not memory.
                      EndCase{"tests:close_and_hang", 2048, ErrorCode::INTERNAL, true},
                      // Killed from outside, far below its limit: a lost worker.
                      EndCase{"tests:kill_self", 2048, ErrorCode::INTERNAL, true}));

TEST(WorkerEndMemory, OnlyTheGuardOrTheMemoryAccountingSaysOutOfMemory) {
  // `code` is the exit status, negative for a signal and empty when unknown. `before` and `after`
  // are two readings of the memory accounting's counter, empty when it could not be read; a rise
  // between them speaks for a kill for memory.
  struct Case {
    std::optional<int> code;
    bool killed_by_us;
    std::int64_t peak_kib;
    std::optional<std::int64_t> before, after;
    bool memory;
  };
  // The limit is in megabytes while the peaks are in KiB, hence the factor 1024 in the rows below.
  const std::int64_t limit_mb = 1000;
  // Exit 70 is enough alone. A SIGKILL, also in its shell form 137 (128 + 9), needs a second sign:
  // the counter rising from 3 to 4, or a peak near the limit, where 950 of 1000 MB counts and 850
  // does not. A kill by the engine itself is not memory even at 999 MB with a risen counter, and
  // neither is SIGABRT or an unknown exit.
  const Case cases[] = {
      {70, false, 1000, std::nullopt, std::nullopt, true},
      {-SIGKILL, false, 1000, 3, 3, false},
      {-SIGKILL, false, 1000, std::nullopt, std::nullopt, false},
      {-SIGKILL, false, 1000, 3, 4, true},
      {137, false, 1000, 3, 4, true},
      {-SIGKILL, false, 950 * 1024, 3, 3, true},
      {-SIGKILL, false, 850 * 1024, std::nullopt, std::nullopt, false},
      {-SIGKILL, true, 999 * 1024, 3, 4, false},
      {-SIGABRT, false, 999 * 1024, 3, 4, false},
      {std::nullopt, false, 0, 3, 4, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ended_for_memory(c.code, c.killed_by_us, c.peak_kib, limit_mb, c.before, c.after),
              c.memory)
        << c.code.value_or(0) << " " << c.peak_kib;
  }
}

TEST_F(WorkerTest, CrashIsLoggedWithItsExitCode) {
  run("tests:crash");
  const auto ended = records_of("worker ended");
  ASSERT_EQ(ended.size(), 1u);
  // A death by signal is logged as the negative signal number, so it can't be mistaken for an
  // ordinary exit status.
  EXPECT_EQ(ended[0]["count"], -SIGABRT);
}

class WorkerCancelTest : public WorkerTest, public ::testing::WithParamInterface<std::string> {};

// The cancel is sent from the progress sink, so it comes when the worker has already reported and
// is at work; no sleep has to guess that moment. Further events may cancel again, which changes
// nothing.
TEST_P(WorkerCancelTest, CancelEndsTheJobEvenWhenTheWorkerIgnoresIt) {
  const Outcome outcome =
      run(GetParam(), Value::array(), 2048, [&](const core::ProgressEvent&) { token.cancel(); });
  EXPECT_EQ(outcome.error, error_of(ErrorCode::CANCELLED));
  // A worker stopped because of a cancel is an expected end and must not appear as a lost process
  // in the log.
  EXPECT_TRUE(records_of("worker ended").empty());
}

INSTANTIATE_TEST_SUITE_P(Jobs, WorkerCancelTest,
                         ::testing::Values("tests:wait_cancel", "tests:ignore_cancel",
                                           "tests:answer_early", "tests:answer_twice"));

// The whole road of a cancel: the job runner's cancel of a job whose work
// runs in a worker ends that job "cancelled", whether the worker stops at its
// own check or has to be terminated.
TEST_P(WorkerCancelTest, CancelledJobOfTheRunnerEndsCancelled) {
  JobRunner runner;
  // Shared by both sides: the runner cancels through this token, and `workers.run` passes the
  // cancel on to the process.
  auto remote = std::make_shared<RemoteToken>();
  std::promise<void> started;
  std::once_flag once;
  // `outcome_or_raise` turns the worker's error into an exception, which is how the runner learns
  // that the job was cancelled rather than finished with a result.
  auto job = runner.start(0, remote, [&](const core::ProgressSink& sink) {
    return outcome_or_raise(workers.run(
        GetParam(), Value::array(), *remote,
        [&](const core::ProgressEvent& e) {
          sink(e);
          // A job may report more than once, and setting a promise a second time throws; the flag
          // lets just the first event through.
          std::call_once(once, [&] { started.set_value(); });
        },
        runner.memory_mb()));
  });
  // Waits for the first event, so the cancel below meets a running worker and not a job still
  // starting. The 20 seconds only bound a failing run.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  runner.cancel_all();
  ASSERT_TRUE(job->wait(20.0));
  const Value snap = job->snapshot();
  EXPECT_EQ(snap["state"], "cancelled");
  EXPECT_EQ(snap["error"], error_of(ErrorCode::CANCELLED));
}

// No worker exists when the token is cancelled, and the sink does not cancel either. The job can
// end as cancelled only if the token remembers the request and hands it to the worker started
// later.
TEST_F(WorkerTest, CancelBeforeTheWorkerIsCarriedOver) {
  token.cancel();
  const Outcome outcome = run("tests:wait_cancel");
  EXPECT_EQ(outcome.error, error_of(ErrorCode::CANCELLED));
}

// A job name, the value the test-job permission is set to (null withdraws it), and the exact error
// expected.
struct NameCase {
  std::string name;
  const char* allow;
  Value error;
  bool logged_failed;
};

class WorkerNameTest : public WorkerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(WorkerNameTest, OnlyAllowedTestJobsResolve) {
  // Replaces the "1" that `SetUp` has set; `TearDown` withdraws it again.
  testing::allow_test_jobs(GetParam().allow);
  const Outcome outcome = run(GetParam().name);
  EXPECT_EQ(outcome.error, GetParam().error);
  const auto failed = records_of("worker failed");
  ASSERT_EQ(failed.size(), GetParam().logged_failed ? 1u : 0u);
  if (GetParam().logged_failed) {
    EXPECT_EQ(failed[0]["logger"], "morva.api.worker");
    EXPECT_EQ(failed[0]["level"], "ERROR");
    EXPECT_TRUE(failed[0].contains("error_code"));
  }
  // The failure's text never crosses.
  for (const auto& r : lines->records())
    EXPECT_EQ(r.dump().find("must stay inside"), std::string::npos);
}

// `no_job` means the name is not accepted at all; `no_test_job` means test jobs are allowed but
// the program has none of that name.
const Value NO_JOB = Value::parse(R"({"code": "E_INTERNAL", "params": {"reason": "no_job"}})");
const Value NO_TEST_JOB =
    Value::parse(R"({"code": "E_INTERNAL", "params": {"reason": "no_test_job"}})");

// Permission is given by exactly "1": "yes" counts as none. With it, a name without a colon is
// still no job, while "nomodule:fn" is looked up among the test jobs and missed there. A thrown
// failure is logged and arrives as a bare internal error; an engine error such as the bad password
// keeps its code and params and is not logged as a failure.
INSTANTIATE_TEST_SUITE_P(
    Names, WorkerNameTest,
    ::testing::Values(NameCase{"tests:echo", nullptr, NO_JOB, false},
                      NameCase{"tests:echo", "yes", NO_JOB, false},
                      NameCase{"nocolon", "1", NO_JOB, false},
                      NameCase{"nomodule:fn", "1", NO_TEST_JOB, false},
                      NameCase{"tests:throw", "1", error_of(ErrorCode::INTERNAL), true},
                      NameCase{"tests:raise", "1", Value::parse(R"({"code": "E_BAD_PASSWORD",
                                   "params": {"reason": "wrong", "file": 2}})"),
                               false}));

// `no_job` matters only when `found` is null; it then chooses which of the two reasons is
// expected.
struct FindCase {
  std::string name;
  const char* allow;
  bool with_test_jobs;
  const char* found;  // the job's result, or null
  bool no_job;        // else: a test job the program lacks
};

class FindJobTest : public ::testing::TestWithParam<FindCase> {
 protected:
  void TearDown() override { testing::allow_test_jobs(nullptr); }
};

// Checks the lookup alone, in this process: the two tables are built here and no worker is
// started.
TEST_P(FindJobTest, TestJobsResolveOnlyInAProgramThatOffersThem) {
  const FindCase& c = GetParam();
  testing::allow_test_jobs(c.allow);
  const WorkerJobs jobs = {{"export", [](WorkerContext&) { return Value("export"); }}};
  const WorkerJobs offered = {{"tests:echo", [](WorkerContext&) { return Value("echo"); }}};
  // The conditional yields a temporary table in either case, and binding it to a const reference
  // keeps it alive until the test ends. The job reference returned by the lookup stays valid for
  // the call.
  const WorkerJobs& test_jobs = c.with_test_jobs ? offered : WorkerJobs{};
  logging_setup::LogTree logs;
  // The pipe, its writer and the token exist only because a job context needs them; the two jobs
  // above ignore their context. `ends` keeps the other end open meanwhile.
  auto ends = MessagePipe::pair();
  ChildOut out(std::move(ends.first));
  ChildToken token(std::make_shared<core::ThreadFlag>(), out);
  const Value args = Value::array();
  // Lookup and call sit in one lambda so that an exception from either is raised inside the
  // checking macro.
  auto call = [&] {
    const WorkerJob& job = find_worker_job(c.name, jobs, test_jobs);
    WorkerContext context{token, core::null_sink, args, logs};
    return job(context);
  };
  if (c.found != nullptr)
    EXPECT_EQ(call(), c.found);
  else if (c.no_job)
    EXPECT_MORVA_ERROR(call(), ErrorCode::INTERNAL, "no_job");
  else
    EXPECT_MORVA_ERROR(call(), ErrorCode::INTERNAL, "no_test_job");
}

// The engine's own "export" resolves with or without the permission. "tests:echo" needs both the
// value "1" and a program that offers it; "true" is refused like null.
INSTANTIATE_TEST_SUITE_P(Names, FindJobTest,
                         ::testing::Values(FindCase{"export", "1", true, "export", false},
                                           FindCase{"export", nullptr, false, "export", false},
                                           FindCase{"tests:echo", "1", true, "echo", false},
                                           FindCase{"tests:other", "1", true, nullptr, false},
                                           FindCase{"tests:echo", "true", true, nullptr, true},
                                           FindCase{"tests:echo", nullptr, true, nullptr, true},
                                           // A release engine offers no test jobs: the variable is
                                           // ignored, every such name is no job.
                                           FindCase{"tests:echo", "1", false, nullptr, true},
                                           FindCase{"tests:other", "1", false, nullptr, true}));

// Sends far more messages than a usual job, mixing events, log records and a result on the way
// back, to show that none is lost or overtaken.
TEST_F(WorkerTest, FloodOfMessagesIsReadWholeAndInOrder) {
  std::int64_t last_done = -1;
  bool ordered = true;
  const Outcome outcome =
      run("tests:flood", Value::array(), 2048, [&](const core::ProgressEvent& e) {
        // Starting from -1, the first event must have `done` 0 and the next 1; a gap, a repeat or
        // a swap clears `ordered` for good.
        if (e.done != last_done + 1) ordered = false;
        last_done = e.done;
      });
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last_done, 19999);
  EXPECT_EQ(outcome.result, 20000);
  // The item count is not simply the last event's `done`, which stops at 19999.
  EXPECT_EQ(token.items(), 20000);
  EXPECT_EQ(records_of("step").size(), 200u);
}

// The spare is a worker started ahead of the job. A different pid after a run shows that the job
// used up the waiting one and that another took its place.
TEST_F(WorkerTest, NewSpareWaitsAfterEachJob) {
  workers.keep_spare();
  // Waits up to 20 seconds for a spare to be ready; an empty answer means none came in time.
  const auto first = workers.spare_pid(20.0);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(run("tests:echo").error.is_null());
  // A token of its own, as the fixture's has already served the first job.
  RemoteToken second_token;
  const auto second = workers.spare_pid(20.0);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(platform::process_running(*second));
  EXPECT_TRUE(workers.run("tests:echo", Value::array(), second_token, core::null_sink, 2048)
                  .error.is_null());
  const auto third = workers.spare_pid(20.0);
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(*third, *second);
  workers.stop_spare();
  // With a wait of 0 this only asks whether a spare is there now.
  EXPECT_FALSE(workers.spare_pid(0.0).has_value());
  // The stopped spare ended by itself on its closed pipe.
  EXPECT_FALSE(platform::process_running(*third));
}

// The replacement must not depend on a good end: the first job crashes its worker, the second
// ignores its cancel and has to be ended by the engine. After both, a new spare is expected.
TEST_F(WorkerTest, NewSpareWaitsAfterAJobThatFailedOrWasCancelled) {
  workers.keep_spare();
  auto before = workers.spare_pid(20.0);
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(run("tests:crash").error.is_null());
  auto after = workers.spare_pid(20.0);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*after, *before);
  RemoteToken cancelled;
  const Outcome outcome = workers.run(
      "tests:ignore_cancel", Value::array(), cancelled,
      [&](const core::ProgressEvent&) { cancelled.cancel(); }, 2048);
  EXPECT_EQ(outcome.error, error_of(ErrorCode::CANCELLED));
  before = after;
  after = workers.spare_pid(20.0);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*after, *before);
  EXPECT_TRUE(platform::process_running(*after));
}

TEST(WorkerEngineTest, KillingTheEngineEndsItsWorkerAndItsAnalysisProcess) {
  testing::allow_test_jobs("1");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The pipe is close-on-exec, so its write end must be named in the list to reach the new
  // process. This process then closes its own copy; otherwise a dead engine would not show as the
  // end of the stream.
  const pid_t engine = platform::spawn_self(
      {{"role", std::string(testing::STAND_IN_ROLE)}, {"out", std::to_string(fds[1])}}, {fds[1]});
  ::close(fds[1]);
  // The analysis process's pid, then the worker's.
  std::vector<pid_t> children;
  std::string text;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  // Reads byte by byte until a newline completes a pid: "812\n815\n" gives 812 and 815. The loop
  // also ends on 20 silent seconds or a closed pipe, and the size check below then fails the test
  // instead of letting it hang.
  while (children.size() < 2 && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1) {
    if (c != '\n') {
      text.push_back(c);
      continue;
    }
    children.push_back(static_cast<pid_t>(std::stol(text)));
    text.clear();
  }
  ::close(fds[0]);
  ASSERT_EQ(children.size(), 2u);
  std::vector<int> pidfds;
  // The handles are opened before the kill, while the children surely still hold their pids. A
  // pidfd stays tied to its process even if the number is used again, and it works for processes
  // that are not this one's children, which `waitpid` does not.
  for (const pid_t child : children) {
    ASSERT_GT(child, 0);
    pidfds.push_back(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    ASSERT_GE(pidfds.back(), 0);
  }
  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  for (const int pidfd : pidfds) {
    // A pidfd becomes readable when its process ends, so a result of 1 means the child is gone and
    // 0 means it outlived its engine by 20 seconds.
    pollfd w{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&w, 1, 20000), 1);
    ::close(pidfd);
  }
  testing::allow_test_jobs(nullptr);
}

TEST_F(WorkerTest, SecretsCrossOnlyThePipeAndNoOtherDescriptorFollows) {
  morva::testing::ScratchDir scratch;
  const auto key_file = scratch.path() / "key-material";
  { std::ofstream(key_file) << "k"; }
  // Opened the way a stream or a dup leaves a descriptor: without the mark.
  const int stray = ::open(key_file.c_str(), O_RDONLY);
  ASSERT_GE(stray, 0);
  // The pid makes the text particular to this run, so finding it in the worker's command line or
  // environment can only mean that it was passed there.
  const std::string secret = "pw-" + std::to_string(::getpid()) + "-only-in-the-pipe";
  const Outcome outcome =
      run("tests:exposure", Value::array({Value::binary({secret.begin(), secret.end()})}));
  ::close(stray);
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  EXPECT_EQ(outcome.result["in_cmdline"], false);
  EXPECT_EQ(outcome.result["in_environ"], false);
  int pipes = 0;
  // An entry holds the descriptor's number, its close-on-exec mark and the target it points to.
  for (const Value& fd : outcome.result["fds"]) {
    const std::string target = fd[2].get<std::string>();
    EXPECT_NE(target, key_file.string());
    // The message pipe is a socket, and Linux names such a target "socket:" followed by its inode;
    // the count must come to exactly one.
    if (target.rfind("socket:", 0) == 0) ++pipes;
    // Whatever this worker starts in turn inherits none of them.
    if (fd[0].get<int>() > 2) {
      EXPECT_TRUE(fd[1].get<bool>()) << target;
    }
  }
  EXPECT_EQ(pipes, 1);
}

// Covers both orders. The first token is cancelled before a flag is attached and sets it on
// attaching; the second has its flag first and sets it when cancelled.
TEST(RemoteTokenTest, AttachCarriesAnEarlierCancelAndKeepsItsTime) {
  RemoteToken token;
  EXPECT_FALSE(token.cancelled_at().has_value());
  token.cancel();
  const auto first = token.cancelled_at();
  ASSERT_TRUE(first.has_value());
  auto flag = std::make_shared<core::ThreadFlag>();
  token.attach(flag);
  EXPECT_TRUE(flag->is_set());
  // A repeated cancel must leave the time of the first one in place.
  token.cancel();
  EXPECT_EQ(token.cancelled_at(), first);
  RemoteToken later;
  auto shared = std::make_shared<core::ThreadFlag>();
  later.attach(shared);
  EXPECT_FALSE(shared->is_set());
  later.cancel();
  EXPECT_TRUE(shared->is_set());
  later.follow_items(40);
  later.follow_items(12);  // a count never goes back
  EXPECT_EQ(later.items(), 40);
}

// An error as it comes from a worker, and the code, reason and params the exception must carry.
struct RaiseCase {
  Value error;
  ErrorCode code;
  const char* reason;  // "" for none
  core::Params params;
};

class OutcomeTest : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(OutcomeTest, ErrorsBecomeEngineErrors) {
  const Outcome outcome{nullptr, GetParam().error};
  EXPECT_MORVA_ERROR(outcome_or_raise(outcome), GetParam().code, GetParam().reason);
  // Raised a second time to get hold of the exception itself, since the macro above checks only
  // code and reason.
  const auto error = morva::testing::thrown_error([&] { outcome_or_raise(outcome); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->params(), GetParam().params);
}

// An unknown code becomes INTERNAL but keeps its params, here the count of 3. A missing code with
// null params becomes INTERNAL with none, so a malformed error still ends as an engine error.
INSTANTIATE_TEST_SUITE_P(
    Maps, OutcomeTest,
    ::testing::Values(
        RaiseCase{
            Value::parse(R"({"code": "E_CANCELLED", "params": {}})"), ErrorCode::CANCELLED, "", {}},
        RaiseCase{Value::parse(R"({"code": "E_FILE_CORRUPT", "params": {"reason": "bad_zip"}})"),
                  ErrorCode::FILE_CORRUPT,
                  "bad_zip",
                  {{"reason", "bad_zip"}}},
        RaiseCase{Value::parse(R"({"code": "E_NOT_A_CODE", "params": {"count": 3}})"),
                  ErrorCode::INTERNAL,
                  "",
                  {{"count", 3}}},
        RaiseCase{Value::parse(R"({"params": null})"), ErrorCode::INTERNAL, "", {}}));

TEST(OutcomeTest, ResultPassesWithoutError) {
  EXPECT_EQ(outcome_or_raise(Outcome{Value::parse(R"({"a": 1})"), nullptr}),
            Value::parse(R"({"a": 1})"));
  // The error alone decides: a null result without an error is a success that returns null.
  EXPECT_TRUE(outcome_or_raise(Outcome{nullptr, nullptr}).is_null());
}

// The share is nine tenths: 2048 * 0.9 = 1843.2, which is not yet over, while 1843.3 is.
TEST(MemoryGuardTest, ThresholdIsStrictlyAboveTheShare) {
  EXPECT_FALSE(memory_over(1843.2, 2048));
  EXPECT_TRUE(memory_over(1843.3, 2048));
  EXPECT_GT(rss_mb(), 0.0);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
