// Where the engine keeps its own files: a data folder (settings, saved zone
// profiles, recent files), a logs folder and a cache folder, all private to
// the user. Computed once at start-up and passed on; no other component works
// out a folder of its own, and paths are never logged.
//
// Failures are MorvaError E_WRITE_FAILED "app_folder" with the errno as the
// param "errno"; folders made before the failing one stay.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace morva::storage {

inline constexpr std::string_view APP_NAME = "Pavilune";
// Puts data, logs and cache under one root as "data", "logs" and "cache".
inline constexpr std::string_view HOME_ENV = "MORVA_HOME";
inline constexpr std::string_view SETTINGS_FILE = "settings.toml";

struct AppPaths {
  std::filesystem::path data;
  std::filesystem::path logs;
  std::filesystem::path cache;

  std::filesystem::path settings() const { return data / SETTINGS_FILE; }
  std::filesystem::path profiles() const { return data / "profiles"; }
  // The folders that must exist, in the order they are made: data,
  // profiles, logs, cache.
  std::vector<std::filesystem::path> folders() const { return {data, profiles(), logs, cache}; }

  friend bool operator==(const AppPaths&, const AppPaths&) = default;
};

// The user's home folder: $HOME when set and not empty, else the password
// database's entry; none at all is MorvaError E_FILE_NOT_FOUND "no_home".
std::filesystem::path home_dir();

// Computes, touches nothing. `root` wins; else a non-empty MORVA_HOME, taken
// exactly as written (no tilde or variable expansion, a relative path stays
// relative to the working directory); else the XDG places: data in
// $XDG_CONFIG_HOME/Pavilune, logs in $XDG_STATE_HOME/Pavilune/log, cache in
// $XDG_CACHE_HOME/Pavilune, each variable falling back to ~/.config,
// ~/.local/state and ~/.cache when unset, empty or not absolute. No home
// folder at all is MorvaError E_FILE_NOT_FOUND "no_home".
AppPaths app_paths(const std::optional<std::filesystem::path>& root = std::nullopt);

// Creates `path` and its missing parents (an existing folder is fine, a file
// in its place is not), then restricts it to its owner (mode 0700).
std::filesystem::path make_private_dir(const std::filesystem::path& path);

// make_private_dir on every folder of `paths` (app_paths() when none), in
// order; returns the value used. On a complete tree it changes nothing.
AppPaths ensure(const std::optional<AppPaths>& paths = std::nullopt);

}  // namespace morva::storage
