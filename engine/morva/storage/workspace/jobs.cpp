/*
 * Finds the job root from the setting or the desktop's configuration, creates it on request, and
 * turns the folders inside it into JobInfo records. Nothing is cached: each lookup reads the disk
 * again, and read_manifest alone decides whether a folder counts as a job. An id from a request
 * has its text checked before it is joined to the root, and get_job builds on that same check.
 */
#include "morva/storage/workspace/jobs.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/storage/paths.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/small_file.hpp"
#include "morva/storage/workspace/fsops.hpp"

namespace morva::storage::workspace {

namespace {

[[noreturn]] void no_job() {
  core::raise_error(core::ErrorCode::FILE_NOT_FOUND, reason::JOB);
}

// XDG_DOCUMENTS_DIR="$HOME/…" or "/…" from user-dirs.dirs; anything else
// (a relative path, $HOME alone, which means "not set", other variables)
// gives nothing.
std::optional<std::filesystem::path> documents_from_user_dirs(const std::filesystem::path& home) {
  // Counts only when absolute; unset, empty or relative leads to ~/.config.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path folder =
      config != nullptr && config[0] == '/' ? std::filesystem::path(config) : home / ".config";
  const SmallFile file = read_small_file(folder / "user-dirs.dirs", 65536);
  if (file.status != SmallFile::Status::OK) return std::nullopt;
  // The last usable line wins, as a later assignment would in a shell. A quoted value that names
  // no folder clears an earlier find, while an unquoted or escaped one is passed over and leaves
  // it standing.
  std::optional<std::filesystem::path> found;
  for (std::string_view line : base::splitlines(file.bytes)) {
    line = base::strip(line);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // The size test comes first: a lone quote would pass as both opening and closing, and size() -
    // 2 would wrap around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.find('\\') != std::string_view::npos) continue;  // escapes: not worth guessing
    if (value.starts_with("$HOME/") && value.size() > 6) {
      found = home / std::string(value.substr(6));
    } else if (value.starts_with('/')) {
      found = std::filesystem::path(std::string(value));
    } else {
      found.reset();
    }
  }
  return found;
}

struct Listed {
  JobInfo job;
  std::string key;
};

}  // namespace

std::filesystem::path default_root() {
  const std::filesystem::path home = home_dir();
  return documents_from_user_dirs(home).value_or(home / "Documents") / std::string(ROOT_NAME);
}

std::filesystem::path root_of(const std::optional<std::string>& setting) {
  if (!setting || setting->empty()) return default_root();
  if (*setting == "~") return home_dir();
  // Both characters go: "~/Work" gives "Work" under home, while a kept slash would make the rest
  // absolute and replace home in the join. "~name" is not expanded.
  if (setting->starts_with("~/")) return home_dir() / setting->substr(2);
  return std::filesystem::path(*setting);
}

std::filesystem::path ensure_root(const std::filesystem::path& root) {
  // Made from the top down so that every folder this call makes is private.
  std::filesystem::path so_far;
  for (const auto& part : root) {
    so_far /= part;
    if (so_far == so_far.root_path() || part.empty()) continue;
    struct stat st {};
    // stat follows links, so an existing link to a folder is accepted as a parent.
    if (::stat(so_far.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) raise_fs(EEXIST);
      continue;
    }
    if (errno != ENOENT) raise_fs(errno);
    // exist_ok covers a folder that another process makes after the stat above.
    make_folder(so_far, true);
  }
  if (::access(root.c_str(), W_OK | X_OK) != 0) {
    core::raise_error(core::ErrorCode::WRITE_FAILED, reason::WORKSPACE, {{"errno", EACCES}});
  }
  return root;
}

std::vector<JobInfo> list_jobs(const std::filesystem::path& root, std::size_t limit) {
  std::vector<Listed> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
  if (!dir) return {};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // the end, or a listing that cannot go on
    const std::string name = entry->d_name;
    if (name.starts_with('.')) continue;
    const std::filesystem::path folder = root / name;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    try {
      // Every visible real folder has its manifest read, so `limit` bounds the result and not the
      // work.
      const std::optional<Json> manifest = read_manifest(folder);
      if (!manifest) continue;
      JobInfo job = info(folder, *manifest);
      // Stamps of one format sort as text in time order, and an empty `used` loses to `created`.
      // max returns a reference into `job`, so the key is copied before the move below.
      std::string key = std::max(job.created, job.used);
      found.push_back({std::move(job), std::move(key)});
    } catch (const std::exception&) {
      // One entry that cannot be read hides nothing else.
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Listed& a, const Listed& b) { return a.key > b.key; });
  std::vector<JobInfo> out;
  for (auto& listed : found) {
    // Cut after the sort, so the oldest jobs are the ones dropped.
    if (out.size() == limit) break;
    out.push_back(std::move(listed.job));
  }
  return out;
}

std::filesystem::path job_folder(const std::filesystem::path& root, std::string_view job_id) {
  // "C:" holds no separator and passes is_plain_name, hence a test of its own; "a:b" is refused
  // too, "ab:c" is not.
  const bool drive =
      job_id.size() >= 2 && job_id[1] == ':' &&
      ((job_id[0] >= 'A' && job_id[0] <= 'Z') || (job_id[0] >= 'a' && job_id[0] <= 'z'));
  if (!is_plain_name(job_id) || drive) no_job();
  const std::filesystem::path folder = root / std::string(job_id);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) no_job();
  if (!read_manifest(folder)) no_job();
  return folder;
}

JobInfo get_job(const std::filesystem::path& root, std::string_view job_id) {
  const std::filesystem::path folder = job_folder(root, job_id);
  // job_folder hands back only the path, and the manifest may have gone since its check, so the
  // result is tested again.
  const std::optional<Json> manifest = read_manifest(folder);
  if (!manifest) no_job();
  return info(folder, *manifest);
}

}  // namespace morva::storage::workspace
