// The analysis process "morva-analysis": one long-lived child of the engine
// that answers the check before export, the inspector's samples and the
// linked-files check from its own open copy of each file, so that these
// whole-file reads never take the processor from the grid. Stage: the
// background jobs.
//
// One request at a time. A newer request of the same op for the same file
// (any newer "cross") stops the one under way, which then fails with
// E_CANCELLED at its next cancel check; other requests wait their turn. A
// process that ends during a request gives E_OUT_OF_MEMORY for exit code 70,
// else E_INTERNAL, and the next request starts a new one.
//
// What the process does for each op is its server's (AnalysisServer): the
// engine's holds the spreadsheet copies; a test program may bring its own.
//
// Thread safety: call/forget from any thread; start/stop from the start-up
// and shutdown. stop() takes no lock and never waits for a request.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/api/jobs/worker.hpp"
#include "morva/api/routes/export_check.hpp"
#include "morva/core/progress.hpp"
#include "morva/logging_setup/logger.hpp"

namespace morva::api {

inline constexpr std::string_view ANALYSIS_ROLE = "morva-analysis";

// One request as the process receives it.
struct AnalysisRequest {
  std::string op;
  std::string key;
  std::string path;
  Value password;  // a text, or null
  std::string folder;
  Value args;  // a list
};

// The process side's work: one request at a time, on one thread.
class AnalysisServer {
 public:
  virtual ~AnalysisServer() = default;
  // The answer to "check", "samples", "cross" (or any op it knows); another
  // op is MorvaError(INTERNAL, "no_job"). `token` runs over the flag the
  // engine sets to stop the request.
  virtual Value serve(const AnalysisRequest& request, core::CancelToken& token) = 0;
  // Drops the copy of `key`, if there is one.
  virtual void close(const std::string& key) = 0;
  // Drops every copy (the end of the process).
  virtual void close_all() = 0;
};
using AnalysisServerFactory =
    std::function<std::unique_ptr<AnalysisServer>(logging_setup::LogTree& logs)>;

// The engine's handle on the process.
class Analyst {
 public:
  explicit Analyst(logging_setup::LogTree* logs = nullptr);
  Analyst(const Analyst&) = delete;
  Analyst& operator=(const Analyst&) = delete;
  // Stops the process and waits for a request under way to leave.
  ~Analyst();

  // Turns the handle on; the first request starts the process.
  void start(std::int64_t limit_mb);
  bool enabled() const { return enabled_.load(); }

  // One request; its answer, or its MorvaError. A handle that is off (or was
  // stopped while the request waited) is MorvaError(INTERNAL, "analysis_off").
  Value call(const std::string& op, const std::string& key, const std::string& path,
             const Value& password, const std::string& folder, const Value& args);
  // Drops the process's copy of a file that the engine closed: stops a check
  // or samples of it under way; never waits for a running "cross" (the copy
  // is dropped before the next request instead).
  void forget(const std::string& key);
  // Off for good; kills the process at once, even under a request (which
  // then fails with E_INTERNAL), and reaps it when no request is under way.
  void stop();

  // The live process's pid, if one runs (for the engine's own checks).
  std::optional<pid_t> pid() const;

 private:
  void stop_running(const std::string& op, const std::string& key);
  void ensure();
  void reset();
  // Whether the process still runs; reaps and forgets an ended one.
  bool alive();
  void forget_pid();
  Value ask(const Value& message);
  void flush_closes_locked();
  void flush_closes();

  logging_setup::LogTree* logs_;
  std::atomic<bool> enabled_{false};
  std::int64_t limit_mb_ = 2048;
  std::mutex lock_;           // one request at a time; the pipe's one user
  mutable std::mutex state_;  // running_, closes_, live_pid_ (cleared before any reap)
  std::optional<WorkerHandle> process_;
  std::shared_ptr<core::ProcessFlag> flag_;  // under state_ for stop_running
  std::optional<std::pair<std::string, std::string>> running_;
  std::set<std::string> closes_;
  std::atomic<pid_t> live_pid_{-1};
};

// The analysis process's whole life: watch the engine, forward logs, start
// the memory guard, serve requests until the engine closes the pipe, then
// close every copy. Returns the exit code.
int analyst_main(const std::vector<std::pair<std::string, std::string>>& args,
                 const AnalysisServerFactory& make_server);

// The engine's own server. It keeps one open copy of each file by key (the
// file id), opened at the first request that names the key, with its column
// index on, and beside it the check's cache; a later request for the key uses
// that copy whatever path or password it carries, until "close". Ops:
//   "check"   args [columns, ranges, numeric]: check_open_file's answer;
//   "samples" args [columns, ranges, secret]: samples_of's answer;
//   "cross"   args [members], each [fid, path, password, folder, columns,
//             ranges]: the linked-files comparison, {"files": ...};
//   any other op opens (or finds) the key's copy, then is no job.
// A copy carries the request's token only while the request runs.
std::unique_ptr<AnalysisServer> standard_analysis_server(logging_setup::LogTree& logs);

// The args of a "check" request: the plan's columns and ranges and the
// numeric columns as a list of [sheet id, column] pairs.
Value check_request_args(const Value& columns, const Value& ranges, const NumericColumns& numeric);
// The args of a "samples" request: the plan and the session secret as a byte
// string.
Value samples_request_args(const Value& columns, const Value& ranges,
                           std::span<const std::uint8_t> secret);
// One member of a "cross" request.
Value cross_request_member(const std::string& fid, const std::string& path, const Value& password,
                           const std::string& folder, const Value& columns, const Value& ranges);

}  // namespace morva::api
