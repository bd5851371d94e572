/*
 * Runs each job in a child process and turns what the child sends back into progress, log records
 * and a single Outcome; worker_main is the child's side of the same exchange. launch_child makes
 * the pipe, the cancel flag and the process, and Workers keeps one spare child ready so that a job
 * need not wait for a start. Workers::run takes a child, sends it one task and reads messages
 * until an answer, a lost child or an overdue cancel. A child serves one task and then exits. The
 * spare is shared with detached threads, so its state is reached through a shared pointer and
 * changed under its mutex.
 */
#include "morva/api/jobs/worker.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "morva/api/job_reasons.hpp"
#include "morva/api/jobs/job_runner.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/procwatch.hpp"
#include "morva/platform/process.hpp"
#include "morva/platform/threads.hpp"

namespace morva::api {
namespace {

using core::ErrorCode;
using core::MorvaError;

// Also the longest that run goes without looking at the cancel and at the child's life when no
// message comes.
constexpr int MESSAGE_WAIT_MS = 250;
// These waits are in seconds and add up: an idle worker that hangs costs up to 2 + 5 seconds, one
// that has had a job up to 5 + 5.
constexpr double SPARE_STOP_WAIT = 2.0;
constexpr double JOB_STOP_WAIT = 5.0;
constexpr double KILL_WAIT = 5.0;

// Rounds to the nearest whole millisecond: 1.2346 seconds is 1234.6 and gives 1235.
std::int64_t rounded_ms(double seconds) {
  return static_cast<std::int64_t>(std::nearbyint(seconds * 1000.0));
}

// An error message is a list with its kind first; item 1 is the map that run would otherwise take
// from the child's own "error" message.
Value error_map(ErrorCode code) {
  return error_message(code)[1];
}

}  // namespace

// Ordinary jobs are looked up first, so a test job cannot take the place of one with the same
// name. The reference points into the map it was found in, which must outlive it.
const WorkerJob& find_worker_job(std::string_view name, const WorkerJobs& jobs,
                                 const WorkerJobs& test_jobs) {
  if (auto it = jobs.find(name); it != jobs.end()) return it->second;
  // A program without test jobs (the release engine) never reads the
  // variable: there it changes nothing at all.
  if (!test_jobs.empty() && name.find(':') != std::string_view::npos) {
    // With the variable unset or other than "1", a test job's name ends as NO_JOB, like any
    // unknown name.
    const char* allow = std::getenv(TEST_JOBS_ENV);
    if (allow != nullptr && std::string_view(allow) == "1") {
      if (auto it = test_jobs.find(name); it != test_jobs.end()) return it->second;
      // Like a module that cannot be loaded: a failure of the job, apart
      // from a name the program never knew.
      core::raise_error(ErrorCode::INTERNAL, reasons::NO_TEST_JOB);
    }
  }
  core::raise_error(ErrorCode::INTERNAL, reasons::NO_JOB);
}

// ---- RemoteToken ----

RemoteToken::RemoteToken() : core::CancelToken(nullptr) {}

// Keeps the time of the first cancel, so that cancelling again does not lengthen the grace that
// run measures from it. The lock is shared with attach, so a cancel falls either before the flag
// is exchanged and is carried over, or after it and sets the new one.
void RemoteToken::cancel() {
  std::lock_guard guard(mutex_);
  if (!cancelled_at_) cancelled_at_ = monotonic_seconds();
  event().set();
}

// A job can be cancelled before it has a worker. The new flag is set before it replaces the old
// one, so the child sees that cancel too.
void RemoteToken::attach(std::shared_ptr<core::Flag> flag) {
  std::lock_guard guard(mutex_);
  if (event().is_set()) flag->set();
  replace_event(std::move(flag));
}

std::optional<double> RemoteToken::cancelled_at() const {
  std::lock_guard guard(mutex_);
  return cancelled_at_;
}

// The child reports running totals, not steps: with 40 counted here, a report of 100 adds 60, and
// a late report of 30 changes nothing.
void RemoteToken::follow_items(std::int64_t count) {
  // The base counter only grows through check(), which adds first and then
  // raises when cancelled: the count is right either way.
  const std::int64_t delta = count - items();
  if (delta <= 0) return;
  try {
    core::CancelToken::check(delta);
  } catch (const MorvaError&) {
  }
}

// The way back from error_map and the child's error messages to an exception. A code that is
// missing, not a text or unknown becomes INTERNAL, so a malformed error still raises.
Value outcome_or_raise(const Outcome& outcome) {
  if (outcome.error.is_null()) return outcome.result;
  ErrorCode code = ErrorCode::INTERNAL;
  const Value& error = outcome.error;
  if (error.is_object() && error.contains("code") && error["code"].is_string()) {
    try {
      code = core::error_code_from_string(error["code"].get<std::string>());
    } catch (const MorvaError&) {
      code = ErrorCode::INTERNAL;
    }
  }
  core::Params params;
  // Integers are tested before numbers in general, because is_number holds for them too and would
  // turn them into floats. A list, a map or null becomes the text "unsafe".
  if (error.is_object() && error.contains("params") && error["params"].is_object()) {
    for (const auto& [key, value] : error["params"].items()) {
      if (value.is_boolean())
        params.emplace_back(key, value.get<bool>());
      else if (value.is_number_integer())
        params.emplace_back(key, value.get<std::int64_t>());
      else if (value.is_number())
        params.emplace_back(key, value.get<double>());
      else if (value.is_string())
        params.emplace_back(key, value.get<std::string>());
      else
        params.emplace_back(key, "unsafe");
    }
  }
  throw MorvaError(code, std::move(params));
}

// ---- ChildProcess ----

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
  // When the system refuses a pidfd the descriptor stays invalid, and wait falls back to sleeping
  // in short steps.
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
}

