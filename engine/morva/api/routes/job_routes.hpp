// The routes that follow and cancel every background job of the engine, and
// the small seam through which the restore and text routes start theirs.
//
// Every job, whatever route started it, lives in the engine's one JobRunner
// (job_runner.hpp): GET /api/jobs/{job_id} answers its snapshot and POST
// /api/jobs/{job_id}/cancel cancels its token and answers the snapshot at
// that moment (a job moves to "cancelled" only once its thread has ended).
// A status request may carry "wait_ms": a running job is then answered when
// it ends or when that many milliseconds (at most MAX_JOB_WAIT_MS) have
// passed, whichever comes first, so that a client that asks every half
// second sees the end at once rather than at its next tick.
//
// Thread safety: everything here may run on any thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "morva/api/http/http.hpp"
#include "morva/api/jobs/job_runner.hpp"
#include "morva/core/progress.hpp"

namespace morva::api {

class App;

// The longest a status request waits for its job's end.
inline constexpr std::int64_t MAX_JOB_WAIT_MS = 1000;

using BackgroundWork = std::function<Json(const core::ProgressSink&)>;

// What the restore and text routes need of the job machinery: start `work`
// in the background with `cancel` as its token and answer the new job's
// snapshot at once.
class JobStarter {
 public:
  virtual ~JobStarter() = default;
  virtual Json start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
                     BackgroundWork work, JobKind kind) = 0;
};

// The starter over the engine's job runner: each job on a thread of its own,
// followed and cancelled through the job routes.
class RunnerJobs final : public JobStarter {
 public:
  explicit RunnerJobs(std::shared_ptr<JobRunner> runner) : runner_(std::move(runner)) {}
  Json start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
             BackgroundWork work, JobKind kind) override;

 private:
  std::shared_ptr<JobRunner> runner_;
};

// GET /api/jobs/{job_id} and POST /api/jobs/{job_id}/cancel over the
// application's job runner. An unknown or dropped id is FILE_NOT_FOUND
// "no_job".
void job_routes(App& app);

}  // namespace morva::api
