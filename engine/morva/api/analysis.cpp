/*
 * Runs analysis requests in a child process and brings the answers back through a message pipe. On
 * the engine's side Analyst launches the child when a call needs one, holds lock_ for the whole of
 * a request and reads messages until a reply comes; analyst_main is the child's loop, which checks
 * each message and hands it to an AnalysisServer. A second mutex, state_, is held just briefly and
 * covers the cancel flag, the running request and the queued closes, so another thread can cancel
 * a request without waiting for it. start() must come before call(), and a child that ended is
 * replaced by a later call.
 */
#include "morva/api/analysis.hpp"

#include <signal.h>
#include <unistd.h>

#include <new>

#include "morva/api/child_runtime.hpp"
#include "morva/api/job_reasons.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/procwatch.hpp"
#include "morva/platform/process.hpp"

namespace morva::api {
namespace {

using core::ErrorCode;
using core::MorvaError;

// While a reply is awaited, each 250 ms of silence leads to a check that the child still runs.
constexpr int REPLY_WAIT_MS = 250;
constexpr double END_WAIT = 2.0;
constexpr double KILL_WAIT = 5.0;

// Turns the payload of an error reply back into an exception by letting outcome_or_raise throw it.
// A payload that is no object is read as an empty one, and INTERNAL stands in if nothing is
// thrown.
MorvaError error_from(const Value& data) {
  Outcome outcome{nullptr, data.is_object() ? data : Value::object()};
  try {
    outcome_or_raise(outcome);
  } catch (const MorvaError& e) {
    return e;
  }
  return MorvaError(ErrorCode::INTERNAL);
}

Value request_message(const std::string& op, const std::string& key, const std::string& path,
                      const Value& password, const std::string& folder, const Value& args) {
  return Value::array({op, key, path, password, folder, args});
}

// Holds no state, so both closes have nothing to do, and any request to serve is refused with
// NO_JOB.
class StandardServer final : public AnalysisServer {
 public:
  Value serve(const AnalysisRequest&, core::CancelToken&) override {
    core::raise_error(ErrorCode::INTERNAL, reasons::NO_JOB);
  }
  void close(const std::string&) override {}
  void close_all() override {}
};

}  // namespace

std::unique_ptr<AnalysisServer> standard_analysis_server(logging_setup::LogTree&) {
  return std::make_unique<StandardServer>();
}

Analyst::Analyst(logging_setup::LogTree* logs) : logs_(logs) {}

// stop() comes before the lock: killing the child makes a request under way fail and release
// lock_, which would otherwise be held until its reply.
Analyst::~Analyst() {
  stop();
  std::lock_guard guard(lock_);
  reset();
}

void Analyst::start(std::int64_t limit_mb) {
  limit_mb_ = limit_mb;
  enabled_.store(true);
}

std::optional<pid_t> Analyst::pid() const {
  const pid_t pid = live_pid_.load();
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Takes state_ and not lock_, which the request to be cancelled is holding. Both op and key must
// match, so a request for another file runs on.
void Analyst::stop_running(const std::string& op, const std::string& key) {
  std::lock_guard guard(state_);
  if (running_ && running_->first == op && running_->second == key && flag_) flag_->set();
}

// Needs lock_ held. A child that has ended is cleaned up by reset() before its replacement starts,
// and the new flag is set under state_ because stop_running() reads it from other threads.
void Analyst::ensure() {
  if (process_ && process_->process.running()) return;
  reset();
  WorkerHandle handle = launch_child(ANALYSIS_ROLE);
  // The limit travels as the first request would: through the pipe.
  handle.conn.send(Value::array({limit_mb_}));
  {
    std::lock_guard guard(state_);
    flag_ = handle.flag;
  }
  live_pid_.store(handle.process.pid());
  process_ = std::move(handle);
}

// Closing the pipe is the polite request to end: the child's receive() then yields nothing and its
// loop stops. It gets two seconds before the kill, then up to five more to be reaped.
void Analyst::reset() {
  if (!process_) return;
  process_->conn.close();
  if (!process_->process.wait(END_WAIT)) {
    process_->process.kill();
    process_->process.wait(KILL_WAIT);
  }
  live_pid_.store(-1);
  {
    std::lock_guard guard(state_);
    flag_.reset();
  }
  process_.reset();
}

// Needs lock_ held and a launched process. Log records may come before the reply and are passed on
// to the engine's log, and messages of unknown kind are skipped. An error reply is thrown with the
// child left running, while a broken pipe or a bad message leads to the code below the loop, which
// discards the child.
Value Analyst::ask(const Value& message) {
  std::optional<logging_setup::Logger> log;
  if (logs_ != nullptr) log = logs_->logger("morva.api.analysis");
  try {
    process_->conn.send(message);
    for (;;) {
      if (process_->conn.poll(REPLY_WAIT_MS)) {
        std::optional<Value> reply = process_->conn.receive();
        if (!reply) break;
        const Value& m = *reply;
        const std::string kind = !m.empty() && m[0].is_string() ? m[0].get<std::string>() : "";
        if (kind == "log" && logs_ != nullptr && m.size() >= 5 && m[1].is_number_integer() &&
            m[2].is_string() && m[3].is_string() && m[4].is_object()) {
          logging_setup::Record record;
          record.level = m[1].get<int>();
          record.message = m[3].get<std::string>();
          for (const auto& [name, value] : m[4].items())
            record.extra.emplace_back(name, nlohmann::json::parse(value.dump()));
          logs_->logger(m[2].get<std::string>()).log_record(std::move(record));
        } else if (kind == "ok" && m.size() >= 2) {
          return m[1];
        } else if (kind == "error" && m.size() >= 2) {
          throw error_from(m[1]);
        }
      } else if (!process_->process.running()) {
        break;
      }
    }
  } catch (const std::system_error&) {
    // The pipe failed: as the process's end.
  } catch (const MorvaError& e) {
    if (!(e.code() == ErrorCode::INTERNAL && e.param("reason") != nullptr &&
          *e.param("reason") == core::ParamValue(reasons::BAD_MESSAGE)))
      throw;
  }
  // Only 70 is the guard's: a kill by signal here is no memory verdict.
  // The end of the pipe comes a moment before the process's own end: give it
  // the same time reset() gives, so that its exit code is known.
  process_->conn.close();
  // If the child has not ended in time, there is no code: the log shows 0 and the caller gets
  // INTERNAL.
  const std::optional<int> code =
      process_->process.wait(END_WAIT) ? process_->process.exit_code() : std::nullopt;
  reset();
  if (log) log->error("analysis process ended", logging_setup::Extra{.count = code.value_or(0)});
  throw MorvaError(code == OOM_EXIT ? ErrorCode::OUT_OF_MEMORY : ErrorCode::INTERNAL);
}

// Needs lock_ held. The keys are swapped out under state_ first, so forget() can queue more while
// the closes wait for their replies.
void Analyst::flush_closes_locked() {
  std::set<std::string> keys;
  {
    std::lock_guard guard(state_);
    keys.swap(closes_);
  }
  if (!process_ || !process_->process.running()) return;  // a new process holds no copy
  for (const auto& key : keys) {
    try {
      ask(request_message("close", key, "", nullptr, "", Value::array()));
    } catch (const MorvaError&) {
    }
    if (!process_) return;
  }
}

// Loops because new keys may be queued during a flush; it ends when none are left or another
// thread holds lock_.
void Analyst::flush_closes() {
  for (;;) {
    {
      std::lock_guard guard(state_);
      if (closes_.empty()) return;
    }
    // A request under way flushes them itself once it ends.
    std::unique_lock request(lock_, std::try_to_lock);
    if (!request.owns_lock()) return;
    flush_closes_locked();
  }
}

Value Analyst::call(const std::string& op, const std::string& key, const std::string& path,
                    const Value& password, const std::string& folder, const Value& args) {
  // Done before waiting for lock_, so a repeat of the same op and key cuts the older request short
  // instead of queuing behind its full run.
  stop_running(op, key);
  Value answer;
  {
    std::lock_guard request(lock_);
    // Checked under the lock: a request that waited while the engine shut
    // down must not start a new process.
    if (!enabled_.load()) core::raise_error(ErrorCode::INTERNAL, reasons::ANALYSIS_OFF);
    flush_closes_locked();
    ensure();
    // Cleared before running_ is set: a cancel meant for the previous request is dropped, and one
    // that arrives once this request is announced is kept.
    flag_->clear();
    {
      std::lock_guard guard(state_);
      running_ = std::make_pair(op, key);
    }
    // A destructor does this so that running_ is emptied when ask() throws as well.
    struct Done {
      Analyst& a;
      ~Done() {
        std::lock_guard guard(a.state_);
        a.running_.reset();
      }
    } done{*this};
    answer = ask(request_message(op, key, path, password, folder, args));
  }
  // Outside the block, since flush_closes() tries to take lock_ itself.
  flush_closes();
  return answer;
}

void Analyst::forget(const std::string& key) {
  if (!enabled_.load()) return;
  stop_running("check", key);
  stop_running("samples", key);
  {
    std::lock_guard guard(state_);
    closes_.insert(key);
  }
  flush_closes();
}

// enabled_ goes false before the kill, so a call waiting for lock_ finds it off and raises instead
// of launching another child.
void Analyst::stop() {
  enabled_.store(false);
  const pid_t pid = live_pid_.load();
  // No lock: a request under way sees the end of its pipe and fails.
  if (pid > 0) ::kill(pid, SIGKILL);
}

// Returns 2 when the arguments or the flag cannot be used, and 0 when the pipe ends or the first
// message is not a single integer.
int analyst_main(const std::vector<std::pair<std::string, std::string>>& args,
                 const AnalysisServerFactory& make_server) {
  platform::ignore_sigpipe();
  const int socket = child_int_arg(args, SOCKET_ARG);
  const int flag_fd = child_int_arg(args, FLAG_ARG);
  const int engine = child_int_arg(args, ENGINE_ARG);
  if (socket < 0 || flag_fd < 0 || engine <= 0) return 2;
  core::exit_with(static_cast<pid_t>(engine));
  ChildOut out{MessagePipe(socket)};
  std::shared_ptr<core::ProcessFlag> flag;
  try {
    flag = core::ProcessFlag::adopt(flag_fd);
  } catch (const MorvaError&) {
    return 2;
  }
  logging_setup::LogTree logs;
  forward_logs(logs, out);
  auto log = logs.logger("morva.api.analysis");
  // The first message is the memory limit.
  const std::optional<Value> limit = out.receive();
  if (!limit || limit->size() != 1 || !(*limit)[0].is_number_integer()) return 0;
  // Started before the server is made, so memory used in building it is under the limit too.
  start_memory_guard((*limit)[0].get<std::int64_t>(), out);
  std::unique_ptr<AnalysisServer> server = make_server(logs);
  core::CancelToken token(flag);
  for (;;) {
    std::optional<Value> message = out.receive();
    if (!message) break;
    const Value& m = *message;
    try {
      // Six fields are required, and just the password may be null. A malformed message is
      // answered with an error, and the loop goes on.
      if (m.size() != 6 || !m[0].is_string() || !m[1].is_string() || !m[2].is_string() ||
          !(m[3].is_string() || m[3].is_null()) || !m[4].is_string() || !m[5].is_array())
        core::raise_error(ErrorCode::INTERNAL, reasons::BAD_MESSAGE);
      AnalysisRequest request{m[0].get<std::string>(), m[1].get<std::string>(),
                              m[2].get<std::string>(), m[3],
                              m[4].get<std::string>(), m[5]};
      if (request.op == "close") {
        server->close(request.key);
        out.send(Value::array({"ok", nullptr}));
        continue;
      }
      Value answer = server->serve(request, token);
      out.send(Value::array({"ok", std::move(answer)}));
    } catch (const MorvaError& e) {
      out.send(error_message(e));
    } catch (const std::bad_alloc&) {
      out.send(error_message(ErrorCode::OUT_OF_MEMORY));
    } catch (const std::exception& e) {
      // Logs the type of the exception and not its text.
      log.error("analysis failed", logging_setup::Extra{.error_code = failure_type_name(e)});
      out.send(error_message(ErrorCode::INTERNAL));
    }
  }
  server->close_all();
  return 0;
}

}  // namespace morva::api
