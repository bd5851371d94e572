// Worker processes: a fresh start of the engine's own executable that runs
// exactly one job and ends, so that the engine stays free while a big export
// runs, a job that needs too much memory is stopped by the worker's guard
// before it freezes the computer, a cancelled job ends at once, and the
// memory a job used goes back to the system. Stage: the background jobs.
//
// What crosses to a worker goes through its inherited pipe only: the job's
// name, its arguments (paths of private temporary copies, the session secret,
// the plan, a password) and the memory limit; never a command line or the
// environment, which other users may read. Back come progress, log records
// that passed the scrubbing gate, then the result or an error code.
//
// Thread safety: a Workers object may be used from any thread; run() blocks
// for the whole job and belongs on a thread that may wait that long.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/api/jobs/child_runtime.hpp"
#include "morva/api/jobs/pipe_values.hpp"
#include "morva/core/progress.hpp"
#include "morva/logging_setup/logger.hpp"
#include "morva/platform/fd.hpp"
#include "morva/platform/foreground.hpp"

namespace morva::api {

// The child role argument of a worker process.
inline constexpr std::string_view WORKER_ROLE = "morva-worker";
// Time a worker has after the first cancel to end by itself.
inline constexpr double CANCEL_GRACE = 0.8;
// The environment variable that, when exactly "1", lets a worker run the test
// jobs its program offers (names "module:function"). The release engine
// offers none, so there it changes nothing.
inline constexpr const char* TEST_JOBS_ENV = "MORVA_TEST_JOBS";

// The engine's cancel token of a job that runs in a worker. Before attach its
// flag is its own; attach makes the worker's shared flag the token's, setting
// it first when the token was already cancelled, so that no cancel is lost.
// Its item count follows the worker's.
class RemoteToken final : public core::CancelToken {
 public:
  RemoteToken();
  void cancel() override;
  void attach(std::shared_ptr<core::Flag> flag);
  // The monotonic seconds of the first cancel.
  std::optional<double> cancelled_at() const;
  // The worker's count, from its items and event messages.
  void follow_items(std::int64_t count);

 private:
  mutable std::mutex mutex_;
  std::optional<double> cancelled_at_;
};

// How a worker job ended: its result, or an error map {"code", "params"}; at
// most one is set.
struct Outcome {
  Value result;
  Value error;
};

// The result of an outcome without an error; else its error as a MorvaError
// (an unknown or missing code as E_INTERNAL, its params as they came).
Value outcome_or_raise(const Outcome& outcome);

// What a worker job is given: its token (which sends the item count), its
// progress sink, the job's arguments and the child's log tree.
struct WorkerContext {
  ChildToken& token;
  core::ProgressSink sink;
  const Value& args;
  logging_setup::LogTree& logs;
  // Sends the job's result before the job has freed its memory; the engine
  // takes the first answer, so what the job returns after is not sent again.
  // Empty where no engine waits for the answer.
  std::function<void(const Value&)> answer_now = {};
  // Hands the engine a part of the answer before the answer, from any
  // thread of the job: the engine's part handler takes the parts in the
  // order they were sent. Nothing is sent once the job has answered. Empty
  // where no engine waits for the answer.
  std::function<void(const Value&)> send_part = {};
};
using WorkerJob = std::function<Value(WorkerContext&)>;
using WorkerJobs = std::map<std::string, WorkerJob, std::less<>>;

// The job `name` names: one of `jobs`; when TEST_JOBS_ENV is exactly "1", also
// a "module:function" name from `test_jobs`, where a name it lacks is
// MorvaError(INTERNAL, "no_test_job"). A program that offers no test jobs
// ignores the variable. Any other name is MorvaError(INTERNAL, "no_job").
const WorkerJob& find_worker_job(std::string_view name, const WorkerJobs& jobs,
                                 const WorkerJobs& test_jobs);

// A started child process of this executable; waits and signals by pid.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that still runs.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  // Waits at most `seconds`; true once ended (and reaped).
  bool wait(double seconds);
  void terminate();
  void kill();
  // The exit code once ended: the status, or minus the signal that ended it.
  std::optional<int> exit_code() const { return code_; }
  // The largest resident size the process reached, in KiB, once reaped.
  std::int64_t peak_kib() const { return peak_kib_; }

