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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "morva/logging_setup/handlers.hpp"
#include "morva/logging_setup/logger.hpp"

namespace morva::api {

// The arguments of a child start: its role, its pipe end, its shared flag and
// the engine's pid (descriptor numbers and ids only, never data).
inline constexpr std::string_view ROLE_ARG = "role";
inline constexpr std::string_view SOCKET_ARG = "socket";
inline constexpr std::string_view FLAG_ARG = "flag";
inline constexpr std::string_view ENGINE_ARG = "engine";

// A key=value argument of a child start, or nullopt.
std::optional<std::string_view> child_arg(
    const std::vector<std::pair<std::string, std::string>>& args, std::string_view key);
// A descriptor or process id argument: a non-negative number, else -1.
int child_int_arg(const std::vector<std::pair<std::string, std::string>>& args,
                  std::string_view key);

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
  // What the token does when cancelled work says it has stopped.
  void when_stopped(std::function<void()> action) { when_stopped_ = std::move(action); }

 protected:
  void on_stopped() override {
    if (when_stopped_) when_stopped_();
  }

 private:
  ChildOut& out_;
  std::function<double()> clock_;
  std::function<void()> when_stopped_;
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

// What a child that serves the engine over its pipe holds for its whole life:
// the one pipe writer, the cancel flag shared with the engine, and the log
// tree whose every record goes to the engine.
struct ChildLink {
  ChildLink(MessagePipe pipe, std::shared_ptr<core::ProcessFlag> shared)
      : out(std::move(pipe)), flag(std::move(shared)) {}
  ChildOut out;
  std::shared_ptr<core::ProcessFlag> flag;
  logging_setup::LogTree logs;
};

// The start that a worker and the analysis process share: SIGPIPE ignored
// (a failed send ends the child through ChildOut instead), the engine
// watched (the child ends with exit code 1 once the engine is gone), the
// inherited pipe end and shared flag taken over, and the log tree pointed at
// the engine (forward_logs). nullptr when the arguments name no usable pipe,
// flag or engine: the caller ends with exit code 2.
std::unique_ptr<ChildLink> start_child(
    const std::vector<std::pair<std::string, std::string>>& args);

// The error message of a failure: ["error", {"code", "params"}].
Value error_message(const core::MorvaError& error);
Value error_message(core::ErrorCode code);

// The demangled name of an exception's type, cut to 64 characters.
std::string failure_type_name(const std::exception& error);

}  // namespace morva::api
