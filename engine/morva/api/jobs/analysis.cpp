#include "morva/api/jobs/analysis.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <new>
#include <system_error>

#include "morva/api/job_reasons.hpp"
#include "morva/api/jobs/child_runtime.hpp"
#include "morva/api/jobs/cross_job.hpp"
#include "morva/api/jobs/job_files.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/procwatch.hpp"
#include "morva/jobs/pipeline/cross.hpp"
#include "morva/platform/process.hpp"

namespace morva::api {
namespace {

namespace sheets = core::formats::sheets;
using core::ErrorCode;
using core::MorvaError;

constexpr int REPLY_WAIT_MS = 250;
constexpr double END_WAIT = 2.0;
constexpr double KILL_WAIT = 5.0;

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

// A copy of one file and what its checks keep beside it.
struct Copy {
  std::unique_ptr<core::formats::OpenFile> file;
  CheckCache cache;
};

void close_copy(Copy& copy) {
  copy.file->cancel = nullptr;
  try {
    copy.file->close();
  } catch (...) {
    // Closing only releases memory: nothing to tell anyone.
  }
  copy.cache = CheckCache{};
}

[[noreturn]] void bad_args() {
  core::raise_error(ErrorCode::INTERNAL, reasons::BAD_JOB_ARGS);
}

const Value& arg(const Value& args, std::size_t i) {
  if (!args.is_array() || args.size() <= i) bad_args();
  return args[i];
}

NumericColumns numeric_from(const Value& value) {
  if (!value.is_array()) bad_args();
  NumericColumns numeric;
  for (const Value& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !pair[1].is_number_integer())
      bad_args();
    numeric.emplace(pair[0].get<std::string>(), pair[1].get<std::int64_t>());
  }
  return numeric;
}

class StandardServer final : public AnalysisServer {
 public:
  StandardServer() = default;
  StandardServer(const StandardServer&) = delete;
  StandardServer& operator=(const StandardServer&) = delete;
  ~StandardServer() override { close_all(); }

  Value serve(const AnalysisRequest& request, core::CancelToken& token) override {
    // The copies this request hands its token; none keeps it after.
    std::vector<core::formats::OpenFile*> busy;
    struct Release {
      std::vector<core::formats::OpenFile*>& files;
      ~Release() {
        for (auto* f : files) f->cancel = nullptr;
      }
    } release{busy};
    auto take = [&](const std::string& key, const std::string& path, const Value& password,
                    const std::string& folder) -> Copy& {
      Copy& copy = copy_of(key, path, password, folder);
      copy.file->cancel = &token;
      busy.push_back(copy.file.get());
      return copy;
    };

    if (request.op == "cross") {
      std::vector<core::pipeline::CrossMember> parts;
      for (const Value& m : arg(request.args, 0)) {
        if (!m.is_array() || m.size() != 6 || !m[0].is_string() || !m[1].is_string() ||
            !m[3].is_string())
          bad_args();
        Copy& copy =
            take(m[0].get<std::string>(), m[1].get<std::string>(), m[2], m[3].get<std::string>());
        parts.push_back(core::pipeline::CrossMember{
            copy.file.get(), cross_targets(sheets::as_sheets(*copy.file), m[4], m[5])});
      }
      return cross_answer(core::pipeline::cross_file_values(sheets_adapter(), parts, &token));
    }
    Copy& copy = take(request.key, request.path, request.password, request.folder);
    sheets::SheetsFile& sf = sheets::as_sheets(*copy.file);
    const Value& args = request.args;
    if (request.op == "check") {
      return check_open_file(sf, arg(args, 0), arg(args, 1), numeric_from(arg(args, 2)),
                             copy.cache);
    }
    if (request.op == "samples") {
      const Value& secret = arg(args, 2);
      if (!secret.is_binary()) bad_args();
      std::vector<std::uint8_t> bytes(secret.get_binary().begin(), secret.get_binary().end());
      const base::ScopedCleanse wipe(bytes);
      return samples_of(sf, arg(args, 0), arg(args, 1), bytes);
    }
    core::raise_error(ErrorCode::INTERNAL, reasons::NO_JOB);
  }

