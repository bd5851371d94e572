// The analysis process for real: the api test program starts itself in the
// analysis role with its test server. Requests are ordered by FIFOs that the
// test server writes and reads, never by sleeps.
#include "morva/api/jobs/analysis.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/platform/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

// How long a test waits for the analysis process to reach a point: far
// beyond what a working process needs on a loaded machine.
constexpr std::chrono::milliseconds PATIENCE{20000};

class Lines final : public logging_setup::Handler {
 public:
  std::vector<Value> with(const std::string& message) {
    std::lock_guard g(m_);
    std::vector<Value> out;
    for (const auto& l : lines_) {
      Value v = Value::parse(l);
      if (v["msg"] == message) out.push_back(v);
    }
    return out;
  }
  std::string all() {
    std::lock_guard g(m_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }

 protected:
  void emit(std::string_view line) override {
    std::lock_guard g(m_);
    lines_.emplace_back(line);
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = tree.logger("morva");
    root.set_level(logging_setup::Level::DEBUG);
    root.add_handler(lines);
    analyst.start(2048);
  }

  void TearDown() override {
    for (const int fd : released_) ::close(fd);
  }

  // A FIFO the test server writes (started) or reads (release).
  std::string fifo(const std::string& name) {
    const std::string path = (scratch.path() / name).string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // Waits for the server's byte; a server that died before it wrote fails
  // the test at the deadline instead of hanging it.
  static void await(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(PATIENCE.count()));
    char byte = 0;
    EXPECT_EQ(ready, 1) << "the analysis process never signalled";
    if (ready == 1) {
      EXPECT_EQ(::read(fd, &byte, 1), 1);
    }
    ::close(fd);
  }
  // Leaves a byte for the server. Opened for reading and writing, the FIFO
  // never waits for the server to open it; the end stays open until the
  // test ends, so the byte waits there for a server that comes late.
  void release(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    released_.push_back(fd);
    const char byte = 1;
    EXPECT_EQ(::write(fd, &byte, 1), 1);
  }
  Value call(const std::string& op, const std::string& key, Value args) {
    return analyst.call(op, key, "/no/such/file.xlsx", nullptr, scratch.path().string(), args);
  }
  // Runs a request on a thread of its own; its answer or error code.
  std::future<Value> later(const std::string& op, const std::string& key, Value args) {
    return std::async(std::launch::async, [this, op, key, args]() -> Value {
      try {
        return call(op, key, args);
      } catch (const core::MorvaError& e) {
        return Value(std::string(core::to_string(e.code())));
      }
    });
  }

  morva::testing::ScratchDir scratch;
  logging_setup::LogTree tree;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  Analyst analyst{&tree};
  std::vector<int> released_;
};

Value quick_answer(const std::string& op, const std::string& key) {
  Value a = Value::object();
  a["op"] = op;
  a["key"] = key;
  return a;
}

TEST_F(AnalysisTest, FirstRequestStartsTheProcessThatServesTheRest) {
  EXPECT_FALSE(analyst.pid().has_value());
  EXPECT_EQ(call("check", "f1", Value::array({"quick"})), quick_answer("check", "f1"));
  const auto pid = analyst.pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(call("samples", "f2", Value::array({"quick"})), quick_answer("samples", "f2"));
  EXPECT_EQ(call("cross", "cross", Value::array({"quick"})), quick_answer("cross", "cross"));
  EXPECT_EQ(analyst.pid(), pid);
}

TEST_F(AnalysisTest, NewerCheckOfTheSameFileStopsTheOlder) {
  const std::string started = fifo("started");
  auto first = later("check", "f1", Value::array({"wait", started}));
  await(started);
  EXPECT_EQ(call("check", "f1", Value::array({"quick"})), quick_answer("check", "f1"));
  EXPECT_EQ(first.get(), "E_CANCELLED");
}

struct WaitCase {
  std::string op;
  std::string key;
};

class AnalysisWaitTest : public AnalysisTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(AnalysisWaitTest, OtherRequestsWaitAndStopNothing) {
  const std::string started = fifo("started");
  const std::string go = fifo("go");
  auto first = later("check", "f1", Value::array({"hold", started, go}));
  await(started);
  std::latch calling(1);
  auto second = std::async(std::launch::async, [&] {
    calling.count_down();
    return call(GetParam().op, GetParam().key, Value::array({"quick"}));
  });
  calling.wait();
  release(go);
  EXPECT_EQ(first.get(), quick_answer("check", "f1"));
  EXPECT_EQ(second.get(), quick_answer(GetParam().op, GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(Requests, AnalysisWaitTest,
                         ::testing::Values(WaitCase{"samples", "f1"}, WaitCase{"check", "f2"}));

TEST_F(AnalysisTest, KilledProcessFailsItsRequestAndTheNextStartsAnew) {
  const std::string started = fifo("started");
  auto first = later("check", "f1", Value::array({"wait", started}));
  await(started);
  const auto pid = analyst.pid();
  ASSERT_TRUE(pid.has_value());
  ::kill(*pid, SIGKILL);
  // -9 here is no memory verdict.
  EXPECT_EQ(first.get(), "E_INTERNAL");
  const auto ended = lines->with("analysis process ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["count"], -9);
  EXPECT_EQ(call("check", "f1", Value::array({"quick"})), quick_answer("check", "f1"));
  ASSERT_TRUE(analyst.pid().has_value());
  EXPECT_NE(analyst.pid(), pid);
}

struct FailCase {
  std::string mode;
  ErrorCode code;
  const char* reason;
  bool survives;  // the same process serves the next request
};

class AnalysisFailTest : public AnalysisTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AnalysisFailTest, FailuresReachTheCallerByCode) {
  call("check", "f0", Value::array({"quick"}));
  const auto pid = analyst.pid();
  EXPECT_MORVA_ERROR(call("check", "f1", Value::array({GetParam().mode})), GetParam().code,
                     GetParam().reason);
  EXPECT_EQ(call("check", "f1", Value::array({"quick"})), quick_answer("check", "f1"));
  EXPECT_EQ(analyst.pid() == pid, GetParam().survives);
  EXPECT_EQ(lines->all().find("must stay inside"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AnalysisFailTest,
    ::testing::Values(FailCase{"raise", ErrorCode::BAD_PASSWORD, "wrong", true},
                      FailCase{"throw", ErrorCode::INTERNAL, "", true},
                      FailCase{"nosuchmode", ErrorCode::INTERNAL, "no_job", true},
                      FailCase{"exit70", ErrorCode::OUT_OF_MEMORY, "", false},
                      // Only the guard's own code is a memory verdict.
                      FailCase{"exit137", ErrorCode::INTERNAL, "", false}));

TEST_F(AnalysisTest, UnexpectedFailureIsLoggedByTypeOnly) {
  EXPECT_MORVA_ERROR(call("check", "f1", Value::array({"throw"})), ErrorCode::INTERNAL, "");
  const auto failed = lines->with("analysis failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["logger"], "morva.api.analysis");
  EXPECT_TRUE(failed[0].contains("error_code"));
}

TEST_F(AnalysisTest, ForgetNeverWaitsForARunningCross) {
  call("check", "f1", Value::array({"quick"}));
  const std::string started = fifo("started");
  const std::string go = fifo("go");
  auto cross = later("cross", "cross", Value::array({"hold", started, go}));
  await(started);
  analyst.forget("f1");  // returns while the cross still runs
  EXPECT_EQ(cross.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release(go);
  EXPECT_EQ(cross.get(), quick_answer("cross", "cross"));
  EXPECT_EQ(call("check", "f9", Value::array({"closed"})), Value::array({"f1"}));
}

TEST_F(AnalysisTest, ForgetStopsACheckOfThatFileAndClosesItsCopy) {
  const std::string started = fifo("started");
  auto check = later("check", "f1", Value::array({"wait", started}));
  await(started);
  analyst.forget("f1");
  EXPECT_EQ(check.get(), "E_CANCELLED");
  EXPECT_EQ(call("check", "f9", Value::array({"closed"})), Value::array({"f1"}));
}

TEST_F(AnalysisTest, StopKillsUnderARequestAndNothingStartsAfter) {
  const std::string started = fifo("started");
  auto first = later("check", "f1", Value::array({"wait", started}));
  await(started);
  const auto pid = analyst.pid();
  analyst.stop();
  EXPECT_EQ(first.get(), "E_INTERNAL");
  EXPECT_FALSE(analyst.enabled());
  EXPECT_MORVA_ERROR(call("check", "f1", Value::array({"quick"})), ErrorCode::INTERNAL,
                     "analysis_off");
  EXPECT_FALSE(analyst.pid().has_value());
  ASSERT_TRUE(pid.has_value());
  EXPECT_FALSE(platform::process_running(*pid));
  analyst.forget("f1");  // off: nothing is sent, nothing raised
}

TEST_F(AnalysisTest, ARequestWaitingThroughTheShutdownStartsNoProcess) {
  const std::string started = fifo("started");
  auto first = later("check", "f1", Value::array({"wait", started}));
  await(started);
  const auto pid = analyst.pid();
  ASSERT_TRUE(pid.has_value());
  std::latch calling(1);
  // Another file: it waits for the turn and stops nothing.
  auto waiting = std::async(std::launch::async, [&]() -> std::string {
    calling.count_down();
    try {
      call("check", "f2", Value::array({"quick"}));
      return "answered";
    } catch (const core::MorvaError& e) {
      const auto* reason = e.param("reason");
      return reason != nullptr ? std::get<std::string>(reason->get()) : "no reason";
    }
  });
  calling.wait();
  analyst.stop();
  EXPECT_EQ(first.get(), "E_INTERNAL");
  EXPECT_EQ(waiting.get(), "analysis_off");
  EXPECT_FALSE(analyst.pid().has_value());
  EXPECT_FALSE(platform::process_running(*pid));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
