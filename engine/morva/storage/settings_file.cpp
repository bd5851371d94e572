#include "morva/storage/settings_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <unordered_map>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/io/source.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/settings_toml.hpp"

namespace morva::storage::settings {

namespace {

constexpr const char* kLogger = "morva.storage.settings";

std::chrono::system_clock::time_point now(const Clock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Moves the broken file to the first free backup name. The move itself
// refuses to replace anything, so a name taken in between is skipped too.
void move_aside(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path backup = backup_name(path, when);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) {
      return;
    }
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace move: the name was free a
      // moment ago.
      if (::rename(path.c_str(), backup.c_str()) == 0) return;
    }
    core::raise_error(core::ErrorCode::WRITE_FAILED, reason::SETTINGS_BACKUP, {{"errno", errno}});
  }
  core::raise_error(core::ErrorCode::WRITE_FAILED, reason::SETTINGS_BACKUP);
}

// The file's bytes, or nullopt when it does not exist. A file larger than
// the bound is read only as far as needed to know that.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  const auto source = core::io::FileSource::open(path);
  const std::uint64_t take = std::min<std::uint64_t>(source->size(), MAX_FILE_BYTES + 1);
  std::string bytes(static_cast<std::size_t>(take), '\0');
  bytes.resize(source->read_at(0, bytes.data(), bytes.size()));
  return bytes;
}

Settings write_defaults(const AppPaths& paths) {
  Settings defaults;
  save(paths, defaults);
  return defaults;
}

}  // namespace

std::filesystem::path backup_name(const std::filesystem::path& path,
                                  std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::filesystem::path bare = path;
  bare += std::string(".bak-") + stamp;
  if (!exists_no_follow(bare)) return bare;
  for (int n = 2;; ++n) {
    std::filesystem::path next = bare;
    next += "-" + std::to_string(n);
    if (!exists_no_follow(next)) return next;
  }
}

void save(const AppPaths& paths, const Settings& settings) {
  std::error_code ec;
  if (!std::filesystem::exists(paths.data, ec)) make_private_dir(paths.data);
  core::io::write_private(paths.settings(), settings.to_toml(), reason::PRIVATE_WRITE);
}

LoadResult load(const AppPaths& paths, logging_setup::LogTree& logs, const Clock& clock) {
  const std::optional<std::string> bytes = read_file(paths.settings());
  logging_setup::Logger log = logs.logger(kLogger);
  if (!bytes) {
    LoadResult result{write_defaults(paths), true, false};
    log.info("settings created");
    return result;
  }
  try {
    return LoadResult{read_document(*bytes), false, false};
  } catch (const SettingsInvalid&) {
    // The problem found is not logged: it could quote nothing, but the
    // record stays the same whatever the damage.
  }
  move_aside(paths.settings(), now(clock));
  LoadResult result{write_defaults(paths), false, true};
  log.warning("settings reset", logging_setup::Extra{.error_code = "E_SETTINGS_INVALID"});
  return result;
}

Json merge(const Json& base, const Json& patch) {
  Json result = base;
  if (!patch.is_object()) return result;
  auto& members = result.get_ref<Json::object_t&>();
  // An ordered object finds a key by a linear scan; the index keeps a large
  // patch from costing the square of its size.
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < members.size(); ++i)
    index.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
  for (const auto& [key, value] : patch.items()) {
    const auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, members.size());
      members.emplace_back(key, value);
    } else if (value.is_object() &&
               (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second.is_object()) {
      (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second =
          merge((members.begin() + static_cast<std::ptrdiff_t>(it->second))->second, value);
    } else {
      (members.begin() + static_cast<std::ptrdiff_t>(it->second))->second = value;
    }
  }
  return result;
}

Settings apply_patch(const Settings& base, const Json& patch) {
  if (!patch.is_object()) throw SettingsInvalid("(patch)", "expected a table");
  if (depth(patch) > MAX_DEPTH) throw SettingsInvalid("(patch)", "nested too deeply");
  return Settings::from_json(merge(base.to_json(), patch));
}

Settings update(const AppPaths& paths, logging_setup::LogTree& logs, const Json& patch,
                const Clock& clock) {
  // The patch is checked before the file is touched.
  if (!patch.is_object()) throw SettingsInvalid("(patch)", "expected a table");
  if (depth(patch) > MAX_DEPTH) throw SettingsInvalid("(patch)", "nested too deeply");
  const LoadResult loaded = load(paths, logs, clock);
  Settings next = apply_patch(loaded.settings, patch);
  const std::string text = next.to_toml();
  if (text.size() > MAX_FILE_BYTES) throw SettingsInvalid("(document)", "too large");
  if (!std::filesystem::exists(paths.data)) make_private_dir(paths.data);
  core::io::write_private(paths.settings(), text, reason::PRIVATE_WRITE);
  return next;
}

}  // namespace morva::storage::settings
