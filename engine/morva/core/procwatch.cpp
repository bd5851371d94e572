#include "morva/core/procwatch.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "morva/platform/process.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core {
namespace {

// Linux thread names hold 15 characters; this is the prefix of the watcher's
// full name "morva-exit-with-parent".
constexpr const char* kThreadName = "morva-exit-with";

bool watch_says_gone(const platform::PidWatch& watch, bool direct) {
  if (direct && platform::parent_pid() != watch.pid()) return true;
  return watch.gone();
}

}  // namespace

bool alive(pid_t pid, bool direct) {
  if (pid <= 0) return false;
  if (direct && platform::parent_pid() != pid) return false;
  return platform::process_running(pid);
}

void exit_with(pid_t pid, double every) {
  const bool direct = pid > 0 && platform::parent_pid() == pid;
  if (!(every >= 0.0) || !std::isfinite(every)) every = EVERY;
  const auto period =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(every));
  platform::PidWatch watch(pid);

  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  std::thread([&m, &cv, &started, watch = std::move(watch), direct, period]() {
    platform::name_this_thread(kThreadName);
    {
      // Notified under the lock: the caller cannot return (and free m and cv)
      // before this block ends.
      std::lock_guard lock(m);
      started = true;
      cv.notify_one();
    }
    // From here on the caller's locals are gone; only our own captures remain.
    for (;;) {
      if (watch_says_gone(watch, direct)) ::_exit(1);
      std::this_thread::sleep_for(period);
    }
  }).detach();
  std::unique_lock lock(m);
  cv.wait(lock, [&started] { return started; });
}

}  // namespace morva::core
