#include "morva/storage/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::storage {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  core::raise_error(core::ErrorCode::FILE_NOT_FOUND, reason::NO_HOME);
}

namespace {

// An XDG base folder: the variable when it holds an absolute path (the XDG
// base-directory rules ignore a relative one), else ~/<fallback>.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return home_dir() / fallback;
}

}  // namespace

AppPaths app_paths(const std::optional<std::filesystem::path>& root) {
  std::optional<std::filesystem::path> base = root;
  if (!base) {
    const char* home = std::getenv(std::string(HOME_ENV).c_str());
    if (home != nullptr && home[0] != '\0') base = std::filesystem::path(home);
  }
  if (base) return AppPaths{*base / "data", *base / "logs", *base / "cache"};
  const std::string name(APP_NAME);
  return AppPaths{xdg_dir("XDG_CONFIG_HOME", ".config") / name,
                  xdg_dir("XDG_STATE_HOME", ".local/state") / name / "log",
                  xdg_dir("XDG_CACHE_HOME", ".cache") / name};
}

std::filesystem::path make_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec && !std::filesystem::is_directory(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (!ec && ::chmod(path.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    core::raise_error(core::ErrorCode::WRITE_FAILED, reason::APP_FOLDER, {{"errno", ec.value()}});
  }
  return path;
}

AppPaths ensure(const std::optional<AppPaths>& paths) {
  AppPaths used = paths ? *paths : app_paths();
  for (const auto& folder : used.folders()) make_private_dir(folder);
  return used;
}

}  // namespace morva::storage
