/*
 * Takes each HTTP request through the host check, the cross-origin preflight, the token check, the
 * router and the static files, and turns failures into responses. handle() calls guarded(), which
 * calls routed(). create_app() builds the App, registers the routes and connects the state they
 * share: file sessions, plain jobs and the restore. shutdown() runs the steps registered through
 * on_shutdown().
 */
#include "morva/api/app.hpp"

#include "morva/api/export_routes.hpp"
#include "morva/api/file_routes.hpp"
#include "morva/api/job_save_routes.hpp"
#include "morva/api/placeholder.hpp"
#include "morva/api/plain_jobs.hpp"
#include "morva/api/restore_routes.hpp"
#include "morva/api/storage_routes.hpp"
#include "morva/api/workspace_routes.hpp"
#include "morva/core/errors.hpp"
#include "morva/version.hpp"

namespace morva::api {

App::App(ApiConfig config, logging_setup::LogTree& logs)
    : config_(std::move(config)),
      logs_(logs),
      log_(logs.logger("morva.api")),
      guard_(config_.token),
      cross_origin_(config_.ui_origins) {}

std::int64_t App::memory_mb() const {
  return config_.state ? config_.state->settings.performance.max_memory_mb : DEFAULT_MEMORY_MB;
}

// Two layers of catch: the inner one lets an unexpected failure still get its cross-origin
// headers, the outer one covers parsing, the early checks and the decoration itself. A refused
// host and a preflight return before the token is looked at.
Response App::handle(Request& request) {
  Response response;
  try {
    parse_target(request);
    if (!host_allowed(request, config_.allowed_hosts)) return invalid_host();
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
  // The looser spelling test applies just to paths without a route, so a matched route outside
  // /api stays open.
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
    // Static files are a fallback for GET and HEAD. A 404 under /api stays as the router gave it,
    // so a client does not receive a page in place of an API error.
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

// Steps run in the order they were registered, and a failed one is logged and counted without
// stopping the rest. A second call runs nothing and returns 0.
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
  // Set before the routes, because some of them are given a pointer to this workspace.
  app->set_workspace(workspace_config(*app));
  app->router().add("GET", "/api/health", [](Request&) {
    return Response::json(200, Json{{"status", "ok"}, {"version", kVersion}});
  });
  if (app->config().state) storage_routes(*app, app->config().state);
  auto sessions = std::make_shared<FileSessions>();
  file_routes(*app, sessions, FileRouteHooks{.on_opened = recent_hook(*app)});
  export_routes(*app, sessions);
  // The root is asked for when the function is called, so a later change of the workspace's root
  // is seen.
  job_save_routes(*app, sessions, [workspace = &app->workspace()] { return workspace->root(); });
  workspace_routes(*app);
  // The restore and the text preparation run on plain job threads until the
  // engine's job runner and its routes take them over.
  auto jobs = std::make_shared<PlainJobs>();
  plain_job_routes(*app, jobs);
  std::shared_ptr<RestoreState> restore =
      restore_routes(*app, jobs, [workspace = &app->workspace()] { return workspace->root(); });
  // Clearing the file session forgets the restore too, and wipes the text
  // tool's maps: they hold real values.
  sessions->add_clear_hook([restore] {
    restore->workspace.clear();
    restore->cache.wipe();
  });
  // The placeholder page is served both when no folder is configured and when opening it yields
  // nothing.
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
