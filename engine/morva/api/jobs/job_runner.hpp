// Background jobs of the engine process and the progress snapshots the
// interface polls. Stage: the HTTP layer's side of the long work — an export or
// a restore runs in a worker process that its job thread waits for, the text
// tool's preparation on the job thread itself.
//
// A job is driven by one detached thread; its progress comes from the events
// of the work (which phase it is in, a percentage for short phases) and from
// the item counter of its cancel token (the two long phases, collect and
// rewrite). A snapshot holds phases, counts, times, the result map and an
// error code: never a value of a file.
//
// Thread safety: start/get/cancel_all from any thread; a Job's on_event from
// the thread that runs its work; snapshot/fraction from any thread. The
// runner's lock guards its table only and is never held with a job's lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/core/progress.hpp"
#include "morva/logging_setup/logger.hpp"

namespace morva::api {

using core::Phase;

// Seconds on a monotonic clock; injected so that tests pick the moments.
using Clock = std::function<double()>;
double monotonic_seconds();

// A job kind's phases in the order the work passes through them, each with
// its share of the whole (the shares sum to 1).
using PhaseWeights = std::vector<std::pair<Phase, double>>;
const PhaseWeights& export_weights();
const PhaseWeights& restore_weights();
const PhaseWeights& text_weights();

enum class JobKind { EXPORT, RESTORE, TEXT };

// Time estimate per expected item before the collect phase has been measured.
inline constexpr double SECONDS_PER_ITEM = 1.6e-05;
// The table size at which finished jobs start to be dropped, five at a time.
inline constexpr std::size_t MAX_JOBS = 20;
inline constexpr std::size_t JOBS_DROPPED = 5;
// The largest share of its phase the current phase shows before the end.
inline constexpr double PHASE_CAP = 0.97;

// What a job's work is: it reports through the sink and returns the result.
using JobWork = std::function<Value(const core::ProgressSink&)>;

class Job {
 public:
  Job(std::string id, std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
      JobKind kind, Clock clock);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string& id() const { return id_; }
  core::CancelToken& cancel() const { return *cancel_; }
  // "running", then one of "done", "cancelled", "failed". Lock-free.
  std::string state() const;
  bool running() const { return state_.load() == State::RUNNING; }

  // The job's progress sink.
  void on_event(const core::ProgressEvent& event);
  // The overall fraction done at monotonic time `now`, 0 to 1.
  double fraction(double now) const;
  // The snapshot map, keys in the documented order.
  Value snapshot() const;

  // Waits until the job has ended; false when `seconds` passed first.
  bool wait(double seconds) const;

 private:
  friend class JobRunner;
  enum class State { RUNNING, DONE, CANCELLED, FAILED };
  struct Ended {
    std::vector<std::pair<Phase, std::int64_t>> phase_ms;
    std::int64_t total_ms;
  };

  // Runs the work and records its end. The work (with all it holds) is
  // released and `on_end` gets the durations before the end is published:
  // whoever waits for the job, and may then destroy what they use (its log
  // tree, say), wakes only after both.
  void run(JobWork work, const std::function<void(const Ended&)>& on_end = nullptr);
  double fraction_locked(double now) const;
  double total_seconds_estimate() const;
  Value steps_locked(double now) const;
  Value cells_locked() const;
  double weight(Phase phase) const;
  bool has_phase(Phase phase) const;

  const std::string id_;
  const std::int64_t expected_items_;
  const std::shared_ptr<core::CancelToken> cancel_;
  const Clock clock_;
  const double started_;
  const PhaseWeights weights_;
  std::atomic<State> state_{State::RUNNING};

  mutable std::mutex lock_;
  mutable std::condition_variable ended_;
  std::optional<Phase> phase_;
  double phase_started_ = 0.0;
  std::int64_t phase_items0_ = 0;
  std::int64_t collect_items_ = 0;
  double collect_seconds_ = 0.0;
  std::optional<double> finished_;
  std::vector<std::pair<Phase, double>> durations_;
  std::optional<double> reported_;
  Value result_;
  Value error_;
};

class JobRunner {
 public:
  // `log`: the logger "morva.api.jobs" for the phase and end records, or none.
  explicit JobRunner(std::int64_t memory_mb = 2048,
                     std::optional<logging_setup::Logger> log = std::nullopt,
                     Clock clock = monotonic_seconds);
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // The memory limit (MB) that callers hand to the worker processes they start.
  std::int64_t memory_mb() const { return memory_mb_; }

  // Makes the job, applies the table's limit, starts its thread and returns.
  // A thread that cannot start leaves the job failed with E_INTERNAL.
  std::shared_ptr<Job> start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
                             JobWork work, JobKind kind = JobKind::EXPORT);
  // MorvaError(FILE_NOT_FOUND, reason "no_job") for an unknown or dropped id.
  std::shared_ptr<Job> get(const std::string& job_id) const;
  // Cancels the token of every job in the table, finished ones too, and of
  // all watched work that still runs.
  void cancel_all();
  // Lets cancel_all reach work that runs without a job of its own (a route
  // that does its work while the request waits): `token` is cancelled with
  // every job while its holders keep it alive.
  void watch(const std::shared_ptr<core::CancelToken>& token);
  // Waits until every job in the table has ended; false when `seconds`
  // passed first.
  bool wait_all(double seconds) const;
  std::size_t size() const;

 private:
  const std::int64_t memory_mb_;
  const std::optional<logging_setup::Logger> log_;
  const Clock clock_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Job>> jobs_;
  std::vector<std::weak_ptr<core::CancelToken>> watched_;
};

// 16 lower-case hexadecimal digits from 8 random bytes of the system's
// secure source.
std::string new_job_id();

// Rounds as Python's round(x, digits) does: to the nearest, halves to even,
// judged on the exact binary value.
double round_to(double x, int digits);

}  // namespace morva::api
