/*
 * Serves the settings document and the recent-files list from their files, and the start-up
 * notices from the state held in memory. The handlers for settings and recent files take the
 * application's storage mutex before they touch a file and keep it until their data is gathered,
 * so a read never falls between the two steps of put_settings. recent_hook takes the same mutex
 * when a file is opened, outside these routes.
 */
#include "morva/api/routes/storage_routes.hpp"

#include "morva/api/http/app.hpp"
#include "morva/api/reasons.hpp"
#include "morva/api/routes/profile_routes.hpp"
#include "morva/storage/recent.hpp"
#include "morva/storage/settings_file.hpp"
#include "morva/version.hpp"

namespace morva::api {

namespace {

namespace settings = storage::settings;

Response startup(const storage::StartupState& state) {
  Json body = Json::object();
  body["version"] = kVersion;
  body["first_run"] = state.first_run;
  body["settings_created"] = state.settings_created;
  body["settings_reset"] = state.settings_reset;
  body["stale_temp_removed"] = state.stale_temp_removed;
  return Response::json(200, body);
}

// The body is parsed and checked to be an object before the lock is taken, so a malformed request
// does not wait for storage. A patch that fails two checks raises SETTINGS_INVALID with a count of
// 2.
Response put_settings(App& app, const storage::AppPaths& paths, Request& request) {
  const Json patch = json_body(request, core::ErrorCode::SETTINGS_INVALID);
  if (!patch.is_object()) core::raise_error(core::ErrorCode::SETTINGS_INVALID, reasons::NOT_OBJECT);
  // Covers both the update and the clearing of the list. If it were released between them, another
  // request could turn the list on and the hook add a path, which this clear would then erase.
  std::lock_guard lock(app.storage_mutex());
  settings::Settings saved;
  try {
    saved = settings::update(paths, app.logs(), patch);
  } catch (const settings::SettingsInvalid& invalid) {
    // Only the number of failed checks leaves: the messages stay inside.
    throw core::MorvaError(core::ErrorCode::SETTINGS_INVALID,
                           {{"count", static_cast<std::int64_t>(invalid.problems().size())}});
  }
  // After every accepted update while the list is off, not only when this
  // one turned it off.
  if (!saved.privacy.remember_recent_files) storage::RecentFiles(paths).clear();
  return Response::json(200, saved.to_json());
}

Response get_recent(App& app, const storage::AppPaths& paths) {
  // Held over both reads, so that "enabled" and "files" describe the same moment.
  std::lock_guard lock(app.storage_mutex());
  const bool enabled = settings::load(paths, app.logs()).settings.privacy.remember_recent_files;
  Json files = Json::array();
  // While the list is off its file is not even read.
  if (enabled) {
    for (const std::filesystem::path& path : storage::RecentFiles(paths).list()) {
      Json entry = Json::object();
      entry["path"] = path.string();
      entry["name"] = path.filename().string();
      files.push_back(std::move(entry));
    }
  }
  Json body = Json::object();
  body["enabled"] = enabled;
  body["files"] = std::move(files);
  return Response::json(200, body);
}

}  // namespace

std::function<void(const std::filesystem::path&)> recent_hook(App& app) {
  if (!app.config().state) return {};
  const storage::AppPaths paths = app.config().state->paths;
  // The application is captured by reference and must outlive the hook; the paths are a copy, so
  // the hook does not depend on the start-up state.
  return [&app, paths](const std::filesystem::path& path) {
    std::lock_guard lock(app.storage_mutex());
    // The setting is read afresh at every call: turning the list on or off
    // counts from the next opened file.
    if (settings::load(paths, app.logs()).settings.privacy.remember_recent_files) {
      storage::RecentFiles(paths).add(path);
    }
  };
}

void storage_routes(App& app, std::shared_ptr<const storage::StartupState> state) {
  const storage::AppPaths paths = state->paths;
  Router& router = app.router();
  // Captures the shared pointer, which keeps the state alive as long as the route.
  router.add("GET", "/api/startup", [state](Request&) { return startup(*state); });
  router.add("GET", "/api/settings", [&app, paths](Request&) {
    std::lock_guard lock(app.storage_mutex());
    return Response::json(200, settings::load(paths, app.logs()).settings.to_json());
  });
  router.add("PUT", "/api/settings",
             [&app, paths](Request& request) { return put_settings(app, paths, request); });
  router.add("GET", "/api/recent", [&app, paths](Request&) { return get_recent(app, paths); });
  router.add("DELETE", "/api/recent", [&app, paths](Request&) {
    std::lock_guard lock(app.storage_mutex());
    storage::RecentFiles(paths).clear();
    return Response::empty(204);
  });
  profile_routes(app, paths);
}

}  // namespace morva::api
