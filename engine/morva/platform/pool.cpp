#include "morva/platform/pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "morva/base/bytes.hpp"
#include "morva/base/os_error.hpp"

namespace morva::platform {
namespace {

constexpr std::uint32_t kCounterMagic = 0x6d6f7663;  // "movc"

[[noreturn]] void fail(const char* what) {
  base::raise_os_error(errno, what);
}

std::size_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("send frame");
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Reads exactly n bytes; false when the stream ends before the first byte.
bool read_all(int fd, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::recv(fd, out + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // A peer that died before reading what it was sent resets the
      // connection: it is gone, as after an orderly close.
      if (errno != ECONNRESET) fail("receive frame");
      r = 0;
    }
    if (r == 0) {
      if (done == 0) return false;
      throw FrameError("torn frame");
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::size_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

// ---------------------------------------------------------------- counter

struct SharedCounter::Page {
  pthread_mutex_t mutex;
  std::int64_t value;
  std::uint32_t magic;
};

namespace {

// Takes the counter's lock; a holder that died leaves the value as it was
// (one addition is a single store), so the lock is made consistent again.
class PageLock {
 public:
  explicit PageLock(pthread_mutex_t* m) : m_(m) {
    const int r = ::pthread_mutex_lock(m_);
    if (r == EOWNERDEAD) {
      ::pthread_mutex_consistent(m_);
    } else if (r != 0) {
      base::raise_os_error(r, "counter lock");
    }
  }
  ~PageLock() { ::pthread_mutex_unlock(m_); }
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

}  // namespace

SharedCounter SharedCounter::create() {
  static_assert(sizeof(Page) <= 4096);
  const int fd = ::memfd_create("morva-counter", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) fail("memfd_create");
  if (::ftruncate(fd, static_cast<off_t>(page_size())) != 0) {
    const int err = errno;
    ::close(fd);
    base::raise_os_error(err, "ftruncate counter");
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* p = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    base::raise_os_error(err, "mmap counter");
  }
  auto* page = static_cast<Page*>(p);
  pthread_mutexattr_t attr;
  ::pthread_mutexattr_init(&attr);
  ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  const int r = ::pthread_mutex_init(&page->mutex, &attr);
  ::pthread_mutexattr_destroy(&attr);
  if (r != 0) {
    ::munmap(p, page_size());
    ::close(fd);
    base::raise_os_error(r, "counter lock");
  }
  page->value = 0;
  page->magic = kCounterMagic;
  return SharedCounter(fd, page);
}

SharedCounter SharedCounter::adopt(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) < sizeof(Page)) {
    if (fd >= 0) ::close(fd);
    base::raise_os_error(EINVAL, "not a counter descriptor");
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  void* p = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    base::raise_os_error(err, "mmap counter");
  }
  auto* page = static_cast<Page*>(p);
  if (page->magic != kCounterMagic) {
    ::munmap(p, page_size());
    ::close(fd);
    base::raise_os_error(EINVAL, "not a counter descriptor");
  }
  return SharedCounter(fd, page);
}

SharedCounter::SharedCounter(SharedCounter&& other) noexcept
    : fd_(std::move(other.fd_)), page_(std::exchange(other.page_, nullptr)) {}

SharedCounter& SharedCounter::operator=(SharedCounter&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    page_ = std::exchange(other.page_, nullptr);
  }
  return *this;
}

SharedCounter::~SharedCounter() {
  release();
}

void SharedCounter::release() noexcept {
  if (page_ != nullptr) ::munmap(static_cast<void*>(page_), page_size());
  page_ = nullptr;
  fd_.reset();
}

void SharedCounter::add(std::int64_t n) {
  if (page_ == nullptr) return;
  PageLock lock(&page_->mutex);
  page_->value += n;
}

std::int64_t SharedCounter::get() const {
  if (page_ == nullptr) return 0;
  PageLock lock(&page_->mutex);
  return page_->value;
}

void SharedCounter::set(std::int64_t value) {
  if (page_ == nullptr) return;
  PageLock lock(&page_->mutex);
  page_->value = value;
}

// ---------------------------------------------------------------- frames

void send_frame(int fd, std::string_view payload) {
  char head[8];
  base::store_le64(head, payload.size());
  write_all(fd, head, sizeof head);
  write_all(fd, payload.data(), payload.size());
}

std::optional<std::string> receive_frame(int fd) {
  char head[8];
  if (!read_all(fd, head, sizeof head)) return std::nullopt;
  const std::uint64_t n = base::load_le64(head);
  if (n > MAX_FRAME) throw FrameError("frame too long");
  std::string payload(static_cast<std::size_t>(n), '\0');
  if (n > 0 && !read_all(fd, payload.data(), payload.size())) throw FrameError("torn frame");
  return payload;
}

// ---------------------------------------------------------------- pool

Pool::Pool(std::size_t processes, std::string_view role,
           const std::vector<std::pair<std::string, std::string>>& args,
           const std::vector<int>& inherit) {
  if (processes == 0) processes = 1;
  children_.reserve(processes);
  try {
    for (std::size_t i = 0; i < processes; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
      Fd ours(pair[0]);
      Fd theirs(pair[1]);
      std::vector<std::pair<std::string, std::string>> words;
      words.emplace_back("role", std::string(role));
      words.emplace_back(std::string(SOCKET_ARG), std::to_string(theirs.get()));
      words.insert(words.end(), args.begin(), args.end());
      std::vector<int> keep = inherit;
      keep.push_back(theirs.get());
      const pid_t pid = spawn_self(words, keep);
      theirs.reset();
      Child child;
      child.pid = pid;
      child.fd = std::move(ours);
      child.watch = PidWatch(pid);
      children_.push_back(std::move(child));
    }
  } catch (...) {
    terminate();
    throw;
  }
}

Pool::~Pool() {
  terminate();
}

std::vector<pid_t> Pool::pids() const {
  std::vector<pid_t> out;
  for (const Child& child : children_) out.push_back(child.pid);
  return out;
}

void Pool::submit(std::string task) {
  const std::size_t k = tasks_.size();
  tasks_.push_back(std::move(task));
  answers_.emplace_back();
  children_[k % children_.size()].queued.push_back(k);
}

void Pool::pump(Child& child) {
  // A child reads a whole task before it works on it; while it holds a large
  // one, nothing more is written to it, so this write never waits on a
  // child that is writing an answer.
  const auto small = [this](std::size_t k) { return tasks_[k].size() <= SMALL_TASK_BYTES; };
  while (!child.queued.empty()) {
    const std::size_t k = child.queued.front();
    if (!child.sent.empty() &&
        (child.sent.size() >= SMALL_TASKS_AHEAD || !child.small_sent || !small(k)))
      return;
    child.small_sent = child.sent.empty() ? small(k) : child.small_sent && small(k);
    child.queued.pop_front();
    child.sent.push_back(k);
    try {
      send_frame(child.fd.get(), tasks_[k]);
    } catch (const std::system_error& e) {
      // A child that ended before its task reached it is lost like one that
      // ends while working.
      if (e.code() != std::errc::broken_pipe && e.code() != std::errc::connection_reset) throw;
      ::kill(child.pid, SIGKILL);
      throw ProcessLost(reap(child));
    }
    // The task's bytes may hold cell data: they are not kept once sent.
    std::string().swap(tasks_[k]);
  }
}

int Pool::reap(Child& child) noexcept {
  if (child.pid <= 0) return 0;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  child.pid = -1;
  child.fd.reset();
  return r > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool Pool::wait_for(std::chrono::milliseconds limit) {
  for (Child& child : children_)
    if (child.pid > 0) pump(child);
  if (ready()) return true;

  std::vector<pollfd> fds;
  std::vector<Child*> who;
  for (Child& child : children_) {
    if (child.pid <= 0 || child.sent.empty()) continue;
    fds.push_back({child.fd.get(), POLLIN, 0});
    who.push_back(&child);
  }
  int r;
  do {
    r = ::poll(fds.data(), fds.size(), static_cast<int>(limit.count()));
  } while (r < 0 && errno == EINTR);
  if (r < 0) fail("poll pool");

  for (std::size_t i = 0; i < fds.size(); ++i) {
    Child& child = *who[i];
    bool has_data = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    // Liveness through the pidfd: a child that ended is lost unless its
    // answer is still waiting in the socket.
    if (!has_data && child.watch.gone()) has_data = readable_now(child.fd.get());
    if (!has_data) {
      if (child.watch.gone()) throw ProcessLost(reap(child));
      continue;
    }
    std::optional<std::string> answer = receive_frame(child.fd.get());
    if (!answer) {
      // The stream ended with a task pending: the child is gone or on its
      // way out. A signal to a process that is already ending changes
      // nothing of how it ended, and one that closed its socket alive is
      // stopped here.
      ::kill(child.pid, SIGKILL);
      throw ProcessLost(reap(child));
    }
    const std::size_t k = child.sent.front();
    child.sent.pop_front();
    answers_[k] = std::move(*answer);
    ++answered_;
    pump(child);
  }
  return ready();
}

std::vector<std::string> Pool::take() {
  std::vector<std::string> out;
  out.reserve(answers_.size());
  for (auto& answer : answers_) out.push_back(answer ? std::move(*answer) : std::string());
  answers_.clear();
  tasks_.clear();
  answered_ = 0;
  return out;
}

std::string Pool::take_answer(std::size_t k) {
  if (!answered(k)) return {};
  std::string answer = std::move(*answers_[k]);
  answers_[k] = std::string();
  return answer;
}

void Pool::join() {
  for (Child& child : children_) {
    if (child.fd) ::shutdown(child.fd.get(), SHUT_WR);
  }
  for (Child& child : children_) reap(child);
}

void Pool::terminate() noexcept {
  for (Child& child : children_)
    if (child.pid > 0) ::kill(child.pid, SIGKILL);
  for (Child& child : children_) reap(child);
}

// ---------------------------------------------------------------- child side

pid_t socket_peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  return cred.pid > 0 ? cred.pid : -1;
}

namespace {

// A child's answers, sent one at a time on a thread of their own: an answer
// bigger than the socket's buffer would otherwise hold the child until its
// parent reads it, while the next task waits. At most one answer is being
// sent while the next is made.
class AnswerSender {
 public:
  explicit AnswerSender(int fd) : fd_(fd) {}
  ~AnswerSender() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      // Left while an answer is still to go (serve is failing): its write
      // must not wait for a parent that may never read it.
      if (pending_ || sending_) ::shutdown(fd_, SHUT_WR);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;

  // Hands `answer` over once the one before it is sent; raises what sending
  // that one raised.
  void send(std::string answer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    pending_ = std::move(answer);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
  }

  // Waits until every answer handed over is sent; raises what sending one
  // raised.
  void flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (!pending_ && !sending_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void run() {
    for (;;) {
      std::string answer;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ || closing_; });
        if (!pending_) return;
        answer = std::move(*pending_);
        pending_.reset();
        sending_ = true;
      }
      try {
        send_frame(fd_, answer);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      {
        const std::lock_guard lock(mutex_);
        sending_ = false;
      }
      changed_.notify_all();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;
  bool sending_ = false;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

void serve(int fd, const std::function<std::string(std::string&)>& run) {
  AnswerSender answers(fd);
  for (;;) {
    std::optional<std::string> task = receive_frame(fd);
    if (!task) return answers.flush();
    answers.send(run(*task));
  }
}

}  // namespace morva::platform
