/*
 * Runs long work on detached threads and turns its progress into snapshots. JobRunner::start puts
 * a Job in the table and hands it to a thread, where Job::run calls the work with on_event as its
 * sink. Events move the job from phase to phase, while the cancel token's item counter measures
 * collect and rewrite; fraction_locked, steps_locked and cells_locked derive the snapshot from
 * both. Functions ending in _locked expect the caller to hold the job's lock_, which is not
 * recursive. The final state is stored last, under that lock, so whoever sees a job ended through
 * wait or snapshot also finds its result or error.
 */
#include "morva/api/jobs/job_runner.hpp"

#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "morva/api/job_reasons.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"

namespace morva::api {
namespace {

using core::ErrorCode;
using core::MorvaError;

Value internal_error() {
  Value error = Value::object();
  error["code"] = std::string(core::to_string(ErrorCode::INTERNAL));
  error["params"] = Value::object();
  return error;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int64_t rounded_int(double x) {
  return static_cast<std::int64_t>(std::nearbyint(x));
}

// Thread names are limited to 15 characters on Linux: the name is cut there.
void name_thread(std::thread& thread, const std::string& name) {
  ::pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The order matters as much as the shares: fraction_locked adds up the entries before the current
// phase, and steps_locked lists them as they stand here. A phase absent from a job's table is
// ignored by on_event.
const PhaseWeights& export_weights() {
  static const PhaseWeights w = {{Phase::COLLECT, 0.25},
                                 {Phase::SCAN, 0.05},
                                 {Phase::REWRITE, 0.49},
                                 {Phase::VALIDATE, 0.2},
                                 {Phase::COMMIT, 0.01}};
  return w;
}

const PhaseWeights& restore_weights() {
  static const PhaseWeights w = {
      {Phase::COLLECT, 0.3}, {Phase::REWRITE, 0.5}, {Phase::WRITE, 0.18}, {Phase::COMMIT, 0.02}};
  return w;
}

const PhaseWeights& text_weights() {
  static const PhaseWeights w = {
      {Phase::COLLECT, 0.36}, {Phase::REWRITE, 0.62}, {Phase::COMMIT, 0.02}};
  return w;
}

// Lets printf do the decimal rounding on the exact binary value: 0.25 to one digit gives 0.2, and
// 0.35, stored slightly below that, gives 0.3. Multiplying by ten first could round that second
// case up.
double round_to(double x, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, x);
  return std::strtod(buf, nullptr);
}

std::string new_job_id() {
  // The library must be initialised before its random source is used; without it no id is made.
  if (!base::sodium_ready()) core::raise_error(ErrorCode::INTERNAL, reasons::SPAWN_FAILED);
  unsigned char bytes[8];
  ::randombytes_buf(bytes, sizeof bytes);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  // High half first: the byte 0xa7 becomes "a7".
  for (unsigned char b : bytes) {
    id.push_back(HEX[b >> 4]);
    id.push_back(HEX[b & 0xf]);
  }
  return id;
}

// The members are initialised in the order of their declaration, so clock_ must stay declared
// before started_, which calls it. The token must not be null, since snapshots and phase changes
// read its counter.
Job::Job(std::string id, std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
         JobKind kind, Clock clock)
    : id_(std::move(id)),
      expected_items_(expected_items),
      cancel_(std::move(cancel)),
      clock_(std::move(clock)),
      started_(clock_()),
      weights_(kind == JobKind::RESTORE ? restore_weights()
               : kind == JobKind::TEXT  ? text_weights()
                                        : export_weights()) {}

std::string Job::state() const {
  switch (state_.load()) {
    case State::RUNNING:
      return "running";
    case State::DONE:
      return "done";
    case State::CANCELLED:
      return "cancelled";
    case State::FAILED:
      return "failed";
  }
  return "failed";
}

bool Job::has_phase(Phase phase) const {
  return std::any_of(weights_.begin(), weights_.end(),
                     [&](const auto& w) { return w.first == phase; });
}

double Job::weight(Phase phase) const {
  for (const auto& [p, w] : weights_)
    if (p == phase) return w;
  return 0.0;
}

// The first event of a phase closes the one before and opens the new one; its own percentage is
// not kept. Later events of the same phase can only raise reported_.
void Job::on_event(const core::ProgressEvent& event) {
  std::lock_guard guard(lock_);
  if (!has_phase(event.phase)) return;
  if (phase_ == event.phase) {
    // Collect and rewrite are measured by the item counter, so their percentages are dropped. So
    // are 0 and 100, and the maximum keeps the bar from going back when a lower figure follows.
    if (event.phase != Phase::COLLECT && event.phase != Phase::REWRITE && event.percent > 0.0 &&
        event.percent < 100.0)
      reported_ = std::max(reported_.value_or(0.0), event.percent / 100.0);
    return;
  }
  const double now = clock_();
  const std::int64_t items = cancel_->items();
  // Leaving collect fixes two yardsticks for the rest of the job: the item count that rewrite is
  // measured against and the time from which the total is estimated. phase_items0_ must still hold
  // the count at the phase's start here.
  if (phase_ == Phase::COLLECT) {
    collect_items_ = items - phase_items0_;
    collect_seconds_ = now - phase_started_;
  }
  if (phase_) {
    // A phase that is left a second time overwrites its earlier duration, so durations_ holds one
    // entry per phase.
    auto it = std::find_if(durations_.begin(), durations_.end(),
                           [&](const auto& d) { return d.first == *phase_; });
    if (it != durations_.end())
      it->second = now - phase_started_;
    else
      durations_.emplace_back(*phase_, now - phase_started_);
  }
  phase_ = event.phase;
  phase_started_ = now;
  // The token's counter runs on across phases; this base turns it into a count for the current
  // phase alone.
  phase_items0_ = items;
  reported_.reset();
}

double Job::total_seconds_estimate() const {
  // Collect's share scales its time up to the whole: 10 seconds at a share of 0.25 give 40. Before
  // that the item count serves, so 1,000,000 expected items give 16 seconds. The weight cannot be
  // zero here, as on_event admits only phases of the table.
  if (collect_seconds_ > 0.0) return collect_seconds_ / weight(Phase::COLLECT);
  return static_cast<double>(std::max<std::int64_t>(expected_items_, 1)) * SECONDS_PER_ITEM;
}

double Job::fraction(double now) const {
  std::lock_guard guard(lock_);
  return fraction_locked(now);
}

// Adds the shares of the earlier phases to the done part of the current one. In an export, rewrite
// at half of the collected items gives 0.25 + 0.05 + 0.49 * 0.5 = 0.545. A phase that was skipped
// counts as done once a later one begins.
double Job::fraction_locked(double now) const {
  if (state_.load() == State::DONE) return 1.0;
  if (!phase_) return 0.0;
  double done = 0.0;
  for (const auto& [p, w] : weights_) {
    if (p == *phase_) break;
    done += w;
  }
  const double items = static_cast<double>(cancel_->items() - phase_items0_);
  const double w = weight(*phase_);
  double part;
  if (*phase_ == Phase::COLLECT) {
    part = items / static_cast<double>(std::max<std::int64_t>(expected_items_, 1));
  } else if (*phase_ == Phase::REWRITE && collect_items_ != 0) {
    part = items / static_cast<double>(collect_items_);
  } else if (reported_) {
    part = *reported_;
  } else {
    // With neither a count nor a percentage, time stands in: the curve nears 1 without reaching
    // it. If the phase is expected to take 8 seconds, it shows about 63% after 8. The floor of 0.5
    // seconds keeps the divisor above zero and stops very short phases from jumping ahead.
    const double expected = w * total_seconds_estimate();
    part = 1.0 - std::exp(-(now - phase_started_) / std::max(expected, 0.5));
  }
  // The cap leaves a visible step for the phase's real end, also when more items arrive than were
  // expected.
  return done + w * std::min(std::max(part, 0.0), PHASE_CAP);
}

Value Job::steps_locked(double now) const {
  int current = -1;
  for (std::size_t i = 0; i < weights_.size(); ++i)
    if (phase_ == weights_[i].first) current = static_cast<int>(i);
  const bool done = state_.load() == State::DONE;
  const bool running = state_.load() == State::RUNNING;
  Value steps = Value::array();
  for (std::size_t k = 0; k < weights_.size(); ++k) {
    const int i = static_cast<int>(k);
    const Phase phase = weights_[k].first;
    Value step = Value::object();
    step["phase"] = std::string(core::to_string(phase));
    if (i < current || (done && i <= current)) {
      auto it = std::find_if(durations_.begin(), durations_.end(),
                             [&](const auto& d) { return d.first == phase; });
      const double seconds = it != durations_.end() ? it->second
                             : i == current         ? now - phase_started_
                                                    : 0.0;
      step["state"] = "done";
      step["seconds"] = rounded_int(seconds);
    } else if (i == current && running) {
      step["state"] = "now";
      step["seconds"] = rounded_int(now - phase_started_);
    } else {
      step["state"] = "todo";
      step["seconds"] = nullptr;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

Value Job::cells_locked() const {
  if (state_.load() != State::RUNNING || !phase_) return nullptr;
  const std::int64_t done = cancel_->items() - phase_items0_;
  Value cells = Value::object();
  if (*phase_ == Phase::COLLECT) {
    cells["done"] = done;
    // The total grows with the count when the expectation was too low: 120 items done of 100
    // expected read as 120 of 120.
    cells["total"] = std::max(expected_items_, done);
    return cells;
  }
  if (*phase_ == Phase::REWRITE && collect_items_ != 0) {
    cells["done"] = done;
    cells["total"] = std::max(collect_items_, done);
    return cells;
  }
  return nullptr;
}

Value Job::snapshot() const {
  std::lock_guard guard(lock_);
  // Once the job has ended its finish time replaces the clock, so elapsed time and step seconds
  // stop moving.
  const double now = finished_.value_or(clock_());
  const double elapsed = now - started_;
  const double f = fraction_locked(now);
  Value eta = nullptr;
  // Early fractions are too small to divide by: the estimate waits for 3% and 1.5 seconds. At 25%
  // after 30 seconds it gives 30 * 0.75 / 0.25 = 90 seconds left.
  if (state_.load() == State::RUNNING && f >= 0.03 && elapsed >= 1.5)
    eta = rounded_int(elapsed * (1.0 - f) / f);
  Value snap = Value::object();
  snap["id"] = id_;
  snap["state"] = state();
  snap["phase"] = phase_ ? Value(std::string(core::to_string(*phase_))) : Value(nullptr);
  snap["percent"] = round_to(f * 100.0, 1);
  snap["elapsed_s"] = round_to(elapsed, 1);
  snap["eta_s"] = eta;
  snap["items"] = cancel_->items();
  snap["steps"] = steps_locked(now);
  snap["cells"] = cells_locked();
  snap["result"] = result_;
  snap["error"] = error_;
  return snap;
}

bool Job::wait(double seconds) const {
  std::unique_lock guard(lock_);
  // The predicate is tested before sleeping, so an ended job returns at once even with zero
  // seconds.
  return ended_.wait_for(guard, std::chrono::duration<double>(seconds),
                         [&] { return state_.load() != State::RUNNING; });
}

void Job::run(JobWork work, const std::function<void(const Ended&)>& on_end) {
  State state = State::DONE;
  Value result = nullptr;
  Value error = nullptr;
  try {
    result = work([this](const core::ProgressEvent& e) { on_event(e); });
  } catch (const MorvaError& e) {
    // A cancelled job carries an error map as well; only the state tells it from a failure. The
    // result stays null on either path.
    state = e.code() == ErrorCode::CANCELLED ? State::CANCELLED : State::FAILED;
    error = Value::parse(e.to_dict().dump());
  } catch (...) {
    // An unexpected failure (out of memory inside the engine included) is
    // told by its code only; nothing of it goes further.
    state = State::FAILED;
    error = internal_error();
  }
  work = nullptr;
  Ended ended;
  double finished = 0.0;
  {
    std::lock_guard guard(lock_);
    finished = clock_();
    // No later event closes the phase the work ended in, so its duration is added here, before the
    // totals are copied for on_end.
    if (phase_ && std::none_of(durations_.begin(), durations_.end(),
                               [&](const auto& d) { return d.first == *phase_; }))
      durations_.emplace_back(*phase_, finished - phase_started_);
    for (const auto& [p, s] : durations_) ended.phase_ms.emplace_back(p, rounded_int(s * 1000.0));
    ended.total_ms = rounded_int((finished - started_) * 1000.0);
  }
  // Called without the lock, so snapshots are not held up by it; the job still reads as running
  // meanwhile.
  if (on_end) {
    try {
      on_end(ended);
    } catch (...) {  // the job's end is published whatever its log does
    }
  }
  {
    std::lock_guard guard(lock_);
    result_ = std::move(result);
    error_ = std::move(error);
    finished_ = finished;
    // Stored under the lock, so a waiter cannot test the state and then miss the notification that
    // follows.
    state_.store(state);
  }
  ended_.notify_all();
}

JobRunner::JobRunner(std::int64_t memory_mb, std::optional<logging_setup::Logger> log, Clock clock)
    : memory_mb_(memory_mb), log_(std::move(log)), clock_(std::move(clock)) {}

std::shared_ptr<Job> JobRunner::start(std::int64_t expected_items,
                                      std::shared_ptr<core::CancelToken> cancel, JobWork work,
                                      JobKind kind) {
  auto job = std::make_shared<Job>(new_job_id(), expected_items, std::move(cancel), kind, clock_);
  {
    std::lock_guard guard(lock_);
    if (jobs_.size() >= MAX_JOBS) {
      std::size_t dropped = 0;
      // Jobs stand in starting order, so the oldest finished ones go first. With 20 in the table
      // and 3 finished, 17 stay and the new one makes 18; if all are running, none is dropped and
      // the table grows past the limit.
      std::erase_if(jobs_, [&](const std::shared_ptr<Job>& j) {
        if (dropped >= JOBS_DROPPED || j->running()) return false;
        ++dropped;
        return true;
      });
    }
    jobs_.push_back(job);
  }
  // The thread gets its own copy of the logger and a share of the job, and nothing of the runner,
  // which it may outlive.
  auto log = log_;
  auto body = [job, work = std::move(work), log]() mutable {
    job->run(std::move(work), [&](const Job::Ended& ended) {
      if (!log) return;
      for (const auto& [phase, ms] : ended.phase_ms)
        log->info("job phase", logging_setup::Extra{.duration_ms = ms,
                                                    .job_id = job->id(),
                                                    .phase = std::string(core::to_string(phase))});
      log->info("job ended",
                logging_setup::Extra{.duration_ms = ended.total_ms, .job_id = job->id()});
    });
  };
  try {
    std::thread thread(std::move(body));
    name_thread(thread, "morva-job-" + job->id());
    thread.detach();
  } catch (const std::system_error&) {
    // Runs on the caller's thread with work that throws at once, so the failure takes the usual
    // path through run and anyone waiting is woken.
    job->run([](const core::ProgressSink&) -> Value {
      core::raise_error(ErrorCode::INTERNAL, reasons::SPAWN_FAILED);
    });
  }
  return job;
}

// The shared pointer keeps the job usable for the caller even if start drops it from the table
// meanwhile.
std::shared_ptr<Job> JobRunner::get(const std::string& job_id) const {
  {
    std::lock_guard guard(lock_);
    for (const auto& job : jobs_)
      if (job->id() == job_id) return job;
  }
  core::raise_error(ErrorCode::FILE_NOT_FOUND, reasons::NO_JOB);
}

void JobRunner::cancel_all() {
  std::vector<std::shared_ptr<Job>> jobs;
  std::vector<std::shared_ptr<core::CancelToken>> watched;
  {
    std::lock_guard guard(lock_);
    // Jobs and tokens are copied out first and cancelled after the lock is released; the strong
    // pointers keep the watched tokens alive until then.
    jobs = jobs_;
    for (const auto& weak : watched_)
      if (auto token = weak.lock()) watched.push_back(std::move(token));
  }
  for (const auto& job : jobs) job->cancel().cancel();
  for (const auto& token : watched) token->cancel();
}

void JobRunner::watch(const std::shared_ptr<core::CancelToken>& token) {
  std::lock_guard guard(lock_);
  // Dropping expired tokens on each call keeps the list from growing with every request.
  std::erase_if(watched_,
                [](const std::weak_ptr<core::CancelToken>& weak) { return weak.expired(); });
  watched_.push_back(token);
}

bool JobRunner::wait_all(double seconds) const {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard guard(lock_);
    jobs = jobs_;
  }
  // Real time, whatever clock the snapshots use.
  const double until = monotonic_seconds() + seconds;
  // All jobs share one deadline: of 5 seconds, a first job that takes 3 leaves 2 for the next.
  // Past the deadline the remaining jobs are still checked, with no wait. Jobs started after the
  // copy are not waited for.
  for (const auto& job : jobs)
    if (!job->wait(std::max(until - monotonic_seconds(), 0.0))) return false;
  return true;
}

std::size_t JobRunner::size() const {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

}  // namespace morva::api
