/*
 * Runs each job on its own thread and keeps a record of it that callers poll. start files the
 * record and launches the thread; the progress sink and the end of the work write into the record,
 * and snapshot and cancel read it, all under one lock. stop cancels the tokens and joins the
 * threads. The routes offer snapshot and cancel over HTTP and tie stop to the app's shutdown.
 */
#include "morva/api/plain_jobs.hpp"

#include <pthread.h>

#include <chrono>
#include <random>

#include "morva/api/app.hpp"
#include "morva/core/errors.hpp"

namespace morva::api {

namespace {

std::string new_id() {
  std::random_device random;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) id += HEX[random() % 16];
  return id;
}

}  // namespace

// Shared by the job map and the job's thread. Once the thread runs, state, phase, percent, result
// and error change only under lock_.
struct PlainJobs::Record {
  std::string id;
  // May be null: a cancel request then changes nothing, and the snapshot's items read 0.
  std::shared_ptr<core::CancelToken> cancel;
  std::int64_t expected = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string state = "running";
  std::string phase = "collect";
  double percent = 0;
  Json result = nullptr;
  Json error = nullptr;
};

PlainJobs::~PlainJobs() {
  stop();
}

Json PlainJobs::start(std::int64_t expected_items, std::shared_ptr<core::CancelToken> cancel,
                      BackgroundWork work) {
  auto record = std::make_shared<Record>();
  record->id = new_id();
  record->cancel = std::move(cancel);
  record->expected = expected_items;
  // Held until start returns, so even a job that ends at once cannot write its record before the
  // first snapshot is taken, which therefore says "running".
  std::lock_guard hold(lock_);
  jobs_[record->id] = record;
  threads_[record->id] = std::thread([this, record, work = std::move(work)] {
    // Linux thread names hold at most 15 characters: 10 of prefix plus 5 of the id. A longer name
    // would be refused.
    const std::string name = "morva-job-" + record->id.substr(0, 5);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    auto sink = [this, record](const core::ProgressEvent& event) {
      std::lock_guard hold(lock_);
      record->phase = std::string(core::to_string(event.phase));
      record->percent = event.percent;
    };
    Json result = nullptr;
    Json error = nullptr;
    std::string state = "done";
    // An exception that left the thread's function would end the whole process, so everything is
    // caught. Work that returns normally is "done" even when its token was cancelled; only a
    // CANCELLED error gives "cancelled".
    try {
      result = work(sink);
    } catch (const core::MorvaError& failure) {
      state = failure.code() == core::ErrorCode::CANCELLED ? "cancelled" : "failed";
      error = failure.to_dict();
    } catch (...) {
      state = "failed";
      error = Json{{"code", "E_INTERNAL"}, {"params", Json::object()}};
    }
    std::lock_guard hold(lock_);
    record->state = state;
    record->result = std::move(result);
    record->error = std::move(error);
    // A failed or cancelled job keeps the percent of its last event.
    if (state == "done") record->percent = 100;
  });
  return snapshot_locked(*record);
}

// The caller holds lock_, which is not recursive, so this must not take it again.
Json PlainJobs::snapshot_locked(const Record& record) const {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - record.started).count();
  Json out = Json::object();
  out["id"] = record.id;
  out["state"] = record.state;
  out["phase"] = record.phase;
  out["percent"] = record.percent;
  out["elapsed_s"] = elapsed;
  out["eta_s"] = nullptr;
  out["items"] = record.cancel ? record.cancel->items() : 0;
  out["steps"] = Json::array();
  out["cells"] = record.expected;
  out["result"] = record.result;
  out["error"] = record.error;
  return out;
}

Json PlainJobs::snapshot(const std::string& id) const {
  std::lock_guard hold(lock_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) core::raise_error(core::ErrorCode::FILE_NOT_FOUND, "no_job");
  return snapshot_locked(*found->second);
}

Json PlainJobs::cancel(const std::string& id) {
  std::lock_guard hold(lock_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) core::raise_error(core::ErrorCode::FILE_NOT_FOUND, "no_job");
  if (found->second->cancel) found->second->cancel->cancel();
  return snapshot_locked(*found->second);
}

void PlainJobs::stop() {
  std::map<std::string, std::thread> threads;
  {
    std::lock_guard hold(lock_);
    for (auto& [id, record] : jobs_) {
      if (record->cancel) record->cancel->cancel();
    }
    // Taken out under the lock but joined after its release: a job needs lock_ to report progress
    // and to end, so joining while holding it would deadlock. A repeated call finds no threads
    // left to join.
    threads = std::move(threads_);
    threads_.clear();
  }
  for (auto& [id, thread] : threads) {
    if (thread.joinable()) thread.join();
  }
}

void plain_job_routes(App& app, std::shared_ptr<PlainJobs> jobs) {
  app.router().add("GET", "/api/jobs/{job_id}", [jobs](Request& request) {
    return Response::json(200, jobs->snapshot(std::string(request.param("job_id"))));
  });
  app.router().add("POST", "/api/jobs/{job_id}/cancel", [jobs](Request& request) {
    return Response::json(200, jobs->cancel(std::string(request.param("job_id"))));
  });
  app.on_shutdown("jobs", [jobs] { jobs->stop(); });
}

}  // namespace morva::api
