// A pool of worker processes for one big piece of work: children started
// fresh from this executable (spawn_self with the child marker), each joined
// to the parent by one inherited socketpair end (never a named endpoint), a
// signed 64-bit progress counter shared on a memfd page, tasks answered in
// submission order. This layer moves bytes only: what a task or an answer
// means, and how a failure inside a task is told, is the caller's.
//
// Nothing of a task travels on a command line or in the environment
// (/proc/<pid>/cmdline is readable by other users): a child gets its role and
// descriptor numbers as arguments, everything else through its socket.
//
// Frames on a socket: an 8-byte little-endian length, then that many bytes,
// at most MAX_FRAME. A child answers each task with one frame, in order.
//
// Thread safety: a Pool belongs to one thread. A SharedCounter may be used from
// any thread of any process that maps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/platform/fd.hpp"
#include "morva/platform/process.hpp"

namespace morva::platform {

// The largest frame either side accepts: a longer length is a broken peer.
inline constexpr std::uint64_t MAX_FRAME = std::uint64_t{1} << 32;

// The logical processors this process may run on (its affinity set, not every
// processor of the host); 1 when the system reports none.
std::size_t processor_count();

// A signed 64-bit integer with its own lock, on one page of a memfd that the
// parent makes and its children map. The lock is a robust process-shared
// mutex: a child killed while holding it leaves it usable.
class SharedCounter {
 public:
  // A new counter holding 0. Throws std::system_error.
  static SharedCounter create();
  // Maps the counter behind an inherited descriptor; takes ownership of `fd`.
  // Throws std::system_error when it is no counter page.
  static SharedCounter adopt(int fd);

  SharedCounter(SharedCounter&& other) noexcept;
  SharedCounter& operator=(SharedCounter&& other) noexcept;
  SharedCounter(const SharedCounter&) = delete;
  SharedCounter& operator=(const SharedCounter&) = delete;
  ~SharedCounter();

  void add(std::int64_t n);
  std::int64_t get() const;
  void set(std::int64_t value);
  // The memfd, close-on-exec; hand it to children through spawn_self.
  int fd() const noexcept { return fd_.get(); }

 private:
  struct Page;
  SharedCounter(int fd, Page* page) : fd_(fd), page_(page) {}
  void release() noexcept;

  Fd fd_;
  Page* page_ = nullptr;
};

// A child that ended without answering a task it held.
class ProcessLost : public std::runtime_error {
 public:
  // `signal`: the signal that ended it, 0 when it exited.
  explicit ProcessLost(int signal)
      : std::runtime_error("pool process ended without an answer"), signal_(signal) {}
  int signal() const { return signal_; }

 private:
  int signal_;
};

// A peer that broke the framing (a length beyond MAX_FRAME, a torn frame).
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes one frame to a socket (no SIGPIPE); throws std::system_error.
void send_frame(int fd, std::string_view payload);
// Reads one frame; nullopt at a clean end of the stream before a frame.
// Throws FrameError for a torn or oversized frame, std::system_error else.
std::optional<std::string> receive_frame(int fd);

// A task of at most this many bytes is small: a child holds up to
// SMALL_TASKS_AHEAD of them at once, so that it goes on to its next task
// without waiting for its parent to send it. Small tasks fit in the
// socket's buffer together, so sending one never waits on a child that is
// writing an answer; a larger task goes to an idle child only.
inline constexpr std::size_t SMALL_TASK_BYTES = 4096;
inline constexpr std::size_t SMALL_TASKS_AHEAD = 4;

// The argument naming a child's socket descriptor.
inline constexpr std::string_view SOCKET_ARG = "socket";

class Pool {
 public:
  // Starts `processes` (at least 1) children as
  //   <exe> --multiprocessing-fork role=<role> socket=<fd> <args...>
  // keeping `inherit` (and their socket) open at the same numbers. `args`
  // must hold descriptor numbers only. Throws std::system_error; children
  // already started are killed then.
  Pool(std::size_t processes, std::string_view role,
       const std::vector<std::pair<std::string, std::string>>& args,
       const std::vector<int>& inherit = {});
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Terminates whatever still runs.
  ~Pool();

  std::size_t size() const { return children_.size(); }
  // The children's process ids, in start order (-1 once reaped).
  std::vector<pid_t> pids() const;

  // Queues a task; task k goes to child k mod size(), which runs its tasks
  // one after the other. Never blocks on a busy child.
  void submit(std::string task);
  // True once every submitted task has its answer.
  bool ready() const { return answered_ == answers_.size(); }
  // Waits at most `limit` for answers and hands out queued tasks. Throws
  // ProcessLost when a child holding a task ended, FrameError for a broken
  // frame, std::system_error for a failing socket.
  bool wait_for(std::chrono::milliseconds limit);
  // The answers in submission order; only when ready(). Clears them.
  std::vector<std::string> take();
  // Whether task k has its answer.
  bool answered(std::size_t k) const { return k < answers_.size() && answers_[k].has_value(); }
  // Task k's answer, taken out of the pool (empty before answered(k), and
  // once taken): each answer is taken once, by this or by take().
  std::string take_answer(std::size_t k);

  // Closes the sockets (an idle child ends on the end of its stream) and
  // reaps every child.
  void join();
  // Kills every child (SIGKILL) and reaps it.
  void terminate() noexcept;

 private:
  struct Child {
    pid_t pid = -1;
    Fd fd;
    PidWatch watch{-1};
    std::deque<std::size_t> queued;  // task numbers not yet sent
    std::deque<std::size_t> sent;    // sent, answer pending
    bool small_sent = false;         // whether every task in `sent` is small
    bool busy() const { return !sent.empty() || !queued.empty(); }
  };
  void pump(Child& child);
  int reap(Child& child) noexcept;

  std::vector<Child> children_;
  std::vector<std::string> tasks_;
  std::vector<std::optional<std::string>> answers_;
  std::size_t answered_ = 0;
};

// The process that made the socket pair behind `fd` (its peer's credentials),
// or -1. A child learns its pool's maker here rather than from getppid(): the
// maker may be gone (and the child re-parented) before the child runs at all.
pid_t socket_peer_pid(int fd);

// The child side: reads tasks from `fd` until the parent closes it, answering
// each with `run(task)` in order. Returns at the end of the stream; throws
// what the socket throws (the caller exits then).
void serve(int fd, const std::function<std::string(std::string&)>& run);

}  // namespace morva::platform