  void close(const std::string& key) override {
    const auto it = opened_.find(key);
    if (it == opened_.end()) return;
    close_copy(it->second);
    opened_.erase(it);
  }

  void close_all() override {
    for (auto& [key, copy] : opened_) close_copy(copy);
    opened_.clear();
  }

 private:
  // The key's copy; opened now when there is none (a failed open stores
  // nothing, so the next request tries again).
  Copy& copy_of(const std::string& key, const std::string& path, const Value& password,
                const std::string& folder) {
    if (const auto it = opened_.find(key); it != opened_.end()) return it->second;
    std::optional<std::string> plain;
    if (password.is_string()) plain.emplace(password.get<std::string>());
    std::unique_ptr<core::formats::OpenFile> file = open_sheets(path, std::move(plain), folder);
    try {
      // Checks and samples only count and collect: the column index serves
      // them, and it is what makes a later check of the same copy quick.
      sheets::as_sheets(*file).use_index = true;
    } catch (...) {
      file->close();
      throw;
    }
    return opened_.emplace(key, Copy{std::move(file), CheckCache{}}).first->second;
  }

  std::map<std::string, Copy> opened_;
};

}  // namespace

std::unique_ptr<AnalysisServer> standard_analysis_server(logging_setup::LogTree&) {
  return std::make_unique<StandardServer>();
}

Value check_request_args(const Value& columns, const Value& ranges, const NumericColumns& numeric) {
  Value pairs = Value::array();
  for (const auto& [sheet, col] : numeric) pairs.push_back(Value::array({sheet, col}));
  return Value::array({columns, ranges, std::move(pairs)});
}

Value samples_request_args(const Value& columns, const Value& ranges,
                           std::span<const std::uint8_t> secret) {
  return Value::array(
      {columns, ranges, Value::binary(std::vector<std::uint8_t>(secret.begin(), secret.end()))});
}

Value cross_request_member(const std::string& fid, const std::string& path, const Value& password,
                           const std::string& folder, const Value& columns, const Value& ranges) {
  return Value::array({fid, path, password, folder, columns, ranges});
}

Analyst::Analyst(logging_setup::LogTree* logs) : logs_(logs) {}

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

void Analyst::stop_running(const std::string& op, const std::string& key) {
  std::lock_guard guard(state_);
  if (running_ && running_->first == op && running_->second == key && flag_) flag_->set();
}

void Analyst::ensure() {
  if (process_ && alive()) return;
  reset();
  WorkerHandle handle = launch_child(ANALYSIS_ROLE);
  // The limit travels as the first request would: through the pipe.
  try {
    handle.conn.send(Value::array({limit_mb_}));
  } catch (const std::system_error&) {
    // A process that is already gone: the request finds it so and fails
    // with E_INTERNAL like any other end of the process.
  }
  {
    std::lock_guard guard(state_);
    flag_ = handle.flag;
    live_pid_.store(handle.process.pid());
  }
  process_ = std::move(handle);
}

bool Analyst::alive() {
  std::lock_guard guard(state_);
  // A process found ended is reaped here: its id goes in the same step.
  if (process_->process.running()) return true;
  live_pid_.store(-1);
  return false;
}

void Analyst::forget_pid() {
  // Before any reap: stop() must never signal an id that the system may
  // already have handed to another process.
  std::lock_guard guard(state_);
  live_pid_.store(-1);
}