 private:
  void reap(bool block);
  // Kills and reaps the child when it still runs.
  void end() noexcept;
  pid_t pid_ = -1;
  platform::Fd pidfd_;
  std::optional<int> code_;
  std::int64_t peak_kib_ = 0;
};

// How many processes the kernel has killed for want of memory in this
// process's memory cgroup (its memory.events "oom_kill"); nothing when the
// system does not say.
std::optional<std::int64_t> cgroup_oom_kills();

// Whether a worker's end was for want of memory: the guard's own exit code,
// or a kill by SIGKILL that the memory accounting explains (the cgroup's
// kill count rose while it ran, or its peak size reached the limit). Any
// other end, a kill the engine made itself included, is a lost worker.
bool ended_for_memory(std::optional<int> code, bool killed_by_us, std::int64_t peak_kib,
                      std::int64_t limit_mb, std::optional<std::int64_t> oom_kills_before,
                      std::optional<std::int64_t> oom_kills_after);

// One started worker, waiting for its job.
struct WorkerHandle {
  ChildProcess process;
  MessagePipe conn;
  std::shared_ptr<core::ProcessFlag> flag;
};

// Starts a child of this executable in `role` with the engine's end of a new
// pipe and a new shared flag. MorvaError(INTERNAL, "spawn_failed") when the
// system refuses.
WorkerHandle launch_child(std::string_view role);

class Workers {
 public:
  // `logs`: the engine's log tree, where the workers' records are logged again
  // and this layer's own records go ("morva.api.worker"); none logs nothing.
  explicit Workers(logging_setup::LogTree* logs = nullptr);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Stops the spare.
  ~Workers();

  // Keeps one worker started ahead of need from now on.
  void keep_spare();
  // Stops the waiting worker; every later job starts its own.
  void stop_spare();
  // The waiting spare's pid once one is ready, waiting at most `seconds`.
  std::optional<pid_t> spare_pid(double seconds);

  // Runs job `name` with `args` in a worker limited to `limit_mb`, following
  // `token` (cancel, item count) and calling `on_event` on this thread, and
  // `on_part` with each part the job sends before its answer, in order
  // (a job that sends none leaves it uncalled; the part is the handler's to
  // wipe). A failure of `on_part` ends the worker and leaves here.
  // Returns once the worker has answered: a worker that answered with its
  // result ends on a thread of its own, every other one before the return.
  using PartHandler = std::function<void(Value& part)>;
  Outcome run(const std::string& name, const Value& args, RemoteToken& token,
              const core::ProgressSink& on_event, std::int64_t limit_mb,
              const PartHandler& on_part = {});

  // Told, on the job's thread, of each worker that takes a job (its pid and
  // the job's name) before the job reaches it: a test follows, holds or
  // ends a job's worker by it. Set before the first job runs.
  using TakenHook = std::function<void(pid_t pid, std::string_view job)>;
  void on_taken(TakenHook hook) { taken_ = std::move(hook); }

  // Held while any job runs in a worker: background work of the engine
  // waits for its turn there.
  std::shared_ptr<const platform::ForegroundWork> foreground() const { return foreground_; }

 private:
  struct Spare;
  static void refill(const std::shared_ptr<Spare>& spare);
  WorkerHandle take();
  void log_again(const Value& message);

  logging_setup::LogTree* logs_;
  std::shared_ptr<Spare> spare_;
  TakenHook taken_;
  std::shared_ptr<platform::ForegroundWork> foreground_ =
      std::make_shared<platform::ForegroundWork>();
};

// The worker's whole life in the child: watch the engine, forward logs, wait
// for one task, run it from `jobs` (or, under TEST_JOBS_ENV, from
// `test_jobs`), answer, end. Returns the process's exit code.
int worker_main(const std::vector<std::pair<std::string, std::string>>& args,
                const WorkerJobs& jobs, const WorkerJobs& test_jobs);

}  // namespace morva::api
