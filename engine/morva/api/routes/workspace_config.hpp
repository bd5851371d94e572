// The job-folder configuration: where the user's saved jobs live. With a
// start-up state the folder is the settings key workspace.folder, read afresh
// at every use, so a folder chosen in the settings counts from the next
// request without rebuilding anything; without one it is a value kept in
// memory only, starting from ApiConfig::workspace.
//
// The file routes and the restore routes take root() as a function and call
// it whenever they need the folder; the job-folder routes read and change the
// setting through get_setting and set_setting.
//
// Thread safety: the functions may be called from any thread. With a start-up
// state they take the application's storage lock: never call them while
// holding it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace morva::api {

class App;

struct WorkspaceConfig {
  // The folder as set, or nothing when it is unset (with a start-up state an
  // empty setting also reads as nothing; in memory it stays as given).
  std::function<std::optional<std::string>()> get_setting;
  // Stores a folder; nothing (or an empty text) goes back to the default.
  // With a start-up state a text the settings refuse (over 1024 characters)
  // raises the settings' error and leaves the file unchanged.
  std::function<void(const std::optional<std::string>&)> set_setting;

  // The job root for the current setting: the folder set, or the default
  // one under the user's Documents.
  std::filesystem::path root() const;
};

// The configuration over the application's start-up state, or, without one,
// over the in-memory value of ApiConfig::workspace.
WorkspaceConfig workspace_config(App& app);

}  // namespace morva::api
