#include "morva/platform/desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "morva/base/text.hpp"
#include "morva/platform/fd.hpp"
#include "morva/platform/process.hpp"

extern char** environ;

namespace morva::platform {

namespace {

// The attributes and file actions of one spawn, released when it goes.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_ && ::posix_spawnattr_init(&attr_) != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      ok_ = false;
    }
    if (!ok_) return;
    // The child starts with default signal handling and nothing blocked,
    // whatever the engine set for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETPGROUP) == 0 &&
          ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0;
  }
  ~SpawnSetup() {
    if (!ok_) return;
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard output to `fd` (or /dev/null for -1); standard error to /dev/null.
  bool output_to(int fd) {
    ok_ = ok_ &&
          (fd >= 0
               ? ::posix_spawn_file_actions_adddup2(&actions_, fd, 1) == 0
               : ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0) &&
          ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0;
    return ok_;
  }
  // The program looked up on PATH; an error number, 0 once it runs.
  int spawn(pid_t& pid, const std::vector<std::string>& args) {
    if (!ok_) return EINVAL;
    // Another program gets stdio only, never a file or socket of the engine
    // that was opened without close-on-exec.
    if (const int err = add_close_from(actions_, 3); err != 0) return err;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return ::posix_spawnp(&pid, argv[0], &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool has_desktop() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// The program's standard output until it closes it, or nullopt when the
// deadline passes first.
std::optional<std::string> read_until(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    // A folder path is short; a flood of output is no answer.
    if (out.size() + static_cast<std::size_t>(n) > 1 << 20) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> choose_folder(std::string_view prompt,
                                                   const std::optional<std::filesystem::path>&,
                                                   std::chrono::milliseconds limit) {
  if (!has_desktop()) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  SpawnSetup setup;
  if (!setup.output_to(write_end.get())) return std::nullopt;
  pid_t pid = 0;
  if (setup.spawn(pid, {"zenity", "--file-selection", "--directory", "--title",
                        std::string(prompt)}) != 0) {
    return std::nullopt;
  }
  write_end.reset();
  const std::optional<std::string> output =
      read_until(read_end.get(), std::chrono::steady_clock::now() + limit);
  if (!output) {
    // The dialog and anything it started are in a process group of their own.
    ::kill(-pid, SIGKILL);
  }
  const int status = wait_for(pid);
  if (!output || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::string_view chosen = base::strip(*output);
  if (chosen.empty() || chosen.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path path{std::string(chosen)};
  if (!directory(path)) return std::nullopt;
  return path;
}

RevealCommand reveal_command(const std::filesystem::path& path, std::string_view platform) {
  const bool file = regular_file(path);
  if (platform == "darwin") {
    if (file) return {std::nullopt, {"open", "-R", path.string()}};
    return {std::nullopt, {"open", path.string()}};
  }
  if (platform == "win32") {
    if (file) return {"explorer /select,\"" + path.string() + "\"", {}};
    return {"explorer \"" + path.string() + "\"", {}};
  }
  const std::filesystem::path shown = directory(path) ? path : path.parent_path();
  return {std::nullopt, {"xdg-open", shown.string()}};
}

bool reveal(const std::filesystem::path& path) {
  const RevealCommand command = reveal_command(path);
  SpawnSetup setup;
  if (!setup.output_to(-1)) return false;
  // The intermediate only starts the program and ends; its exit status says
  // whether the start worked. glibc keeps malloc usable in a forked child,
  // which is all the spawn below needs.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) return false;
  if (intermediate == 0) {
    pid_t pid = 0;
    ::_exit(setup.spawn(pid, command.argv) == 0 ? 0 : 1);
  }
  const int status = wait_for(intermediate);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace morva::platform
