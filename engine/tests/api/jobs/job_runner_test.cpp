// The job runner under an injected clock: the snapshot's numbers for the
// worked moments of each job kind, the end states, the table's limit.
#include "morva/api/jobs/job_runner.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::CancelToken;
using core::ErrorCode;
using core::ProgressEvent;

// A clock the test moves by hand.
struct FakeClock {
  // The reading sits behind a shared_ptr so the callable handed to the runner sees later moves;
  // capturing a plain double would freeze it at 100.0. Starting at 100 rather than 0 keeps
  // absolute readings apart from elapsed seconds: at(5.0) makes the clock read 105.0, and a
  // snapshot then shows 5.0.
  std::shared_ptr<double> now = std::make_shared<double>(100.0);
  Clock clock() const {
    return [now = now] { return *now; };
  }
  void at(double seconds_after_start) { *now = 100.0 + seconds_after_start; }
};

// A job whose work waits until the test releases it, then returns or throws
// what the test chose.
struct HeldJob {
  std::shared_ptr<Job> job;
  std::shared_ptr<CancelToken> token;
  std::promise<std::function<Value()>> release;

  // Call it once per job: a second set_value on the same promise throws std::future_error. It
  // blocks until the job has ended, or 20 s have passed, so the fake clock can be moved afterwards
  // without changing the end time the job took.
  void finish(std::function<Value()> how) {
    release.set_value(std::move(how));
    EXPECT_TRUE(job->wait(20.0));
  }
};

std::unique_ptr<HeldJob> hold(JobRunner& runner, JobKind kind, std::int64_t expected = 1000) {
  auto held = std::make_unique<HeldJob>();
  held->token = std::make_shared<CancelToken>();
  // A std::future cannot be copied and a std::function needs a copyable callable, so the lambda
  // holds the future through a shared_ptr. get() blocks the work until finish() supplies a
  // function, which then runs inside the work itself, so whatever it throws is the job's own
  // failure.
  auto outcome = std::make_shared<std::future<std::function<Value()>>>(held->release.get_future());
  held->job = runner.start(
      expected, held->token, [outcome](const core::ProgressSink&) { return outcome->get()(); },
      kind);
  return held;
}

// Item counts stay at zero because these tests feed items through the token's check(n), not
// through events. The percent matters where a phase reports its own progress, as validate does
// below.
ProgressEvent ev(Phase phase, double percent = 0.0) {
  return ProgressEvent{.phase = phase, .percent = percent, .done = 0, .total = 0};
}

std::vector<std::string> step_states(const Value& snap) {
  std::vector<std::string> out;
  for (const auto& s : snap["steps"]) out.push_back(s["state"].get<std::string>());
  return out;
}

TEST(JobRunnerTest, BeforeAnyEventNothingIsClaimed) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::EXPORT);
  clock.at(5.0);
  const Value snap = held->job->snapshot();
  // Comparing the keys as a list pins their order as well as their presence, so moving a member in
  // the snapshot fails here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "state", "phase", "percent", "elapsed_s", "eta_s",
                                            "items", "steps", "cells", "result", "error"}));
  EXPECT_EQ(snap["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(snap["state"], "running");
  EXPECT_TRUE(snap["phase"].is_null());
  EXPECT_EQ(snap["percent"], 0.0);
  EXPECT_EQ(snap["elapsed_s"], 5.0);
  EXPECT_TRUE(snap["eta_s"].is_null());
  EXPECT_TRUE(snap["cells"].is_null());
  // The loop alone would pass on an empty list; the count of five after it rules that out.
  for (const auto& step : snap["steps"]) {
    EXPECT_EQ(step["state"], "todo");
    EXPECT_TRUE(step["seconds"].is_null());
  }
  EXPECT_EQ(snap["steps"].size(), 5u);
  held->finish([] { return Value::object(); });
}

TEST(JobRunnerTest, RewriteCountsAgainstWhatCollectCounted) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  // The estimate of 800 is deliberately different from the 1000 items collect really counts, so a
  // rewrite measured against the estimate would give other numbers than those expected below.
  auto held = hold(runner, JobKind::EXPORT, 800);
  held->job->on_event(ev(Phase::COLLECT));
  // check(n) adds n to the token's running count besides testing for a cancel, which is how the
  // job learns of progress between events.
  held->token->check(1000);
  clock.at(2.0);
  held->job->on_event(ev(Phase::SCAN));
  held->job->on_event(ev(Phase::REWRITE));
  held->token->check(500);
  const Value snap = held->job->snapshot();
  // Rewrite is half done, 500 of 1000, and validate opens at 79 percent (see the reported percent
  // test). 54.5 is the midpoint between 30 and that 79.
  EXPECT_EQ(snap["percent"], 54.5);
  EXPECT_EQ(snap["phase"], "rewrite");
  // The items are the token's whole count, 1000 from collect plus 500 from rewrite, while the
  // cells leave out what was counted before rewrite began: 1500 - 1000 = 500.
  EXPECT_EQ(snap["items"], 1500);
  EXPECT_EQ(snap["cells"], Value::parse(R"({"done": 500, "total": 1000})"));
  EXPECT_EQ(step_states(snap), (std::vector<std::string>{"done", "done", "now", "todo", "todo"}));
  EXPECT_EQ(snap["steps"][0]["seconds"], 2);
  held->finish([] { return Value::object(); });
}

