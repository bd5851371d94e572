#include "tests/api/worker_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "morva/core/errors.hpp"

namespace morva::api::testing {
namespace {

using core::Phase;
using core::ProgressEvent;

// Echoes its arguments after two progress events and some checks.
Value echo(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = 0, .total = 10});
  c.token.check(7);
  c.token.check(3);
  c.sink(ProgressEvent{.phase = Phase::REWRITE, .percent = 25.5, .done = 10, .total = 10});
  c.logs.logger("morva.core.test").info("echo done", logging_setup::Extra{.count = 2});
  // Never forwarded: a string argument or an extra outside the allowed set.
  c.logs.logger("morva.core.test").debug("below info");
  Value out = Value::object();
  out["args"] = c.args;
  return out;
}

// Reports its start with an event, then waits for the cancel at its checks.
Value wait_cancel(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = 0, .total = 0});
  for (;;) {
    c.token.check(1);
    ::usleep(1000);
  }
}

// Reports its start, then never looks at its token: only the engine's
// terminate ends it.
Value ignore_cancel(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = 0, .total = 0});
  for (;;) ::pause();
}

// Waits for the cancel, answers it early, then acts as a job whose clean-up
// never ends: the engine must take the early answer and end the worker.
Value answer_early(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = 0, .total = 0});
  while (!c.token.cancelled()) ::usleep(1000);
  c.token.stopped();
  for (;;) ::pause();
}

// Answers "cancelled" early and then returns a result, which must be dropped.
Value answer_twice(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = 0, .total = 0});
  while (!c.token.cancelled()) ::usleep(1000);
  c.token.stopped();
  return Value("late result");
}

// Sends its result before its clean-up, which then fails: the result sent
// first is the job's.
Value result_then_fail(WorkerContext& c) {
  c.answer_now(Value("sent first"));
  core::raise_error(core::ErrorCode::INTERNAL, "after the answer");
}

// Reports its pid as the event's count, then holds.
Value hold(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = ::getpid(), .total = 0});
  for (;;) ::pause();
}

Value crash(WorkerContext&) {
  std::abort();
}

Value exit70(WorkerContext&) {
  ::_exit(70);
}

// Killed from outside while its size is small: nothing ran short.
Value kill_self(WorkerContext&) {
  ::raise(SIGKILL);
  return nullptr;
}

// Closes its pipe (as a worker that broke down after its last message) and
// hangs: the engine has to kill it.
Value close_and_hang(WorkerContext& c) {
  c.sink(ProgressEvent{.phase = Phase::COLLECT, .percent = 0.0, .done = 0, .total = 0});
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  for (;;) ::pause();
}

bool file_holds(const char* path, const std::string& needle) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find(needle) != std::string::npos;
}

// What a worker can see of how it was started: whether the bytes it got
// through its pipe also stand on its command line or in its environment,
// and every descriptor it holds as [number, close-on-exec, target].
Value exposure(WorkerContext& c) {
  const auto& bytes = c.args.at(0).get_binary();
  const std::string secret(bytes.begin(), bytes.end());
  Value fds = Value::array();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int mode = ::fcntl(fd, F_GETFD);
    if (mode < 0) continue;  // the listing's own descriptor, closed by now
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    fds.push_back(Value::array({fd, (mode & FD_CLOEXEC) != 0, target.string()}));
  }
  Value out = Value::object();
  out["in_cmdline"] = file_holds("/proc/self/cmdline", secret);
  out["in_environ"] = file_holds("/proc/self/environ", secret);
  out["fds"] = std::move(fds);
  return out;
}

// Many events, checks and log records, faster than the engine reads them.
Value flood(WorkerContext& c) {
  for (int i = 0; i < 20000; ++i) {
    c.token.check(1);
    c.sink(ProgressEvent{.phase = Phase::REWRITE, .percent = 1.0, .done = i, .total = 20000});
    if (i % 100 == 0)
      c.logs.logger("morva.core.test").info("step", logging_setup::Extra{.count = i});
  }
  return Value(c.token.items());
}

// Waits for ever; under a tiny limit the memory guard stops it.
Value sleep_forever(WorkerContext&) {
  for (;;) ::pause();
}

Value raise_engine_error(WorkerContext&) {
  core::raise_error(core::ErrorCode::BAD_PASSWORD, "wrong", {{"file", 2}});
}

Value throw_other(WorkerContext&) {
  throw std::logic_error("a text that must stay inside");
}

