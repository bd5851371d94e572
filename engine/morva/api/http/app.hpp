// The engine's HTTP application: one configuration record turned into the
// request pipeline, the routes and the shutdown sequence. The server adapter
// (server.hpp) hands it every request; the application itself opens no
// socket and starts no thread.
//
// The pipeline, outermost first: host check → cross-origin rules →
// catch-all → token guard → error mapping → routes. The catch-all stands
// inside the cross-origin rules so that a page of an allowed origin can read
// a 500 answer and show its correlation id.
//
// Thread safety: handle() may run on many threads at once; routes are added
// and shutdown steps registered only while the application is built.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/api/http/cors.hpp"
#include "morva/api/http/guard.hpp"
#include "morva/api/http/http.hpp"
#include "morva/api/http/router.hpp"
#include "morva/api/http/static_files.hpp"
#include "morva/api/jobs/analysis.hpp"
#include "morva/api/jobs/job_runner.hpp"
#include "morva/api/jobs/worker.hpp"
#include "morva/api/routes/workspace_config.hpp"
#include "morva/logging_setup/logger.hpp"
#include "morva/storage/startup.hpp"

namespace morva::api {

// The development web interface on its own development server.
inline const std::vector<std::string> DEV_UI_ORIGINS = {"http://127.0.0.1:5173",
                                                        "http://localhost:5173"};
// The memory limit in MiB of worker processes when no start-up state says.
inline constexpr std::int64_t DEFAULT_MEMORY_MB = 2048;

struct ApiConfig {
  std::string token;
  int port = 0;  // carried for the caller
  std::optional<std::filesystem::path> static_dir{};
  std::vector<std::string> allowed_hosts = {"127.0.0.1", "localhost"};
  // What the storage start-up found; without it the storage routes do not exist.
  std::shared_ptr<const storage::StartupState> state{};
  std::optional<std::filesystem::path> workspace{};
  std::vector<std::string> ui_origins = DEV_UI_ORIGINS;
  // Keep one worker process started ahead of the next job (the engine and
  // the development command do; tests that start no job need not).
  bool keep_spare_worker = false;
  // Allow the analysis process (the engine as the desktop shell starts it):
  // check, samples and the linked-files check then run there. Without it
  // they run on the engine's check copies and in worker processes.
  bool analysis_process = false;
};

class App {
 public:
  App(ApiConfig config, logging_setup::LogTree& logs);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Cancels every job and waits a bounded time for their threads, which
  // may still be writing to the log tree the application was given.
  ~App();

  // One request through the whole pipeline; never throws.
  Response handle(Request& request);

  Router& router() { return router_; }
  const ApiConfig& config() const { return config_; }
  logging_setup::LogTree& logs() { return logs_; }
  std::int64_t memory_mb() const;

  // The engine's one job runner (its memory limit is memory_mb()) and its
  // one set of worker processes. A job's work that runs in a worker keeps
  // both alive by holding these pointers:
  //   workers->run(name, args, token, sink, jobs->memory_mb())
  const std::shared_ptr<JobRunner>& jobs() const { return jobs_; }
  const std::shared_ptr<Workers>& workers() const { return workers_; }
  // The engine's one handle on the analysis process (off unless the
  // configuration allows it).
  const std::shared_ptr<Analyst>& analyst() const { return analyst_; }

  // Serialises the routes that read, change and write the engine's own small
  // files, so that two updates arriving together apply one after the other.
  std::mutex& storage_mutex() { return storage_mutex_; }

  // A step of the shutdown sequence, run in the order added.
  void on_shutdown(std::string name, std::function<void()> step);
  // Runs every step, in order, once. A step that fails does not stop the
  // others: each later step still runs (uploaded copies must be removed and
  // secrets wiped whatever failed before), and the failure is logged with its
  // step's name and its error code only. Returns how many steps failed.
  int shutdown();

  // The job-folder configuration the route groups share (set by create_app).
  const WorkspaceConfig& workspace() const { return workspace_; }
  void set_workspace(WorkspaceConfig workspace) { workspace_ = std::move(workspace); }

  // Serves the static folder as the fallback of GET requests (set by
  // create_app).
  void mount_static(StaticFolder folder) { static_.emplace(std::move(folder)); }

 private:
  Response guarded(Request& request);
  Response routed(Request& request, bool under_api);

  ApiConfig config_;
  logging_setup::LogTree& logs_;
  logging_setup::Logger log_;
  TokenGuard guard_;
  CrossOrigin cross_origin_;
  Router router_;
  std::optional<StaticFolder> static_;
  WorkspaceConfig workspace_;
  std::shared_ptr<JobRunner> jobs_;
  std::shared_ptr<Workers> workers_;
  std::shared_ptr<Analyst> analyst_;
  std::mutex storage_mutex_;
  std::mutex shutdown_mutex_;
  std::vector<std::pair<std::string, std::function<void()>>> shutdown_steps_;
  bool shut_down_ = false;
};

// Builds the application: the pipeline, the job-folder configuration, GET
// /api/health, the storage routes when the configuration carries a start-up
// state, the job, file, export, workspace, restore and text routes, and last
// the page at "/"
// (the static folder when it holds an index.html, else the placeholder page).
std::unique_ptr<App> create_app(ApiConfig config, logging_setup::LogTree& logs);

}  // namespace morva::api