TEST(JobRunnerTest, ShortPhaseEasesWithTimeFromTheCollectMeasure) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::EXPORT);
  held->job->on_event(ev(Phase::COLLECT));
  clock.at(2.0);
  held->job->on_event(ev(Phase::REWRITE));
  clock.at(3.0);
  held->job->on_event(ev(Phase::VALIDATE));
  clock.at(4.6);
  // Validate has run 1.6 s with no reported percent, so time alone moves it. Its span goes from 79
  // to 99, and 91.6 is 12.6 of those 20 points, a share of 0.63, or about 1 - 1/e.
  EXPECT_EQ(held->job->snapshot()["percent"], 91.6);
  held->finish([] { return Value::object(); });
}

struct CapCase {
  JobKind kind;
  double percent;
};

class JobRunnerCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(JobRunnerCapTest, LastPhaseAtItsCapIsNotTheEnd) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, GetParam().kind);
  held->job->on_event(ev(Phase::COLLECT));
  clock.at(1.0);
  held->job->on_event(ev(Phase::COMMIT));
  // A wait far longer than the 1 s collect took pushes the last phase to its cap. An export then
  // reads 100.0 while still running, so the state, not the percent, has to tell a caller that a
  // job has ended.
  clock.at(100000.0);
  const Value snap = held->job->snapshot();
  EXPECT_EQ(snap["percent"], GetParam().percent);
  EXPECT_EQ(snap["state"], "running");
  held->finish([] { return Value::object(); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobRunnerCapTest,
                         ::testing::Values(CapCase{JobKind::EXPORT, 100.0},
                                           CapCase{JobKind::RESTORE, 99.9},
                                           CapCase{JobKind::TEXT, 99.9}));

TEST(JobRunnerTest, ReportedPercentKeepsItsHighestInsideBounds) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::EXPORT);
  held->job->on_event(ev(Phase::COLLECT));
  clock.at(1.0);
  held->job->on_event(ev(Phase::VALIDATE, 50.0));  // opens the phase: not used
  // fraction() takes the clock's absolute reading, so 101.0 is the very moment validate opened.
  // Using that instant throughout removes the easing by time and leaves the reported percent as
  // the one thing that can move the value.
  const double at_open = held->job->fraction(101.0);
  EXPECT_DOUBLE_EQ(at_open, 0.79);
  // The bounds themselves do not count as reports: 100 and 0 both leave the fraction at 0.79. Of
  // 60 and then 40 the higher is kept, giving 0.79 + 0.2 * 0.6 = 0.91.
  held->job->on_event(ev(Phase::VALIDATE, 100.0));
  held->job->on_event(ev(Phase::VALIDATE, 0.0));
  EXPECT_DOUBLE_EQ(held->job->fraction(101.0), 0.79);
  held->job->on_event(ev(Phase::VALIDATE, 60.0));
  held->job->on_event(ev(Phase::VALIDATE, 40.0));
  EXPECT_DOUBLE_EQ(held->job->fraction(101.0), 0.79 + 0.2 * 0.6);
  // A phase outside the kind changes nothing.
  held->job->on_event(ev(Phase::OPEN));
  held->job->on_event(ev(Phase::WRITE));
  EXPECT_EQ(held->job->snapshot()["phase"], "validate");
  held->finish([] { return Value::object(); });
}