void Analyst::reset() {
  if (!process_) return;
  forget_pid();
  process_->conn.close();
  if (!process_->process.wait(END_WAIT)) {
    process_->process.kill();
    process_->process.wait(KILL_WAIT);
  }
  {
    std::lock_guard guard(state_);
    flag_.reset();
  }
  process_.reset();
}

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
      } else if (!alive()) {
        break;
      }
    }
  } catch (const std::system_error&) {
    // The pipe failed: as the process's end.
  } catch (const MorvaError& e) {
    // A broken message, or a pipe that could not be waited on or written:
    // as the process's end too. Any other error is the request's answer.
    const core::ParamValue* reason = e.param("reason");
    const bool pipe_broke = e.code() == ErrorCode::INTERNAL && reason != nullptr &&
                            (*reason == core::ParamValue(reasons::BAD_MESSAGE) ||
                             *reason == core::ParamValue(reasons::PIPE_FAILED) ||
                             *reason == core::ParamValue(reasons::PIPE_CLOSED));
    if (!pipe_broke) throw;
  }
  // Only 70 is the guard's: a kill by signal here is no memory verdict.
  // The end of the pipe comes a moment before the process's own end: give it
  // the same time reset() gives, so that its exit code is known.
  process_->conn.close();
  forget_pid();
  const std::optional<int> code =
      process_->process.wait(END_WAIT) ? process_->process.exit_code() : std::nullopt;
  reset();
  if (log) log->error("analysis process ended", logging_setup::Extra{.count = code.value_or(0)});
  throw MorvaError(code == OOM_EXIT ? ErrorCode::OUT_OF_MEMORY : ErrorCode::INTERNAL);
}

void Analyst::flush_closes_locked() {
  std::set<std::string> keys;
  {
    std::lock_guard guard(state_);
    keys.swap(closes_);
  }
  if (!process_ || !alive()) return;  // a new process holds no copy
  for (const auto& key : keys) {
    try {
      ask(request_message("close", key, "", nullptr, "", Value::array()));
    } catch (const MorvaError&) {
    }
    if (!process_) return;
  }
}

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
  stop_running(op, key);
  Value answer;
  {
    std::lock_guard request(lock_);
    // Checked under the lock: a request that waited while the engine shut
    // down must not start a new process.
    if (!enabled_.load()) core::raise_error(ErrorCode::INTERNAL, reasons::ANALYSIS_OFF);
    flush_closes_locked();
    ensure();
    // A stop() that came while the process started, before its pid was
    // known, killed nothing: this request ends it instead.
    if (!enabled_.load()) {
      reset();
      core::raise_error(ErrorCode::INTERNAL, reasons::ANALYSIS_OFF);
    }
    flag_->clear();
    {
      std::lock_guard guard(state_);
      running_ = std::make_pair(op, key);
    }
    struct Done {
      Analyst& a;
      ~Done() {
        std::lock_guard guard(a.state_);
        a.running_.reset();
      }
    } done{*this};
    answer = ask(request_message(op, key, path, password, folder, args));
  }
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

void Analyst::stop() {
  enabled_.store(false);
  // No waiting for the lock: a request under way sees the end of its pipe,
  // fails, and reaps the process itself. The id is signalled under state_,
  // where nothing reaps it: it cannot belong to another process yet.
  {
    std::lock_guard guard(state_);
    const pid_t pid = live_pid_.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  // With no request under way the process is reaped here, so the engine's
  // end leaves no child behind.
  std::unique_lock request(lock_, std::try_to_lock);
  if (request.owns_lock()) reset();
}

int analyst_main(const std::vector<std::pair<std::string, std::string>>& args,
                 const AnalysisServerFactory& make_server) {
  const std::unique_ptr<ChildLink> link = start_child(args);
  if (!link) return 2;
  ChildOut& out = link->out;
  logging_setup::LogTree& logs = link->logs;
  auto log = logs.logger("morva.api.analysis");
  // The first message is the memory limit.
  const std::optional<Value> limit = out.receive();
  if (!limit || limit->size() != 1 || !(*limit)[0].is_number_integer()) return 0;
  start_memory_guard((*limit)[0].get<std::int64_t>(), out);
  std::unique_ptr<AnalysisServer> server = make_server(logs);
  core::CancelToken token(link->flag);
  for (;;) {
    std::optional<Value> message = out.receive();
    if (!message) break;
    const Value& m = *message;
    try {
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
      log.error("analysis failed", logging_setup::Extra{.error_code = failure_type_name(e)});
      out.send(error_message(ErrorCode::INTERNAL));
    }
  }
  server->close_all();
  return 0;
}

}  // namespace morva::api