// The source is left with pid -1, so its destructor neither kills nor waits for the child that has
// moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), code_(other.code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held until now is killed and reaped before its pid is overwritten.
    end();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    code_ = other.code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end();
}

// Kills only a child whose exit code is not yet known: once it has been reaped, the system may
// give its pid to another process. The blocking reap after the kill keeps it from staying behind
// as a zombie.
void ChildProcess::end() noexcept {
  if (pid_ > 0 && !code_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  pidfd_.reset();
}

// Records the exit once and does nothing on later calls. Without `block`, a child still running
// makes wait4 return 0, and nothing changes.
void ChildProcess::reap(bool block) {
  if (pid_ <= 0 || code_) return;
  int status = 0;
  pid_t r;
  rusage usage{};
  do {
    r = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    // A normal exit keeps its code from 0 up and a signal is stored as its negative, so SIGKILL
    // becomes -9, which ended_for_memory looks for.
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    peak_kib_ = usage.ru_maxrss;
  } else if (r < 0) {
    code_ = -1;  // not ours to wait for any more
  }
}

// Asking also collects: this call reaps a child that has ended and makes its exit code available.
bool ChildProcess::running() {
  reap(false);
  return pid_ > 0 && !code_;
}

// True once the child has ended, false when the time runs out first. The child is looked at before
// the clock, so even a wait of 0 seconds notices one that has already ended.
bool ChildProcess::wait(double seconds) {
  const double until = monotonic_seconds() + seconds;
  while (running()) {
    const double left = until - monotonic_seconds();
    if (left <= 0) return false;
    // Slices of at most 51 ms: 0.2 seconds left gives 50 + 1, and 0.0004 seconds gives 0 + 1, so
    // the last slice never becomes a busy loop. With a pidfd the poll returns as soon as the child
    // exits.
    const int ms = static_cast<int>(std::min(left * 1000.0, 50.0)) + 1;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
  return true;
}

void ChildProcess::terminate() {
  // running reaps first, so no signal goes to a pid whose child has already been collected.
  if (running()) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (running()) ::kill(pid_, SIGKILL);
}

WorkerHandle launch_child(std::string_view role) {
  try {
    auto [ours, theirs] = MessagePipe::pair();
    auto flag = std::make_shared<core::ProcessFlag>();
    // The child learns its role, its descriptor numbers and the engine's pid as texts on its
    // command line.
    const pid_t pid = platform::spawn_self({{std::string(ROLE_ARG), std::string(role)},
                                            {std::string(SOCKET_ARG), std::to_string(theirs.fd())},
                                            {std::string(FLAG_ARG), std::to_string(flag->fd())},
                                            {std::string(ENGINE_ARG), std::to_string(::getpid())}},
                                           {theirs.fd(), flag->fd()});
    // Our copy of their end goes now, so that ours sees the end of the
    // stream once the child is gone.
    theirs.close();
    return WorkerHandle{ChildProcess(pid), std::move(ours), std::move(flag)};
  } catch (const std::system_error&) {
    // Only system failures are translated here; a MorvaError from making the pipe passes through
    // unchanged.
    core::raise_error(ErrorCode::INTERNAL, reasons::SPAWN_FAILED);
  }
}

namespace {

// A worker without a job: closing the pipe ends it; a hung one is killed.
void stop_idle(WorkerHandle& worker) {
  worker.conn.close();
  if (!worker.process.wait(SPARE_STOP_WAIT)) {
    worker.process.kill();
    worker.process.wait(KILL_WAIT);
  }
}

// A worker that has answered its job has nothing left to give: what it
// still does is free and wipe its memory. It is waited for (and killed when
// it hangs) on a thread of its own, so that the job ends once its answer is
// in; without a thread, here.
void stop_answered(WorkerHandle worker) {
  // Shared because the closure is copied into the thread, and the same worker must still be at
  // hand here if the thread cannot start.
  auto held = std::make_shared<WorkerHandle>(std::move(worker));
  auto stop = [held] {
    if (!held->process.wait(JOB_STOP_WAIT)) {
      held->process.kill();
      held->process.wait(KILL_WAIT);
    }
    held->conn.close();
  };
  try {
    std::thread([stop] {
      platform::name_this_thread("morva-worker-end");
      stop();
    }).detach();
  } catch (const std::system_error&) {
    stop();
  }
}

}  // namespace

// ---- the spare ----

struct Workers::Spare {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<WorkerHandle> worker;
  // False until keep_spare and again after stop_spare; meanwhile refill starts nothing, and each
  // take launches a worker of its own.
  bool on = false;
  std::optional<logging_setup::Logger> log;
};

void Workers::refill(const std::shared_ptr<Spare>& spare) {
  try {
    // The thread is detached and holds its own reference to the spare, so it may outlive the
    // Workers that started it.
    std::thread([spare] {
      platform::name_this_thread("morva-spare-wor");
      // Held for the whole step: a take or stop that comes meanwhile waits
      // for this start and sees its result.
      std::lock_guard guard(spare->mutex);
      // Decided under the lock: of two refills that overlap, the second finds a worker there, and
      // one that comes after stop_spare finds `on` false.
      if (!spare->on || spare->worker) return;
      try {
        spare->worker = launch_child(WORKER_ROLE);
      } catch (const MorvaError&) {
        if (spare->log)
          spare->log->warning("spare worker not started",
                              logging_setup::Extra{.error_code = "E_INTERNAL"});
      }
      spare->filled.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the next job starts its own worker.
  }
}

Workers::Workers(logging_setup::LogTree* logs) : logs_(logs), spare_(std::make_shared<Spare>()) {
  if (logs_ != nullptr) spare_->log = logs_->logger("morva.api.worker");
}

Workers::~Workers() {
  stop_spare();
}

void Workers::keep_spare() {
  {
    std::lock_guard guard(spare_->mutex);
    spare_->on = true;
  }
  refill(spare_);
}

// The worker is taken out under the lock but stopped after it is released, since stopping can take
// seconds. A refill in progress holds the same lock, so its worker is collected here as well.
void Workers::stop_spare() {
  std::optional<WorkerHandle> worker;
  {
    std::lock_guard guard(spare_->mutex);
    spare_->on = false;
    worker.swap(spare_->worker);
  }
  if (worker) stop_idle(*worker);
}

std::optional<pid_t> Workers::spare_pid(double seconds) {
  std::unique_lock guard(spare_->mutex);
  // A start that fails wakes this wait too, but leaves the condition false, so the wait goes on
  // until the time is up.
  spare_->filled.wait_for(guard, std::chrono::duration<double>(seconds),
                          [&] { return spare_->worker.has_value() || !spare_->on; });
  if (!spare_->worker) return std::nullopt;
  return spare_->worker->process.pid();
}

// Blocks while a spare is being started and then takes that one, rather than launching a second
// beside it.
WorkerHandle Workers::take() {
  std::optional<WorkerHandle> worker;
  {
    std::lock_guard guard(spare_->mutex);
    worker.swap(spare_->worker);
  }
  // The spare may have died while it waited; it is cleared away and a fresh worker is started
  // instead.
  if (worker && !worker->process.running()) {
    stop_idle(*worker);
    worker.reset();
  }
  if (!worker) {
    try {
      worker = launch_child(WORKER_ROLE);
    } catch (...) {
      // The refill is asked for even when this launch failed, so the next job may still find a
      // spare.
      refill(spare_);
      throw;
    }
  }
  refill(spare_);
  return std::move(*worker);
}

void Workers::log_again(const Value& message) {
  if (logs_ == nullptr) return;
  // A record is ["log", level, logger name, message, extras]; one of another shape is dropped, as
  // a log line is no reason to fail the job.
  if (message.size() < 5 || !message[1].is_number_integer() || !message[2].is_string() ||
      !message[3].is_string() || !message[4].is_object())
    return;
  logging_setup::Record record;
  record.level = message[1].get<int>();
  record.message = message[3].get<std::string>();
  // The pipe's values are ordered_json and a record's extras plain json, so each is converted by
  // way of its text.
  for (const auto& [name, value] : message[4].items())
    record.extra.emplace_back(name, nlohmann::json::parse(value.dump()));
  logs_->logger(message[2].get<std::string>()).log_record(std::move(record));
}

// Failures of the job come back in the Outcome; what is thrown comes from starting the worker,
// from the handlers or from the wait on the pipe.
Outcome Workers::run(const std::string& name, const Value& args, RemoteToken& token,
                     const core::ProgressSink& on_event, std::int64_t limit_mb,
                     const PartHandler& on_part) {
  const platform::ForegroundWork::Scope waited_for(*foreground_);
  const double start = monotonic_seconds();
  std::optional<logging_setup::Logger> log;
  if (logs_ != nullptr) log = logs_->logger("morva.api.worker");
  // Read before the job is sent, so that a rise seen after the worker's death can be put down to
  // the time of this job.
  const std::optional<std::int64_t> oom_kills_before = cgroup_oom_kills();
  WorkerHandle worker = take();
  // Comes before the task is sent, so a token already cancelled reaches the child with its flag
  // set.
  token.attach(worker.flag);
  if (taken_) taken_(worker.process.pid(), name);
  try {
    worker.conn.send(Value::array({name, args, limit_mb}));
  } catch (const std::system_error&) {
    // The loop finds the worker gone.
  }

  Value result = nullptr;
  Value error = nullptr;
  bool finished = false;
  bool ready = false;
  bool killed = false;
  auto clean_up = [&] {
    // A worker that has answered a cancel writes nothing more; what it has
    // left to do is free its memory, which ending it does at once.
    if (finished && token.cancelled_at()) worker.process.kill();
    // `killed` marks a SIGKILL sent here to a hung worker, so that ended_for_memory does not take
    // it for the kernel's. The kill above needs no mark, as it happens only when there is an
    // answer.
    if (!worker.process.wait(JOB_STOP_WAIT)) {
      worker.process.kill();
      killed = true;
      worker.process.wait(KILL_WAIT);
    }
    worker.conn.close();
  };
  try {
    while (!finished) {
      bool gone = false;
      if (worker.conn.poll(MESSAGE_WAIT_MS)) {
        std::optional<Value> message;
        try {
          message = worker.conn.receive();
        } catch (const std::system_error&) {
        } catch (const MorvaError&) {
          // A broken message: the worker is no partner any more.
        }
        // Covers the end of the stream, a failed read and a broken message alike; the loop ends
        // without an answer, and the job counts as lost.
        if (!message) break;
        const std::string kind =
            !message->empty() && (*message)[0].is_string() ? (*message)[0].get<std::string>() : "";
        // Log records can arrive before the worker is at its task, so they do not count as ready.
        // The time logged runs from the start of run and includes getting the worker.
        if (kind != "log" && !ready) {
          ready = true;
          if (log)
            log->info("worker ready",
                      logging_setup::Extra{.duration_ms = rounded_ms(monotonic_seconds() - start)});
        }
        Value& m = *message;
        if (kind == "part" && m.size() >= 2) {
          if (on_part) {
            on_part(m[1]);
          } else if (m[1].is_binary()) {
            // Nobody asked for it: its bytes go as they came, overwritten.
            auto& bytes = m[1].get_binary();
            base::cleanse(bytes.data(), bytes.size());
          }
        } else if (kind == "items" && m.size() >= 2 && m[1].is_number_integer()) {
          token.follow_items(m[1].get<std::int64_t>());
        } else if (kind == "event" && m.size() >= 6 && m[1].is_string() && m[2].is_number() &&
                   m[3].is_number_integer() && m[4].is_number_integer() &&
                   m[5].is_number_integer()) {
          // The count is brought up to date before the handler is called, and also when the phase
          // turns out to be unknown and the event is dropped.
          token.follow_items(m[5].get<std::int64_t>());
          core::Phase phase;
          try {
            phase = core::phase_from_string(m[1].get<std::string>());
          } catch (const MorvaError&) {
            continue;
          }
          on_event(core::ProgressEvent{.phase = phase,
                                       .percent = m[2].get<double>(),
                                       .done = m[3].get<std::int64_t>(),
                                       .total = m[4].get<std::int64_t>()});
        } else if (kind == "log") {
          log_again(m);
        } else if (kind == "done" && m.size() >= 2) {
          result = m[1];
          finished = true;
        } else if (kind == "error" && m.size() >= 2) {
          error = m[1];
          finished = true;
        }
      } else if (!worker.process.running()) {
        gone = true;
      }
      if (gone) break;
      const auto cancelled_at = token.cancelled_at();
      // A worker that has not answered a cancel within the grace is given up: the CANCELLED error
      // is made here, and clean_up then kills the process without waiting for SIGTERM to work.
      if (!finished && cancelled_at && monotonic_seconds() - *cancelled_at > CANCEL_GRACE) {
        worker.process.terminate();
        error = error_map(ErrorCode::CANCELLED);
        finished = true;
      }
    }
  } catch (...) {
    // A handler that throws must not leave the worker running, so it is ended before the exception
    // goes on.
    clean_up();
    throw;
  }
  // Only a plain success may finish in the background. A lost worker has to be reaped here,
  // because its exit code and peak memory are read below.
  if (finished && error.is_null() && !token.cancelled_at()) {
    stop_answered(std::move(worker));
  } else {
    clean_up();
  }
  if (log)
    log->info("worker job ended",
              logging_setup::Extra{.duration_ms = rounded_ms(monotonic_seconds() - start)});
  if (!finished) {
    const std::optional<int> code = worker.process.exit_code();
    const bool memory = ended_for_memory(code, killed, worker.process.peak_kib(), limit_mb,
                                         oom_kills_before, cgroup_oom_kills());
    const ErrorCode mapped = memory ? ErrorCode::OUT_OF_MEMORY : ErrorCode::INTERNAL;
    error = memory ? error_map(mapped)
                   : core::MorvaError(mapped, {{"reason", reasons::WORKER_LOST}}).to_dict();
    if (log)
      log->error("worker ended", logging_setup::Extra{.count = code.value_or(0),
                                                      .error_code = core::to_string(mapped)});
  }
  return Outcome{std::move(result), std::move(error)};
}

// How many processes the kernel has killed for memory in this process's cgroup. The number covers
// the whole group, so only a rise between two readings tells anything; nullopt when there is no
// unified hierarchy or the file cannot be read.
std::optional<std::int64_t> cgroup_oom_kills() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(groups, line)) {
    // The unified hierarchy's line: "0::/the/group".
    if (line.starts_with("0::")) path = line.substr(3);
  }
  // From "0::/a/b" the path is "/a/b" and the file read is /sys/fs/cgroup/a/b/memory.events. A
  // path with ".." in it is not followed.
  if (path.empty() || path.find("..") != std::string::npos) return std::nullopt;
  std::ifstream events("/sys/fs/cgroup" + path + "/memory.events");
  std::string name;
  std::int64_t value = 0;
  while (events >> name >> value) {
    if (name == "oom_kill") return value;
  }
  return std::nullopt;
}

bool ended_for_memory(std::optional<int> code, bool killed_by_us, std::int64_t peak_kib,
                      std::int64_t limit_mb, std::optional<std::int64_t> oom_kills_before,
                      std::optional<std::int64_t> oom_kills_after) {
  // Our own kill is ruled out first, since near the limit it would look just like the kernel's.
  // Without an exit code nothing can be said.
  if (killed_by_us || !code) return false;
  if (*code == OOM_EXIT) return true;
  // Either form of a SIGKILL death: -9 straight from the signal, or 137 as an exit code passed on
  // by a parent process.
  if (*code != -SIGKILL && *code != 128 + SIGKILL) return false;
  if (oom_kills_before && oom_kills_after && *oom_kills_after > *oom_kills_before) return true;
  // Within a tenth of the limit: the guard's own check may not have run
  // before the kernel's.
  return limit_mb > 0 && peak_kib * 10 >= limit_mb * 1024 * 9;
}

// ---- the child ----

int worker_main(const std::vector<std::pair<std::string, std::string>>& args,
                const WorkerJobs& jobs, const WorkerJobs& test_jobs) {
  const std::unique_ptr<ChildLink> link = start_child(args);
  if (!link) return 2;
  ChildOut& out = link->out;
  logging_setup::LogTree& logs = link->logs;
  const std::shared_ptr<core::ProcessFlag>& flag = link->flag;
  // Warm-up: whatever the export job sets up on first use is ready before a
  // task arrives (this worker may wait as the spare).
  try {
    (void)find_worker_job("export", jobs, test_jobs);
  } catch (...) {
  }

  // A spare worker spends its waiting time in this call; when stop_idle closes the engine's end,
  // it returns nothing and the process exits.
  std::optional<Value> task = out.receive();
  if (!task) return 0;  // the engine no longer needs this worker
  // The engine takes the first answer and no other, and no part after it.
  std::mutex answering;
  bool answered = false;
  // Answers can come from three places: a cancelled job that has stopped writing, a job that calls
  // answer_now, and the normal end or failure below. The first one wins and the others are dropped
  // without a word.
  auto answer = [&](const Value& message) {
    const std::lock_guard lock(answering);
    if (answered) return;
    answered = true;
    out.send(message);
  };
  // Takes the same lock as answer, so a part is either sent whole before the answer or not at all.
  auto send_part = [&](const Value& part) {
    const std::lock_guard lock(answering);
    if (!answered) out.send(Value::array({"part", part}));
  };
  try {
    const Value& t = *task;
    // The task is the [name, args, limit_mb] that Workers::run sends; another shape is answered as
    // an error like any failure of the job.
    if (t.size() != 3 || !t[0].is_string() || !t[1].is_array() || !t[2].is_number_integer())
      core::raise_error(ErrorCode::INTERNAL, reasons::BAD_MESSAGE);
    start_memory_guard(t[2].get<std::int64_t>(), out);
    ChildToken token(flag, out);
    core::ProgressSink sink = [&](const core::ProgressEvent& e) {
      // The token's item count travels with each event, so the engine's token follows without a
      // message of its own.
      out.send(Value::array({"event", std::string(core::to_string(e.phase)), e.percent, e.done,
                             e.total, token.items()}));
    };
    // A cancelled job that has stopped writing is answered at once: the
    // engine need not wait while it frees a large job's memory.
    token.when_stopped([&] { answer(error_message(ErrorCode::CANCELLED)); });
    WorkerContext context{token,
                          sink,
                          t[1],
                          logs,
                          [&](const Value& result) { answer(Value::array({"done", result})); },
                          send_part};
    const WorkerJob& job = find_worker_job(t[0].get<std::string>(), jobs, test_jobs);
    Value result = job(context);
    // Dropped when the job has already answered; the result then only has to be freed.
    answer(Value::array({"done", std::move(result)}));
  } catch (const MorvaError& e) {
    answer(error_message(e));
  } catch (const std::bad_alloc&) {
    answer(error_message(ErrorCode::OUT_OF_MEMORY));
  } catch (const std::exception& e) {
    // Only the type of the exception is logged and the engine gets a bare INTERNAL, so the
    // exception's own text goes no further.
    logs.logger("morva.api.worker")
        .error("worker failed", logging_setup::Extra{.error_code = failure_type_name(e)});
    answer(error_message(ErrorCode::INTERNAL));
  } catch (...) {
    logs.logger("morva.api.worker")
        .error("worker failed", logging_setup::Extra{.error_code = "unknown"});
    answer(error_message(ErrorCode::INTERNAL));
  }
  out.close();
  // Zero after a failed job too: the failure is in the answer, and the exit code is looked at only
  // when no answer came.
  return 0;
}

}  // namespace morva::api