TEST(JobRunnerTest, RestoreIgnoresPhasesOfOtherKinds) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::RESTORE);
  // Scan is an export step but not a restore one, so the event must not open a phase; write is the
  // reverse, as the export test above shows.
  held->job->on_event(ev(Phase::SCAN));
  EXPECT_TRUE(held->job->snapshot()["phase"].is_null());
  held->job->on_event(ev(Phase::WRITE));
  EXPECT_EQ(held->job->snapshot()["phase"], "write");
  EXPECT_EQ(held->job->snapshot()["steps"].size(), 4u);
  held->finish([] { return Value::object(); });
}

struct EtaCase {
  double elapsed;
  std::int64_t collected;  // items counted in collect, of 1000 expected
  bool scan;               // whether "scan" opens at `elapsed`
  Value eta;
};

class JobRunnerEtaTest : public ::testing::TestWithParam<EtaCase> {};

TEST_P(JobRunnerEtaTest, EtaNeedsTimeAndProgress) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::EXPORT, 1000);
  held->job->on_event(ev(Phase::COLLECT));
  // Collect covers the first quarter of an export, so the count sets the fraction: 400 of 1000
  // gives 0.4 * 0.25 = 0.1, and 116 gives 0.029.
  held->token->check(GetParam().collected);
  clock.at(GetParam().elapsed);
  if (GetParam().scan) held->job->on_event(ev(Phase::SCAN));
  // The estimate is elapsed * (1 - fraction) / fraction: 10 s at 0.25 gives 10 * 0.75 / 0.25 = 30.
  // It stays null while either the fraction (0.029) or the elapsed time (1.4 s) is too small to
  // project from.
  EXPECT_EQ(held->job->snapshot()["eta_s"], GetParam().eta);
  held->finish([] { return Value::object(); });
}

INSTANTIATE_TEST_SUITE_P(Moments, JobRunnerEtaTest,
                         ::testing::Values(
                             // fraction 0.25 at 10 s
                             EtaCase{10.0, 1000, true, Value(30)},
                             // fraction 0.029
                             EtaCase{10.0, 116, false, Value(nullptr)},
                             // fraction 0.1 at 1.4 s, then at 1.5 s (13.5 rounds to even)
                             EtaCase{1.4, 400, false, Value(nullptr)},
                             EtaCase{1.5, 400, false, Value(14)}));

TEST(JobRunnerTest, FinishedExportShowsEveryStepDone) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::EXPORT);
  held->job->on_event(ev(Phase::COLLECT));
  clock.at(3.0);
  held->job->on_event(ev(Phase::REWRITE));  // scan never reported
  clock.at(6.0);
  held->job->on_event(ev(Phase::COMMIT));
  // The clock must reach 8.0 before finish(), since the end time is read as the job ends. The
  // later move to 50.0 shows that a finished job's elapsed time stands still.
  clock.at(8.0);
  held->finish([] { return Value::parse(R"({"files": 2})"); });
  clock.at(50.0);
  const Value snap = held->job->snapshot();
  EXPECT_EQ(snap["state"], "done");
  EXPECT_EQ(snap["percent"], 100.0);
  EXPECT_EQ(snap["elapsed_s"], 8.0);
  EXPECT_TRUE(snap["eta_s"].is_null());
  EXPECT_TRUE(snap["cells"].is_null());
  EXPECT_EQ(snap["result"], Value::parse(R"({"files": 2})"));
  EXPECT_TRUE(snap["error"].is_null());
  EXPECT_EQ(step_states(snap), (std::vector<std::string>(5, "done")));
  std::vector<std::int64_t> seconds;
  for (const auto& s : snap["steps"]) seconds.push_back(s["seconds"].get<std::int64_t>());
  // A step lasts until the next reported one opens: collect 0 to 3, rewrite 3 to 6, commit 6 to
  // the end at 8. Scan and validate were never reported, so they show as done with 0 seconds.
  EXPECT_EQ(seconds, (std::vector<std::int64_t>{3, 0, 3, 0, 2}));
}

