#include "sidecar.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "text.hpp"

extern char** environ;

namespace pavilune {
namespace {

// A start-up line longer than this cannot be valid; the rest of it is read
// and thrown away like any later output.
constexpr std::size_t MAX_LINE = 64 * 1024;
constexpr auto POLL_EVERY = std::chrono::milliseconds(50);

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for `pid` without a time limit; errors end the wait.
void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the first line of `fd`, without its "\n" and a "\r" before it.
// Nothing when the output ended before any byte or reading failed; an
// over-long line gives a text that no parser accepts.
std::optional<std::string> read_first_line(int fd) {
  std::string line;
  bool any = false;
  bool too_long = false;
  // One byte at a time: the line is short, and nothing after it is wanted.
  char buffer[1];
  for (;;) {
    ssize_t n = ::read(fd, buffer, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    any = true;
    if (buffer[0] == '\n') break;
    if (line.size() < MAX_LINE) {
      line.push_back(buffer[0]);
    } else {
      too_long = true;
    }
  }
  if (!any) return std::nullopt;
  if (too_long) return std::string("\x01");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void drain(int fd) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

std::optional<EngineInfo> parse_startup_line(std::string_view line) {
  if (!valid_utf8(line)) return std::nullopt;
  std::string_view text = trim_unicode(line);
  // A repeated member makes the line ambiguous: the parser's callback sees
  // every key of the top-level object.
  std::vector<std::string> keys;
  bool repeated = false;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
      const auto& key = value.get_ref<const std::string&>();
      for (const auto& seen : keys) repeated = repeated || seen == key;
      keys.push_back(key);
    }
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), watch, false);
  if (doc.is_discarded() || repeated || !doc.is_object()) return std::nullopt;
  auto port = doc.find("port");
  auto token = doc.find("token");
  if (port == doc.end() || token == doc.end()) return std::nullopt;
  if (!port->is_number_integer() || !token->is_string()) return std::nullopt;
  if (port->is_number_unsigned() ? port->get<std::uint64_t>() > 65535
                                 : port->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  EngineInfo info{.port = static_cast<std::uint16_t>(port->get<std::int64_t>()),
                  .token = token->get<std::string>()};
  if (info.port == 0 || info.token.empty()) return std::nullopt;
  return info;
}

std::string engine_info_json(const EngineInfo& info) {
  nlohmann::ordered_json out;
  out["port"] = info.port;
  out["token"] = info.token;
  return out.dump();
}

std::filesystem::path default_engine_program() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return {};
  return self.parent_path() / "engine" / "morva-engine";
}

struct Child {
  pid_t pid = 0;
  int input = -1;
};

struct Sidecar::Shared {
  SidecarOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::optional<Child> child;
  EngineStatus status = EngineStatus::stopped;
  EngineInfo info;
  std::uint64_t generation = 0;
  int threads = 0;
  // Guards the exit callback against a Sidecar that has been destroyed.
  std::mutex callback_mutex;
  bool closed = false;

