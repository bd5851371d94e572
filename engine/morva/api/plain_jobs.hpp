// The background work of the text tool behind a small interface, and a
// plain implementation of it: each job on a thread of its own named
// "morva-job-" and its id, followed with GET /api/jobs/{job_id} and
// cancelled with POST /api/jobs/{job_id}/cancel. It stands in for the
// engine's job runner until the routes are wired to it; the snapshot has
// the runner's fields, with the progress of the last event received.
//
// Thread safety: start, get and cancel from any thread; the destructor
// cancels every job and waits for its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "morva/api/http.hpp"
#include "morva/core/progress.hpp"

namespace morva::api {

class App;

using BackgroundWork = std::function<Json(const core::ProgressSink&)>;

class JobStarter {
 public:
  virtual ~JobStarter() = default;
  // Starts `work` in the background with `cancel` as its token; returns the
  // new job's snapshot at once.
  virtual Json start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
                     BackgroundWork work) = 0;
};

class PlainJobs final : public JobStarter {
 public:
  PlainJobs() = default;
  PlainJobs(const PlainJobs&) = delete;
  PlainJobs& operator=(const PlainJobs&) = delete;
  ~PlainJobs() override;

  Json start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
             BackgroundWork work) override;
  // The snapshot of a job; unknown: E_FILE_NOT_FOUND "no_job".
  Json snapshot(const std::string& id) const;
  // Cancels a job and answers its snapshot.
  Json cancel(const std::string& id);
  // Cancels every job and waits for each to end.
  void stop();

 private:
  struct Record;
  Json snapshot_locked(const Record& record) const;

  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<Record>> jobs_;
  std::map<std::string, std::thread> threads_;
};

// GET /api/jobs/{job_id} and POST /api/jobs/{job_id}/cancel over `jobs`.
void plain_job_routes(App& app, std::shared_ptr<PlainJobs> jobs);

}  // namespace morva::api
