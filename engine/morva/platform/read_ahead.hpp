// A sequence read on a thread of its own, a few batches ahead of its
// consumer: while the consumer works on one item, the source makes the next
// ones. For a source whose every item costs work of its own (a sheet's cells
// read, sampled and converted) and a consumer that does as much with each.
//
// The source runs on the reading thread alone, from its first item to its
// close, so it needs no care beyond the one a Pull already asks for: it must
// not share unguarded state with what the consumer does meanwhile. Items
// arrive in the source's order. An exception the source raises reaches the
// consumer at the item where it was raised, after the items before it. The
// consumer closing the sequence early (or dropping it) stops the reading
// thread once its item in progress is made, and waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/platform/threads.hpp"

namespace morva::platform {

namespace read_ahead_detail {

template <typename T>
class Reader {
 public:
  Reader(base::Pull<T> source, std::size_t batch, std::size_t batches)
      : source_(std::move(source)), batch_(batch), batches_(batches) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { stop(); }

  void start() {
    thread_ = std::thread([this] { read(); });
  }
  // The source, when no thread could be started to read it.
  base::Pull<T> unread() { return std::move(source_); }

  std::optional<T> next() {
    if (at_ == taken_.size()) {
      taken_.clear();
      at_ = 0;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
      if (ready_.empty()) {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return std::nullopt;
      }
      taken_ = std::move(ready_.front());
      ready_.pop_front();
      // A reader kept waiting for room is woken once half the batches are
      // taken, not at each one: a consumer slower than its source would
      // otherwise pay a wake-up for every batch.
      if (ready_.size() <= batches_ / 2) changed_.notify_all();
    }
    return std::move(taken_[at_++]);
  }

  void stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void read() {
    name_this_thread("morva-ahead");
    std::vector<T> batch;
    try {
      for (bool more = true; more;) {
        batch.reserve(batch_);
        while (batch.size() < batch_) {
          std::optional<T> item = source_.next();
          if (!item) {
            more = false;
            break;
          }
          batch.push_back(std::move(*item));
        }
        if (!hand_over(batch)) break;
      }
      // Closed here, on the thread that read it.
      source_.close();
    } catch (...) {
      // The items made before the failure come first.
      hand_over(batch);
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // Queues `batch` (left empty) once there is room; false once the consumer
  // has stopped.
  bool hand_over(std::vector<T>& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < batches_ || stopping_; });
    if (stopping_) return false;
    if (!batch.empty()) ready_.push_back(std::exchange(batch, {}));
    changed_.notify_all();
    return true;
  }

  base::Pull<T> source_;
  const std::size_t batch_;
  const std::size_t batches_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<T>> ready_;
  bool ended_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  // The consumer's own: the batch it is taking items from.
  std::vector<T> taken_;
  std::size_t at_ = 0;
};

}  // namespace read_ahead_detail

// `source` read ahead of its consumer, in batches of `batch` items, at most
// `batches` of them waiting. When no thread can be had, `source` itself.
template <typename T>
base::Pull<T> read_ahead(base::Pull<T> source, std::size_t batch = 256, std::size_t batches = 8) {
  auto reader = std::make_shared<read_ahead_detail::Reader<T>>(std::move(source), batch, batches);
  try {
    reader->start();
  } catch (const std::system_error&) {
    return reader->unread();
  }
  return base::Pull<T>([reader] { return reader->next(); }, [reader] { reader->stop(); });
}

}  // namespace morva::platform
