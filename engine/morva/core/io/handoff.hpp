// The bounded hand-off between a helper thread that produces items and the
// one owner that takes them, in order, as the read-ahead helpers use it.
//
// The helper puts items, then ends or fails once; at most `depth` items wait,
// so the helper waits when the owner lags (memory stays bounded). The owner
// takes them in order: after the end it gets nullopt, a failure is rethrown
// once (type, code and message unchanged) and nullopt follows. stop() wakes a
// helper blocked on a full queue; from then on what it puts is dropped.
// Every item dropped, at a put after stop() or still queued at stop(), goes
// to `drop` first, so that bytes of a document are wiped before they go.
//
// Thread safety: put/end/fail from the helper, take from the owner, stop
// from the owner; the helper must be joined by its owner after stop().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace morva::core::io {

template <typename T>
class Handoff {
 public:
  explicit Handoff(std::size_t depth, std::function<void(T&)> drop = {})
      : depth_(depth), drop_(std::move(drop)) {}
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // False when the owner has stopped: the item was dropped.
  bool put(T item) { return push(std::move(item)); }
  void end() { push(End{}); }
  void fail(std::exception_ptr error) { push(std::move(error)); }

  // Whether the owner has stopped; a helper checks it between items.
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // The next item; nullopt after the end, after a failure was raised, or
  // after stop().
  std::optional<T> take() {
    Item item;
    {
      std::unique_lock lock(mutex_);
      if (done_) return std::nullopt;
      changed_.wait(lock, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      if (!std::holds_alternative<T>(item)) done_ = true;
    }
    if (auto* error = std::get_if<std::exception_ptr>(&item)) std::rethrow_exception(*error);
    if (auto* value = std::get_if<T>(&item)) return std::move(*value);
    return std::nullopt;
  }

  // Wakes the helper and drops what waits; take() gives nullopt from now on.
  void stop() noexcept {
    std::lock_guard lock(mutex_);
    stop_ = true;
    done_ = true;
    for (Item& item : queue_) {
      if (auto* value = std::get_if<T>(&item); value && drop_) drop_(*value);
    }
    queue_.clear();
    changed_.notify_all();
  }

 private:
  struct End {};
  using Item = std::variant<T, std::exception_ptr, End>;

  bool push(Item item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || queue_.size() < depth_; });
    if (stop_) {
      if (auto* value = std::get_if<T>(&item); value && drop_) drop_(*value);
      return false;
    }
    queue_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  std::size_t depth_;
  std::function<void(T&)> drop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool stop_ = false;
  bool done_ = false;  // the owner took the end or a failure, or stopped
};

}  // namespace morva::core::io