TEST(JobRunnerTest, CancelledJobKeepsItsEarlierPhasesOnly) {
  FakeClock clock;
  JobRunner runner(2048, std::nullopt, clock.clock());
  auto held = hold(runner, JobKind::EXPORT);
  held->job->on_event(ev(Phase::COLLECT));
  held->token->check(1000);
  clock.at(1.0);
  held->job->on_event(ev(Phase::SCAN));
  clock.at(2.0);
  held->job->on_event(ev(Phase::REWRITE));
  held->token->check(300);
  clock.at(4.0);
  // Cancelling only marks the token. The job ends as cancelled because its work calls check() on
  // that token, which throws; the return after it is never reached.
  held->token->cancel();
  auto token = held->token;
  held->finish([token]() -> Value {
    token->check();
    return nullptr;
  });
  const Value snap = held->job->snapshot();
  EXPECT_EQ(snap["state"], "cancelled");
  EXPECT_EQ(snap["error"], Value::parse(R"({"code": "E_CANCELLED", "params": {}})"));
  EXPECT_EQ(step_states(snap), (std::vector<std::string>{"done", "done", "todo", "todo", "todo"}));
  EXPECT_EQ(snap["steps"][0]["seconds"], 1);
  EXPECT_TRUE(snap["cells"].is_null());
  EXPECT_TRUE(snap["result"].is_null());
}

class CollectingHandler final : public logging_setup::Handler {
 public:
  // The lines once there are `n` of them (or what came within the patience).
  std::vector<std::string> lines(std::size_t n) {
    // emit() may run on the job's thread while the test waits here, so both take the mutex. The
    // lines are returned as a copy, and a timeout returns fewer than n, which is why the caller
    // asserts the count before indexing.
    std::unique_lock g(m_);
    grew_.wait_for(g, std::chrono::seconds(20), [&] { return lines_.size() >= n; });
    return lines_;
  }