  void thread_done() {
    std::lock_guard lock(mutex);
    --threads;
    changed.notify_all();
  }
};

namespace {

// Closes the child's input, gives it half of `grace` to end, then asks
// again with SIGTERM (both stop it in order, removing its temporary copies
// of the user's files), and kills it only when the rest of the grace has
// passed too; always reaps it. Only the engine's own pid is ever signalled.
void retire(Child child, std::chrono::milliseconds grace) {
  close_fd(child.input);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + grace;
  bool asked = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::kill(child.pid, SIGKILL);
      reap(child.pid);
      return;
    }
    if (!asked && now >= start + grace / 2) {
      ::kill(child.pid, SIGTERM);
      asked = true;
    }
    pid_t done = ::waitpid(child.pid, nullptr, WNOHANG);
    if (done == child.pid || (done < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(POLL_EVERY);
  }
}

void read_engine(std::shared_ptr<Sidecar::Shared> shared, int fd, std::uint64_t epoch) {
  std::optional<EngineInfo> announced;
  if (auto line = read_first_line(fd)) announced = parse_startup_line(*line);
  {
    std::unique_lock lock(shared->mutex);
    if (shared->generation != epoch) {
      lock.unlock();
      ::close(fd);
      shared->thread_done();
      return;
    }
    if (!announced) {
      shared->status = EngineStatus::failed;
      if (shared->child) ::kill(shared->child->pid, SIGKILL);
    } else if (shared->status == EngineStatus::starting) {
      // A line that comes after the watchdog gave up leaves the start failed.
      shared->status = EngineStatus::ready;
      shared->info = *announced;
    }
    shared->changed.notify_all();
  }
  drain(fd);
  ::close(fd);
  std::optional<Child> child;
  {
    std::unique_lock lock(shared->mutex);
    if (shared->generation != epoch) {
      lock.unlock();
      shared->thread_done();
      return;
    }
    if (shared->status != EngineStatus::failed) shared->status = EngineStatus::stopped;
    shared->info = {};
    child.swap(shared->child);
    shared->changed.notify_all();
  }
  if (child) {
    close_fd(child->input);
    reap(child->pid);
  }
  {
    std::lock_guard lock(shared->callback_mutex);
    if (!shared->closed && shared->options.on_exited) shared->options.on_exited();
  }
  shared->thread_done();
}

void watch_start(std::shared_ptr<Sidecar::Shared> shared, std::uint64_t epoch) {
  {
    std::unique_lock lock(shared->mutex);
    // Ends early once the start is decided or replaced.
    bool decided = shared->changed.wait_for(lock, shared->options.start_timeout, [&] {
      return shared->generation != epoch || shared->status != EngineStatus::starting;
    });
    if (!decided) {
      shared->status = EngineStatus::failed;
      if (shared->child) ::kill(shared->child->pid, SIGKILL);
      shared->changed.notify_all();
    }
  }
  shared->thread_done();
}

}  // namespace

Sidecar::Sidecar(SidecarOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

Sidecar::~Sidecar() {
  {
    std::lock_guard lock(shared_->callback_mutex);
    shared_->closed = true;
  }
  stop();
}

void Sidecar::stop() {
  std::optional<Child> child;
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
    shared_->status = EngineStatus::stopped;
    shared_->info = {};
    child.swap(shared_->child);
    shared_->changed.notify_all();
  }
  if (child) retire(*child, shared_->options.stop_grace);
}

void Sidecar::start() {
  stop();
  const auto& program = shared_->options.program;
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  bool pipes =
      program.is_absolute() && ::pipe2(input, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0;

  std::string path = program.string();
  std::string folder = program.parent_path().string();
  std::string parent = std::to_string(shared_->options.parent_pid);
  std::vector<char*> argv{path.data(), const_cast<char*>("--parent-pid"), parent.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (pipes) {
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The shell ignores SIGPIPE; the engine starts with the default.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  std::unique_lock lock(shared_->mutex);
  std::uint64_t epoch = ++shared_->generation;
  pid_t pid = 0;
  bool created =
      pipes && ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(input[0]);
  close_fd(output[1]);
  if (!created) {
    close_fd(input[1]);
    close_fd(output[0]);
    shared_->status = EngineStatus::failed;
    shared_->changed.notify_all();
    return;
  }
  shared_->status = EngineStatus::starting;
  shared_->info = {};
  std::optional<Child> previous;
  previous.swap(shared_->child);
  shared_->child = Child{.pid = pid, .input = input[1]};
  shared_->threads += previous ? 3 : 2;
  shared_->changed.notify_all();
  lock.unlock();

  auto shared = shared_;
  if (previous) {
    // Another start stored its engine in between: that one is retired too.
    std::thread([shared, old = *previous] {
      retire(old, shared->options.stop_grace);
      shared->thread_done();
    }).detach();
  }
  std::thread(read_engine, shared, output[0], epoch).detach();
  std::thread(watch_start, shared, epoch).detach();
}

EngineStatus Sidecar::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

std::variant<EngineInfo, std::string> Sidecar::info() const {
  std::lock_guard lock(shared_->mutex);
  switch (shared_->status) {
    case EngineStatus::ready:
      return shared_->info;
    case EngineStatus::starting:
      return std::string("starting");
    case EngineStatus::failed:
      return std::string("failed");
    case EngineStatus::stopped:
      break;
  }
  return std::string("stopped");
}

pid_t Sidecar::child_pid() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->child ? shared_->child->pid : 0;
}

bool Sidecar::wait_status(const std::function<bool(EngineStatus)>& pred,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return pred(shared_->status); });
}

bool Sidecar::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->threads == 0; });
}

}  // namespace pavilune