void signal_fifo(const Value& path) {
  const int fd = ::open(path.get<std::string>().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("fifo");
  const char byte = 1;
  const bool ok = ::write(fd, &byte, 1) == 1;
  ::close(fd);
  if (!ok) throw std::runtime_error("fifo");
}

void await_fifo(const Value& path) {
  const int fd = ::open(path.get<std::string>().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("fifo");
  char byte;
  const bool ok = ::read(fd, &byte, 1) == 1;
  ::close(fd);
  if (!ok) throw std::runtime_error("fifo");
}

class TestServer final : public AnalysisServer {
 public:
  explicit TestServer(std::unique_ptr<AnalysisServer> real) : real_(std::move(real)) {}

  Value serve(const AnalysisRequest& request, core::CancelToken& token) override {
    const Value& args = request.args;
    // The engine's own requests (their first argument is a plan or a list of
    // members) go to the engine's own server.
    if (args.empty() || !args[0].is_string()) return real_->serve(request, token);
    const std::string mode = args[0].get<std::string>();
    if (mode == "wait") {
      signal_fifo(args[1]);
      for (;;) {
        token.check(1);
        ::usleep(1000);
      }
    }
    if (mode == "hold") {
      signal_fifo(args[1]);
      await_fifo(args[2]);
    } else if (mode == "exit70") {
      ::_exit(70);
    } else if (mode == "exit137") {
      ::_exit(137);
    } else if (mode == "raise") {
      core::raise_error(core::ErrorCode::BAD_PASSWORD, "wrong", {{"file", 1}});
    } else if (mode == "throw") {
      throw std::logic_error("a text that must stay inside");
    } else if (mode == "closed") {
      return closed_;
    } else if (mode != "quick") {
      core::raise_error(core::ErrorCode::INTERNAL, "no_job");
    }
    Value answer = Value::object();
    answer["op"] = request.op;
    answer["key"] = request.key;
    return answer;
  }
  void close(const std::string& key) override {
    closed_.push_back(key);
    real_->close(key);
  }
  void close_all() override { real_->close_all(); }

 private:
  std::unique_ptr<AnalysisServer> real_;
  Value closed_ = Value::array();
};

}  // namespace

std::unique_ptr<AnalysisServer> test_analysis_server(logging_setup::LogTree& logs) {
  return std::make_unique<TestServer>(standard_analysis_server(logs));
}

const WorkerJobs& test_jobs() {
  static const WorkerJobs jobs = {
      {"tests:echo", echo},
      {"tests:wait_cancel", wait_cancel},
      {"tests:ignore_cancel", ignore_cancel},
      {"tests:answer_early", answer_early},
      {"tests:answer_twice", answer_twice},
      {"tests:result_then_fail", result_then_fail},
      {"tests:hold", hold},
      {"tests:crash", crash},
      {"tests:exit70", exit70},
      {"tests:kill_self", kill_self},
      {"tests:flood", flood},
      {"tests:sleep", sleep_forever},
      {"tests:raise", raise_engine_error},
      {"tests:throw", throw_other},
      {"tests:close_and_hang", close_and_hang},
      {"tests:exposure", exposure},
  };
  return jobs;
}

void allow_test_jobs(const char* value) {
  if (value == nullptr)
    ::unsetenv(TEST_JOBS_ENV);
  else
    ::setenv(TEST_JOBS_ENV, value, 1);
}

int stand_in_engine(const std::vector<std::pair<std::string, std::string>>& args) {
  int out = -1;
  for (const auto& [k, v] : args)
    if (k == "out") out = std::atoi(v.c_str());
  if (out < 0) return 2;
  // An analysis process beside the worker: both must end with this engine.
  Analyst analyst;
  analyst.start(2048);
  analyst.call("check", "k", "", nullptr, "", Value::array({"quick"}));
  const std::string analysis = std::to_string(analyst.pid().value_or(0)) + "\n";
  if (::write(out, analysis.data(), analysis.size()) < 0) return 3;
  Workers workers;
  RemoteToken token;
  workers.run(
      "tests:hold", Value::array(), token,
      [out](const core::ProgressEvent& e) {
        const std::string pid = std::to_string(e.done) + "\n";
        if (::write(out, pid.data(), pid.size()) < 0) ::_exit(3);
      },
      2048);
  return 0;
}

}  // namespace morva::api::testing