 protected:
  void emit(std::string_view line) override {
    std::lock_guard g(m_);
    lines_.emplace_back(line);
    grew_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable grew_;
  std::vector<std::string> lines_;
};

struct FailCase {
  std::function<Value()> how;
  std::string state;
  Value error;
};

class JobRunnerFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(JobRunnerFailTest, FailureBecomesTheJobStateAndIsLoggedByTimesOnly) {
  logging_setup::LogTree tree;
  auto log = tree.logger("morva.api.jobs");
  log.set_level(logging_setup::Level::DEBUG);
  auto handler = std::make_shared<CollectingHandler>();
  log.add_handler(handler);
  FakeClock clock;
  JobRunner runner(2048, log, clock.clock());
  auto held = hold(runner, JobKind::EXPORT);
  held->job->on_event(ev(Phase::COLLECT));
  // 1.25 s is both the length of the one open phase and of the whole job, hence 1250 ms in both
  // records.
  clock.at(1.25);
  held->finish(GetParam().how);
  const Value snap = held->job->snapshot();
  EXPECT_EQ(snap["state"], GetParam().state);
  EXPECT_EQ(snap["error"], GetParam().error);
  // The records are written once the job thread is past the end.
  std::vector<Value> records;
  for (const auto& line : handler->lines(2)) records.push_back(Value::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["msg"], "job phase");
  EXPECT_EQ(records[0]["phase"], "collect");
  EXPECT_EQ(records[0]["duration_ms"], 1250);
  EXPECT_EQ(records[0]["job_id"], snap["id"]);
  EXPECT_EQ(records[1]["msg"], "job ended");
  EXPECT_EQ(records[1]["duration_ms"], 1250);
  // The exception text holds the word "secret", so finding it in a record would mean that a
  // failure's message had leaked into the log. The error's code is kept out of the records too.
  for (const auto& r : records) {
    EXPECT_FALSE(r.contains("error_code"));
    EXPECT_EQ(r.dump().find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, JobRunnerFailTest,
    ::testing::Values(
        FailCase{[]() -> Value { throw std::runtime_error("secret text"); }, "failed",
                 Value::parse(R"({"code": "E_INTERNAL", "params": {}})")},
        FailCase{[]() -> Value {
                   core::raise_error(ErrorCode::BAD_PASSWORD, "wrong", {{"file", 2}});
                 },
                 "failed",
                 Value::parse(
                     R"({"code": "E_BAD_PASSWORD", "params": {"reason": "wrong", "file": 2}})")}));

struct EvictCase {
  std::size_t finished;  // of the 20 in the table, the oldest ones
  std::size_t left;
};

class JobRunnerEvictTest : public ::testing::TestWithParam<EvictCase> {};

TEST_P(JobRunnerEvictTest, TableDropsOnlyFinishedJobsOldestFirst) {
  JobRunner runner;
  std::vector<std::unique_ptr<HeldJob>> held;
  for (int i = 0; i < 20; ++i) held.push_back(hold(runner, JobKind::EXPORT));
  for (std::size_t i = 0; i < GetParam().finished; ++i)
    held[i]->finish([] { return Value::object(); });
  // This start finds 20 jobs in the table and makes room before adding its own. With 20 finished,
  // five go: 20 - 5 + 1 = 16. With two finished, both go: 19. With none finished nothing may go,
  // and the table grows to 21.
  held.push_back(hold(runner, JobKind::EXPORT));
  EXPECT_EQ(runner.size(), GetParam().left);
  const std::size_t dropped = std::min<std::size_t>(GetParam().finished, JOBS_DROPPED);
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i < dropped) {
      EXPECT_MORVA_ERROR(runner.get(held[i]->job->id()), ErrorCode::FILE_NOT_FOUND, "no_job");
    } else {
      EXPECT_EQ(runner.get(held[i]->job->id()), held[i]->job);
    }
  }
  runner.cancel_all();
  // cancel_all() does not wake work blocked on its promise, so the jobs still held, the newest
  // included, have to be released by hand.
  for (std::size_t i = GetParam().finished; i < held.size(); ++i)
    held[i]->finish([] { return Value::object(); });
}

INSTANTIATE_TEST_SUITE_P(Tables, JobRunnerEvictTest,
                         ::testing::Values(EvictCase{20, 16}, EvictCase{2, 19}, EvictCase{0, 21}));

TEST(JobRunnerTest, CancelAllReachesFinishedJobsToo) {
  JobRunner runner;
  auto a = hold(runner, JobKind::EXPORT);
  auto b = hold(runner, JobKind::TEXT);
  a->finish([] { return Value::object(); });
  runner.cancel_all();
  // A finished job's token is cancelled as well, yet its state stays "done": a late cancel does
  // not rewrite an ending.
  EXPECT_TRUE(a->token->cancelled());
  EXPECT_TRUE(b->token->cancelled());
  EXPECT_EQ(a->job->state(), "done");
  b->finish([] { return Value::object(); });
}

TEST(JobRunnerTest, CancelAllReachesWatchedWorkWhileItIsHeld) {
  JobRunner runner;
  auto held = std::make_shared<CancelToken>();
  auto dropped = std::make_shared<CancelToken>();
  runner.watch(held);
  runner.watch(dropped);
  // The weak_ptr tells whether anyone still owns the token after the test has let go of it. The
  // runner must hold watched tokens weakly and pass over one that has gone when it cancels the
  // rest.
  std::weak_ptr<CancelToken> gone = dropped;
  dropped.reset();
  runner.cancel_all();
  EXPECT_TRUE(held->cancelled());
  EXPECT_TRUE(gone.expired());   // the runner kept no hold on it
  EXPECT_EQ(runner.size(), 0u);  // no job was made for it
}

TEST(JobRunnerTest, WaitAllEndsWhenEveryJobHasEnded) {
  JobRunner runner;
  auto a = hold(runner, JobKind::EXPORT);
  // A timeout of 0.0 asks without waiting: false while the job is held, true as soon as finish()
  // has seen it end.
  EXPECT_FALSE(runner.wait_all(0.0));
  a->finish([] { return Value::object(); });
  EXPECT_TRUE(runner.wait_all(0.0));
}

TEST(JobRunnerTest, UnknownIdIsNoJob) {
  JobRunner runner;
  // The id has the 16 characters of a real one, so it is refused for being unknown and not for its
  // length.
  EXPECT_MORVA_ERROR(runner.get("0123456789abcdef"), ErrorCode::FILE_NOT_FOUND, "no_job");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
