/*
 * Starts background work on the job runner and serves the routes that poll and cancel it. Each
 * path answers with the job's snapshot, so a client follows a job by asking again.
 */
#include "morva/api/routes/job_routes.hpp"

#include <algorithm>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/file_routes.hpp"

namespace morva::api {

Json RunnerJobs::start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
                       BackgroundWork work, JobKind kind) {
  const std::shared_ptr<Job> job = runner_->start(
      expected_items, std::move(cancel),
      [work = std::move(work)](const core::ProgressSink& sink) -> Value { return work(sink); },
      kind);
  return job->snapshot();
}

void job_routes(App& app) {
  std::shared_ptr<JobRunner> runner = app.jobs();
  app.router().add("GET", "/api/jobs/{job_id}", [runner](Request& request) {
    const std::int64_t wait_ms = page_param(request, "wait_ms", 0);
    if (wait_ms < 0) throw InvalidParam("query", "wait_ms");
    const std::shared_ptr<Job> job = runner->get(std::string(request.param("job_id")));
    // Zero answers at once; longer waits are capped, then turned into seconds, 500 ms giving 0.5
    // when the cap allows it.
    if (wait_ms > 0) job->wait(static_cast<double>(std::min(wait_ms, MAX_JOB_WAIT_MS)) / 1000.0);
    return Response::json(200, job->snapshot());
  });
  app.router().add("POST", "/api/jobs/{job_id}/cancel", [runner](Request& request) {
    const std::shared_ptr<Job> job = runner->get(std::string(request.param("job_id")));
    // Signals the token without waiting, so the snapshot may still show an unfinished job.
    job->cancel().cancel();
    return Response::json(200, job->snapshot());
  });
}

}  // namespace morva::api
