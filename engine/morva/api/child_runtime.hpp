// What every child process of the engine that serves it over a pipe (a worker,
// the analysis process) runs besides its work: the one pipe writer shared by
// all its threads, the cancel token that also reports its item count, the log
// forwarder that hands records to the engine's logging gate, and the memory
// guard. Stage: the child side of the background jobs.
//
// Three paths end the child at once from whatever thread they run on: a send
// that fails (exit code 1: the engine is gone), the memory guard (OOM_EXIT),
// and the parent watch (exit code 1).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "morva/api/pipe_values.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "morva/logging_setup/handlers.hpp"
#include "morva/logging_setup/logger.hpp"

namespace morva::api {

// Exit code of a child stopped by its memory guard.
inline constexpr int OOM_EXIT = 70;
// Share of the memory limit above which the guard stops the child.
inline constexpr double MEMORY_SHARE = 0.9;
inline constexpr std::chrono::milliseconds MEMORY_EVERY{1000};
// Least time between two items messages of one child.
inline constexpr double ITEMS_EVERY = 0.2;

// The memory this process uses now (its resident set), in MB of 1,048,576
// bytes; 0.0 when the system does not say.
double rss_mb();
// Whether `rss` is strictly above the guard's threshold for `limit_mb`.
bool memory_over(double rss, std::int64_t limit_mb);

// The child's pipe to the engine, shared by every thread of the child.
class ChildOut {
 public:
  explicit ChildOut(MessagePipe pipe) : pipe_(std::move(pipe)) {}
  // Sends one message whole; when it cannot be sent the process ends at once
  // with exit code 1 (no clean-up, the lock is never released).
  void send(const Value& message);
  // The same for bytes already encoded as one message.
  void send_encoded(std::string_view bytes);
  // The next message from the engine; nullopt at its end or a failed read.
  std::optional<Value> receive();
  void close();

 private:
  std::mutex lock_;
  MessagePipe pipe_;
};

// The child's cancel token: its flag is the event shared with the engine;
// each check also sends the item count, at most once per ITEMS_EVERY (the
// first check always sends).
class ChildToken final : public core::CancelToken {
 public:
  ChildToken(std::shared_ptr<core::Flag> event, ChildOut& out,
             std::function<double()> clock = nullptr);
  void check(std::int64_t items = 5000) override;

 private:
  ChildOut& out_;
  std::function<double()> clock_;
  double last_ = 0.0;
  bool sent_ = false;
};

// A log handler that sends each record that its scrubbing filter passes to
// the engine as a log message: level, logger, the message with its
// arguments filled in, and the allowed extra fields. Never an exception.
std::shared_ptr<logging_setup::Handler> forward_handler(ChildOut& out);

// Points the whole log tree of the child at the engine: the root logger at
// INFO with one forward handler, nothing else.
void forward_logs(logging_setup::LogTree& tree, ChildOut& out);

// Starts the detached thread "morva-memory": once per MEMORY_EVERY it
// measures rss_mb(), and above limit_mb × MEMORY_SHARE it sends the error
// message E_OUT_OF_MEMORY and ends the process with OOM_EXIT.
void start_memory_guard(std::int64_t limit_mb, ChildOut& out);

// The error message of a failure: ["error", {"code", "params"}].
Value error_message(const core::MorvaError& error);
Value error_message(core::ErrorCode code);

// The demangled name of an exception's type, cut to 64 characters.
std::string failure_type_name(const std::exception& error);

}  // namespace morva::api
