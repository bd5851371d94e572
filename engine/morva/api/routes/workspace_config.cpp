/*
 * Builds a pair of functions that read and store the job folder, over the settings file when there
 * is a start-up state and over a value in memory otherwise. Callers see no difference, and root()
 * turns whatever the getter returns into the job root.
 */
#include "morva/api/routes/workspace_config.hpp"

#include <memory>
#include <mutex>

#include "morva/api/http/app.hpp"
#include "morva/storage/settings_file.hpp"
#include "morva/storage/workspace/jobs.hpp"

namespace morva::api {

std::filesystem::path WorkspaceConfig::root() const {
  return storage::workspace::root_of(get_setting());
}

WorkspaceConfig workspace_config(App& app) {
  if (const auto& state = app.config().state) {
    const storage::AppPaths paths = state->paths;
    return WorkspaceConfig{
        .get_setting = [&app, paths]() -> std::optional<std::string> {
          std::lock_guard lock(app.storage_mutex());
          std::string folder = storage::settings::load(paths, app.logs()).settings.workspace.folder;
          if (folder.empty()) return std::nullopt;
          return folder;
        },
        .set_setting =
            [&app, paths](const std::optional<std::string>& folder) {
              Json patch = Json::object();
              // An unset folder is stored as empty text, which the getter above turns back into
              // nothing.
              patch["workspace"]["folder"] = folder.value_or("");
              std::lock_guard lock(app.storage_mutex());
              storage::settings::update(paths, app.logs(), patch);
            },
    };
  }
  struct Held {
    std::mutex mutex;
    std::optional<std::string> folder;
  };
  // Shared by both functions and by copies of the configuration, so a folder stored through one is
  // seen by the others.
  auto held = std::make_shared<Held>();
  if (app.config().workspace && !app.config().workspace->empty()) {
    held->folder = app.config().workspace->string();
  }
  return WorkspaceConfig{
      .get_setting = [held]() -> std::optional<std::string> {
        std::lock_guard lock(held->mutex);
        return held->folder;
      },
      .set_setting =
          [held](const std::optional<std::string>& folder) {
            std::lock_guard lock(held->mutex);
            held->folder = folder;
          },
  };
}

}  // namespace morva::api
