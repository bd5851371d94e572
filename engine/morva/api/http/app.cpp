#include "morva/api/http/app.hpp"

#include "morva/api/http/placeholder.hpp"
#include "morva/api/jobs/export_jobs.hpp"
#include "morva/api/routes/export_routes.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/api/routes/job_routes.hpp"
#include "morva/api/routes/job_save_routes.hpp"
#include "morva/api/routes/linked_files.hpp"
#include "morva/api/routes/restore_routes.hpp"
#include "morva/api/routes/storage_routes.hpp"
#include "morva/api/routes/workspace_routes.hpp"
#include "morva/core/errors.hpp"
#include "morva/version.hpp"

namespace morva::api {

namespace {

// How long the end of the engine waits for its jobs after cancelling them:
// a worker gets its grace, then is terminated, then killed.
constexpr double JOBS_END_WAIT = 10.0;

}  // namespace

App::App(ApiConfig config, logging_setup::LogTree& logs)
    : config_(std::move(config)),
      logs_(logs),
      log_(logs.logger("morva.api")),
      guard_(config_.token),
      cross_origin_(config_.ui_origins),
      jobs_(std::make_shared<JobRunner>(memory_mb(), logs.logger("morva.api.jobs"))),
      workers_(std::make_shared<Workers>(&logs)),
      analyst_(std::make_shared<Analyst>(&logs)) {}

App::~App() {
  jobs_->cancel_all();
  jobs_->wait_all(JOBS_END_WAIT);
  workers_->stop_spare();
}

std::int64_t App::memory_mb() const {
  return config_.state ? config_.state->settings.performance.max_memory_mb : DEFAULT_MEMORY_MB;
}

Response App::handle(Request& request) {
  Response response;
  try {
    parse_target(request);
    if (!host_allowed(request, config_.allowed_hosts, config_.port)) return invalid_host();
    if (CrossOrigin::is_preflight(request)) return cross_origin_.preflight(request);
    try {
      response = guarded(request);
    } catch (...) {
      response = unexpected(log_);
    }
    cross_origin_.decorate(request, response);
  } catch (...) {
    response = unexpected(log_);
  }
  return response;
}

Response App::guarded(Request& request) {
  // A route under /api carries the check with it; a path that no route
  // matches needs the token when any spelling of it reads as /api, so the
  // router and the guard can never disagree about what is /api.
  const bool matched = router_.has_path(request.path);
  const bool under_api = is_api_path(request.path) || (!matched && spells_api_path(request.path));
  if (under_api && request.method != "OPTIONS" && !guard_.authorized(request)) {
    return unauthorized();
  }
  Response response = routed(request, under_api);
  add_security_headers(response, under_api);
  return response;
}

Response App::routed(Request& request, bool under_api) {
  try {
    Response response = router_.dispatch(request);
    if (response.status == 404 && static_ && !under_api &&
        (request.method == "GET" || request.method == "HEAD")) {
      if (std::optional<Response> file = static_->serve(request.path)) return std::move(*file);
    }
    return response;
  } catch (const core::MorvaError& error) {
    return error_response(error);
  } catch (...) {
    return unexpected(log_);
  }
}

void App::on_shutdown(std::string name, std::function<void()> step) {
  shutdown_steps_.emplace_back(std::move(name), std::move(step));
}

int App::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  if (shut_down_) return 0;
  shut_down_ = true;
  int failed = 0;
  for (const auto& [name, step] : shutdown_steps_) {
    try {
      step();
    } catch (const core::MorvaError& error) {
      ++failed;
      log_.error("shutdown step failed",
                 logging_setup::Extra{.error_code = to_string(error.code()), .phase = name});
    } catch (...) {
      ++failed;
      log_.error("shutdown step failed",
                 logging_setup::Extra{.error_code = "E_INTERNAL", .phase = name});
    }
  }
  return failed;
}

std::unique_ptr<App> create_app(ApiConfig config, logging_setup::LogTree& logs) {
  auto app = std::make_unique<App>(std::move(config), logs);
  app->set_workspace(workspace_config(*app));
  app->router().add("GET", "/api/health", [](Request&) {
    return Response::json(200, Json{{"status", "ok"}, {"version", kVersion}});
  });
  if (app->config().state) storage_routes(*app, app->config().state);
  // Jobs end first at shutdown: an export's thread still stores into the
  // session that the file routes' step clears after it.
  app->on_shutdown("jobs", [jobs = app->jobs(), workers = app->workers()] {
    jobs->cancel_all();
    jobs->wait_all(JOBS_END_WAIT);
    workers->stop_spare();
  });
  if (app->config().keep_spare_worker) app->workers()->keep_spare();
  job_routes(*app);
  // Before the file routes add the session's clearing: the analysis process
  // ends first, so a closing file asks nothing of it.
  app->on_shutdown("analysis", [analyst = app->analyst()] { analyst->stop(); });
  if (app->config().analysis_process) app->analyst()->start(app->memory_mb());
  auto sessions = std::make_shared<FileSessions>();
  sessions->add_close_hook(
      [analyst = app->analyst()](const std::string& fid) { analyst->forget(fid); });
  file_routes(*app, sessions,
              FileRouteHooks{.on_opened = recent_hook(*app),
                             .cancel_jobs = [jobs = app->jobs()] { jobs->cancel_all(); },
                             .foreground = app->workers()->foreground()});
  export_routes(*app, sessions);
  export_job_routes(*app, sessions);
  linked_files_routes(*app, LinkedFilesRoute{.sessions = sessions,
                                             .analyst = app->analyst(),
                                             .workers = app->workers(),
                                             .memory_mb = app->memory_mb()});
  job_save_routes(*app, sessions, [workspace = &app->workspace()] { return workspace->root(); });
  workspace_routes(*app);
  std::shared_ptr<RestoreState> restore =
      restore_routes(*app, std::make_shared<RunnerJobs>(app->jobs()),
                     [workspace = &app->workspace()] { return workspace->root(); });
  // Clearing the file session forgets the restore too, and wipes the text
  // tool's maps: they hold real values.
  sessions->add_clear_hook([restore] {
    restore->workspace.clear();
    restore->cache.wipe();
  });
  std::optional<StaticFolder> folder;
  if (app->config().static_dir) folder = StaticFolder::open(*app->config().static_dir);
  if (folder) {
    app->mount_static(std::move(*folder));
  } else {
    app->router().add("GET", "/", [](Request&) {
      Response page = Response::text(200, placeholder_page(kVersion), "text/html; charset=utf-8");
      page.headers.set("Content-Security-Policy", std::string(PLACEHOLDER_CSP));
      return page;
    });
  }
  return app;
}

}  // namespace morva::api
