// The engine child process: started from the folder "engine" beside the
// shell's executable, announced by its one start-up line, stopped by closing
// its standard input and killed when it ignores that.
//
// Every start and every stop begins a new generation. The reader and the
// watchdog of one start act only while their generation is current, so an
// engine that is being replaced can never change its successor's status or
// send "engine-exited".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pavilune {

struct EngineInfo {
  std::uint16_t port = 0;
  std::string token{};
  bool operator==(const EngineInfo&) const = default;
};

// The engine's port and token from its start-up line (Unicode white space
// around the line allowed), or nothing when the line is not exactly one JSON
// object with one integer "port" in 1..65535 and one non-empty string "token".
std::optional<EngineInfo> parse_startup_line(std::string_view line);

// {"port":...,"token":...} with "port" first.
std::string engine_info_json(const EngineInfo& info);

// The engine program beside the running executable:
// <folder of /proc/self/exe>/engine/morva-engine; empty when that folder
// cannot be known.
std::filesystem::path default_engine_program();

enum class EngineStatus { stopped, starting, ready, failed };

struct SidecarOptions {
  // Absolute path of the engine program; empty means "cannot be started".
  std::filesystem::path program{};
  // The pid passed as --parent-pid.
  pid_t parent_pid = 0;
  // How long a start may stay silent before it counts as failed.
  std::chrono::milliseconds start_timeout{10000};
  // How long a stopped engine gets to end after its input closed.
  std::chrono::milliseconds stop_grace{2000};
  // Called, from a reader thread, when the current engine's output ended.
  std::function<void()> on_exited{};
};

class Sidecar {
 public:
  explicit Sidecar(SidecarOptions options);
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // Stops any current engine, then starts a new one. The outcome shows in
  // status(): starting, or failed when the process could not be created.
  void start();
  // Stops the current engine, if any: closes its input, waits up to the
  // grace, then kills it. No "engine-exited" follows.
  void stop();

  EngineStatus status() const;
  // The port and token while ready; otherwise the status's error string
  // ("starting", "failed", "stopped").
  std::variant<EngineInfo, std::string> info() const;

  // For tests: the current child's pid (0 without one), a wait until the
  // status satisfies `pred` (false on timeout), and a wait until every
  // reader, watchdog and retiring thread has finished.
  pid_t child_pid() const;
  bool wait_status(const std::function<bool(EngineStatus)>& pred,
                   std::chrono::milliseconds timeout) const;
  bool wait_idle(std::chrono::milliseconds timeout) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace pavilune
