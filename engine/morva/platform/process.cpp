/*
 * Starts this same executable again as a child and tells whether a given process still runs.
 * spawn_self joins each key and value into one word behind the marker, and child_arguments splits
 * those words again when the child starts. Liveness is read from a pidfd where one can be opened
 * and from /proc otherwise. process_running opens a pidfd for a single question, while PidWatch
 * keeps its own for repeated ones.
 */
#include "morva/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "morva/base/os_error.hpp"

extern char** environ;

namespace morva::platform {
namespace {

// Both branches fail with -1 and errno set, so callers handle a build without the call number just
// like a kernel that refuses it.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// A pidfd polls readable once its process has ended, zombie or reaped.
bool pidfd_ended(int fd) {
  // The zero timeout makes poll return at once: a result of 0 means the process has not ended yet.
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Without pidfds (old kernels): the process exists and is not a zombie.
bool running_by_proc(pid_t pid) {
  // Signal 0 delivers nothing and only checks the id. EPERM still proves that the process exists,
  // under another user, so its state is read next.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  char buf[512];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (comm) S ...": the state follows the last ')' (comm may hold one).
  char* close = nullptr;
  // In "7 (a) b) S 1" the last ')' is the one before " S", so close[2] is 'S'; stopping at the
  // first would read 'b' as the state.
  for (char* p = buf; *p != '\0'; ++p)
    if (*p == ')') close = p;
  if (close == nullptr || close[1] != ' ') return false;
  const char state = close[2];
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  const Fd fd(open_pidfd(pid));
  if (!fd) {
    // ESRCH settles the question. Another error, such as ENOSYS or no descriptor left, says
    // nothing about the process, so /proc decides.
    if (errno == ESRCH) return false;
    return running_by_proc(pid);
  }
  return !pidfd_ended(fd.get());
}

PidWatch::PidWatch(pid_t pid) : pid_(pid) {
  if (pid <= 0) {
    gone_from_start_ = true;
    return;
  }
  fd_.reset(open_pidfd(pid));
  if (!fd_) {
    // No pidfd support: fall back to asking by id at every check.
    gone_from_start_ = errno == ESRCH || !running_by_proc(pid);
  } else {
    ::fcntl(fd_.get(), F_SETFD, FD_CLOEXEC);
  }
}

PidWatch::PidWatch(PidWatch&& other) noexcept
    : pid_(other.pid_), fd_(std::move(other.fd_)), gone_from_start_(other.gone_from_start_) {
  // The emptied watch keeps its pid_; without this flag gone() would go on to ask /proc about that
  // id.
  other.gone_from_start_ = true;
}

PidWatch& PidWatch::operator=(PidWatch&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    fd_ = std::move(other.fd_);
    gone_from_start_ = other.gone_from_start_;
    other.gone_from_start_ = true;
  }
  return *this;
}

PidWatch::~PidWatch() = default;

bool PidWatch::gone() const {
  if (gone_from_start_) return true;
  if (fd_) return pidfd_ended(fd_.get());
  return !running_by_proc(pid_);
}

pid_t parent_pid() {
  return ::getppid();
}

int add_close_from(posix_spawn_file_actions_t& actions, int from) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, from);
#else
  (void)actions;
  (void)from;
  return 0;
#endif
}

pid_t spawn_self(const std::vector<std::pair<std::string, std::string>>& args,
                 const std::vector<int>& inherit) {
  std::vector<std::string> words;
  words.reserve(args.size() + 2);
  words.emplace_back("morva-engine");
  words.emplace_back(CHILD_MARKER);
  for (const auto& kv : args) {
    std::string w = kv.first;
    w += '=';
    w += kv.second;
    words.push_back(std::move(w));
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // These pointers lead into the strings of `words`, which must stay unchanged until posix_spawn
  // has returned.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = ::posix_spawn_file_actions_init(&actions);
  if (err != 0) base::raise_os_error(err, "spawn actions");
  err = ::posix_spawnattr_init(&attr);
  if (err != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    base::raise_os_error(err, "spawn attributes");
  }
  // The child keeps stdio and `inherit`, and nothing else of ours: a
  // descriptor that some library opened without close-on-exec (a stream, a
  // dup of a folder) must not hand a worker the engine's files or sockets.
  // dup2 onto itself clears close-on-exec in the child only, so another
  // thread's spawn never sees the inherited ones.
  std::vector<int> keep;
  for (int fd : inherit)
    if (fd > 2) keep.push_back(fd);
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  // `next` is the lowest number not yet dealt with, which is why `keep` is sorted and free of
  // duplicates. With `inherit` {7, 5} the actions are: close 3 and 4, keep 5, close 6, keep 7,
  // then close everything from 8 up.
  int next = 3;
  for (int fd : keep) {
    for (int gap = next; gap < fd && err == 0; ++gap)
      err = ::posix_spawn_file_actions_addclose(&actions, gap);
    if (err == 0) err = ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    next = fd + 1;
  }
  if (err == 0) err = add_close_from(actions, next);
  sigset_t none;
  sigemptyset(&none);
  // An ignored signal stays ignored across exec, so a parent ignoring one of these three would
  // otherwise start a child that does not end on it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &defaults);
  if (err == 0)
    err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn returns its error number, so errno is not consulted. An earlier failure skips the
  // call but still passes through the two destroy calls before it is raised.
  if (err == 0) err = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) base::raise_os_error(err, "posix_spawn");
  return pid;
}

std::optional<std::vector<std::pair<std::string, std::string>>> child_arguments(int argc,
                                                                                char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr || CHILD_MARKER != argv[1])
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
    std::string_view word(argv[i]);
    // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". A value may therefore hold
    // '=', but a key may not.
    const auto eq = word.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(std::string(word), std::string());
    else
      out.emplace_back(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
  }
  return out;
}

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace morva::platform
