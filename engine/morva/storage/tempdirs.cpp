#include "morva/storage/tempdirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::storage::tempdirs {

namespace {

constexpr int kAttempts = 8;
// Deeper trees are left in place rather than holding a descriptor per level
// without bound.
constexpr std::size_t kMaxDepth = 256;
constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deletes everything inside the folder open as `fd` (which it takes over),
// depth first, through descriptors only.
void empty_dir(int fd) {
  struct Frame {
    DIR* dir;
    std::string name;  // in the parent frame's folder
  };
  std::vector<Frame> stack;
  DIR* top = ::fdopendir(fd);
  if (top == nullptr) {
    ::close(fd);
    return;
  }
  stack.push_back({top, ""});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    errno = 0;
    const dirent* entry = ::readdir(frame.dir);
    if (entry == nullptr) {
      const std::string name = frame.name;
      ::closedir(frame.dir);
      stack.pop_back();
      if (!stack.empty()) ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR);
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int at = ::dirfd(frame.dir);
    // A link, a file or anything else but a folder goes with one unlink;
    // only a real folder is opened and descended into.
    if (::unlinkat(at, entry->d_name, 0) == 0 || errno != EISDIR) continue;
    if (stack.size() >= kMaxDepth) continue;
    const int child = ::openat(at, entry->d_name, kOpenDir);
    if (child < 0) continue;
    DIR* dir = ::fdopendir(child);
    if (dir == nullptr) {
      ::close(child);
      continue;
    }
    stack.push_back({dir, std::string(name)});
  }
}

// Removes `name` in the folder `parent_fd` when it is a real folder.
void remove_at(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, kOpenDir);
  if (fd < 0) return;  // missing, a link or a file: nothing to do
  empty_dir(fd);
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

std::filesystem::path or_base(const std::filesystem::path& base) {
  return base.empty() ? base_dir() : base;
}

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::filesystem::path base_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] != '\0') return tmp;
  return "/tmp";
}

JobDir::JobDir(JobDir&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
  other.path_.clear();
}

JobDir& JobDir::operator=(JobDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

JobDir::~JobDir() {
  remove();
}

void JobDir::remove() noexcept {
  if (!path_.empty()) tempdirs::remove_tree(path_);
  path_.clear();
  lock_.reset();
}

JobDir create(const std::filesystem::path& base) {
  const std::filesystem::path folder = or_base(base);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path path = folder / (std::string(PREFIX) + core::io::random_hex(8));
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      core::raise_error(core::ErrorCode::WRITE_FAILED, reason::TEMP_FOLDER, {{"errno", errno}});
    }
    // Locked before it is handed out, and chmod'ed again: the process's
    // umask may have taken bits away at mkdir. (Not made with
    // core::io::make_private_folder: the mode is set through the descriptor
    // that holds the lock, so a sweep cannot take the folder in between.)
    platform::Fd lock(::open(path.c_str(), kOpenDir));
    const int fd = lock.get();
    int err = fd < 0 ? errno : 0;
    if (fd >= 0 && (::flock(fd, LOCK_SH) != 0 || ::fchmod(fd, 0700) != 0)) err = errno;
    // A sweep of another engine may have taken the folder between mkdir and
    // the lock (it removes every unlocked folder): then draw another name.
    struct stat held {};
    struct stat named {};
    if (err == ENOENT ||
        (err == 0 &&
         (::fstat(fd, &held) != 0 || held.st_nlink == 0 || ::lstat(path.c_str(), &named) != 0 ||
          named.st_ino != held.st_ino || named.st_dev != held.st_dev))) {
      continue;
    }
    if (err != 0) {
      lock.reset();
      tempdirs::remove_tree(path);
      core::raise_error(core::ErrorCode::WRITE_FAILED, reason::TEMP_FOLDER, {{"errno", err}});
    }
    return JobDir(std::move(path), std::move(lock));
  }
  core::raise_error(core::ErrorCode::WRITE_FAILED, reason::TEMP_NAMES);
}

void remove_tree(const std::filesystem::path& path) noexcept {
  try {
    std::filesystem::path target = path;
    if (!target.has_filename()) target = target.parent_path();  // "a/b/" names "a/b"
    const std::filesystem::path parent = target.parent_path();
    const int parent_fd = ::open(parent.empty() ? "." : parent.c_str(), kOpenDir & ~O_NOFOLLOW);
    if (parent_fd < 0) return;
    remove_at(parent_fd, target.filename().c_str());
    ::close(parent_fd);
  } catch (...) {
    // Only an allocation can throw here; remove never reports.
  }
}

namespace {

// Whether `name` has the form create() gives: PREFIX and 16 lower-case hex
// digits. Only such folders are ever swept younger than STALE_SECONDS:
// another program's "morva-…" folder keeps the hour.
bool made_by_create(std::string_view name) {
  if (!name.starts_with(PREFIX) || name.size() != PREFIX.size() + 16) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(PREFIX.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

int sweep(const std::filesystem::path& base, double max_age) {
  const std::filesystem::path folder = or_base(base);
  timespec now_ts{};
  ::clock_gettime(CLOCK_REALTIME, &now_ts);
  const double now = seconds(now_ts);
  const uid_t owner = ::getuid();

  const int base_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return 0;
  std::vector<std::string> names;
  if (DIR* dir = ::fdopendir(::dup(base_fd)); dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  } else {
    ::close(base_fd);
    return 0;
  }

  int removed = 0;
  for (const std::string& name : names) {
    if (!name.starts_with(PREFIX)) continue;
    struct stat st {};
    if (::fstatat(base_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    const double age = now - seconds(st.st_mtim);
    if (age < max_age || (!made_by_create(name) && age < STALE_SECONDS)) continue;
    if (st.st_uid != owner) continue;
    // A folder whose lock is held belongs to a running engine. The lock is
    // kept while the folder is removed.
    const int fd = ::openat(base_fd, name.c_str(), kOpenDir);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    remove_at(base_fd, name.c_str());
    if (fd >= 0) ::close(fd);
    ++removed;
  }
  ::close(base_fd);
  return removed;
}

}  // namespace morva::storage::tempdirs
