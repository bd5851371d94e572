// Progress and cooperative cancellation. Long work (open, inventory, the
// collect and rewrite passes, validation, commit, restore) reports progress
// through a sink and consults a CancelToken at regular points; the token never
// interrupts anything, its check() raises E_CANCELLED once its flag is set.
// Events carry phases, percentages and counts only, never values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "morva/platform/shared_flag.hpp"

namespace morva::core {

enum class Phase { OPEN, INVENTORY, DETECT, COLLECT, REWRITE, SCAN, WRITE, VALIDATE, COMMIT };

std::string_view to_string(Phase phase);
// A text that is no phase's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
Phase phase_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, Phase phase);

// How far one phase is. Nothing is checked when an event is made.
struct ProgressEvent {
  Phase phase;
  double percent = 0.0;
  std::int64_t done = 0;
  std::int64_t total = 0;

  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Receives events on the working thread; a sink that hands them to another
// thread does its own locking.
using ProgressSink = std::function<void(const ProgressEvent&)>;

// Ignores every event.
void null_sink(const ProgressEvent& event);

// A settable flag. It never clears by itself and offers no clear here: only the
// owner of a shared flag clears it, by its own means.
class Flag {
 public:
  virtual ~Flag() = default;
  virtual void set() = 0;
  virtual bool is_set() const = 0;
};

// A flag for the threads of one process: set from any thread, tested without
// a lock.
class ThreadFlag final : public Flag {
 public:
  void set() override { set_.store(true, std::memory_order_release); }
  bool is_set() const override { return set_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> set_{false};
};

// A flag shared between processes, on a memfd page (platform::SharedFlag).
// The engine makes it, hands fd() to the child it spawns, and the child adopts
// it; setting it in either process cancels tokens on it in both.
class ProcessFlag final : public Flag {
 public:
  // MorvaError(INTERNAL, reason "flag_create_failed") when the system refuses
  // the page.
  ProcessFlag();
  explicit ProcessFlag(platform::SharedFlag flag) : flag_(std::move(flag)) {}
  // Maps the flag behind an inherited descriptor (takes ownership of fd);
  // MorvaError(INTERNAL, reason "bad_flag_fd") when it is no flag.
  static std::shared_ptr<ProcessFlag> adopt(int fd);

  void set() override { flag_.set(); }
  bool is_set() const override { return flag_.is_set(); }
  // The owner's own means of clearing, between two pieces of work.
  void clear() { flag_.clear(); }
  int fd() const { return flag_.fd(); }

 private:
  platform::SharedFlag flag_;
};

// Cooperative cancellation. check() is one atomic add and one flag test: no
// allocation, no lock, no clock.
//
// Thread safety: cancel() and cancelled() from any thread; check() from the
// one working thread; items() from any thread. Specialised tokens may replace
// the flag while work runs (replace_event); every test reads it afresh.
class CancelToken {
 public:
  // With no flag, a new in-process ThreadFlag.
  explicit CancelToken(std::shared_ptr<Flag> event = nullptr);
  virtual ~CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Sets the flag; again changes nothing.
  virtual void cancel();
  bool cancelled() const { return event_.load(std::memory_order_acquire)->is_set(); }
  // Adds `items` to the running count, then raises MorvaError(E_CANCELLED)
  // without params when the flag is set. Items of the raising call count too.
  virtual void check(std::int64_t items = 5000);

  // The running count; read by other threads for progress estimates.
  std::int64_t items() const { return items_.load(std::memory_order_relaxed); }

  // Said by cancelled work once every helper process it started is gone and
  // all it has left is unwinding (deleting its temporaries, freeing memory):
  // whoever waits for the cancel may take this as the end. Before a cancel
  // it means nothing; after one, only the first call counts.
  void stopped();

 protected:
  // Called once, on the first stopped() after a cancel.
  virtual void on_stopped() {}
  // The flag in use now.
  Flag& event() const { return *event_.load(std::memory_order_acquire); }
  // Makes every later test read `event`. The replaced flags stay alive with the
  // token, so a check racing with the swap never reads a freed flag.
  void replace_event(std::shared_ptr<Flag> event);

 private:
  std::atomic<Flag*> event_;
  std::atomic<std::int64_t> items_{0};
  std::atomic<bool> stopped_{false};
  std::mutex owned_mutex_;
  std::vector<std::shared_ptr<Flag>> owned_;
};

// How often the passes over spreadsheet records and cells look at their
// cancel token: once per CHECK_EVERY records or cells (each pass says which
// it counts).
inline constexpr std::int64_t CHECK_EVERY = 5'000;

}  // namespace morva::core
