/*
 * Checks the startup line an engine prints and the life of the engine process that Sidecar runs.
 * The process tests write a small shell script in place of the engine, start it through Sidecar,
 * wait with wait_status() or wait_idle(), and then read the status, the pid and the number of
 * reported exits. A stop that was asked for reports no exit, while an engine that ends by itself
 * or fails after being started reports exactly one. Counts are read after wait_idle() in the tests
 * where an engine ran.
 */
#include "sidecar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>

namespace pavilune {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct LineCase {
  const char* name;
  const char* line;
  // No value means that the line must be refused.
  std::optional<EngineInfo> expected;
};

class StartupLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(StartupLine, Parses) {
  EXPECT_EQ(parse_startup_line(GetParam().line), GetParam().expected);
}

const EngineInfo INFO{.port = 51234, .token = "abc-_DEF0123456789"};

// Members may come in either order and unknown ones are ignored, but a repeated "port" is refused.
// The port must be an integer from 1 to 65535, so 80.0 fails although its value is whole. Blank
// characters around the object, among them U+00A0, U+3000 and a carriage return, do not matter; a
// second JSON value after it does.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupLine,
    ::testing::Values(
        LineCase{"plain", R"({"port": 51234, "token": "abc-_DEF0123456789"})", INFO},
        LineCase{"compact", R"({"token":"abc-_DEF0123456789","port":51234})", INFO},
        LineCase{"spaces", " \t {\"port\": 51234, \"token\": \"abc-_DEF0123456789\"}  ", INFO},
        LineCase{"nbsp", "\u00a0{\"port\": 51234, \"token\": \"abc-_DEF0123456789\"}\u3000", INFO},
        LineCase{"carriage_return", "{\"port\": 51234, \"token\": \"abc-_DEF0123456789\"}\r", INFO},
        LineCase{"extra_member", R"({"port": 51234, "token": "abc-_DEF0123456789", "v": [1]})",
                 INFO},
        LineCase{"max_port", R"({"port": 65535, "token": "t"})", EngineInfo{65535, "t"}},
        LineCase{"port_zero", R"({"port": 0, "token": "t"})", std::nullopt},
        LineCase{"port_too_big", R"({"port": 70000, "token": "t"})", std::nullopt},
        LineCase{"port_negative", R"({"port": -1, "token": "t"})", std::nullopt},
        LineCase{"port_float", R"({"port": 80.0, "token": "t"})", std::nullopt},
        LineCase{"port_text", R"({"port": "80", "token": "t"})", std::nullopt},
        LineCase{"empty_token", R"({"port": 80, "token": ""})", std::nullopt},
        LineCase{"token_number", R"({"port": 80, "token": 5})", std::nullopt},
        LineCase{"missing_token", R"({"port": 80})", std::nullopt},
        LineCase{"duplicate_port", R"({"port": 80, "port": 81, "token": "t"})", std::nullopt},
        LineCase{"trailing_json", R"({"port": 80, "token": "t"} {})", std::nullopt},
        LineCase{"array", R"([80, "t"])", std::nullopt},
        LineCase{"not_json", "listening on 80", std::nullopt}, LineCase{"empty", "", std::nullopt},
        LineCase{"bad_utf8", "{\"port\": 80, \"token\": \"\xff\"}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the text itself, so the order of members and the lack of spaces are both fixed.
TEST(EngineInfoJson, PortComesFirst) {
  EXPECT_EQ(engine_info_json(EngineInfo{.port = 51234, .token = "zz"}),
            R"({"port":51234,"token":"zz"})");
}

// A fake engine: a shell script in a temporary folder that stands where the
// real one would, with a recorder of "engine-exited".
class FakeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A case of a table is named "Name/0": one folder, not one inside another
    // that the teardown would leave behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // The pid keeps test processes that run side by side apart, and the test name keeps the tests
    // of one process apart.
    folder_ =
        fs::temp_directory_path() / ("pavilune-sidecar-" + std::to_string(::getpid()) + "-" + name);
    // A pid can come round again, so a folder left by an aborted run may have the same name.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "engine");
  }
  void TearDown() override {
    // The sidecar goes first, while its program's folder and the counter its callback uses still
    // exist.
    sidecar_.reset();
    fs::remove_all(folder_);
  }

  // The script's body runs with `exec` so that its pid is the engine's.
  void script(const std::string& body) {
    auto program = folder_ / "engine" / "morva-engine";
    // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  // Each call replaces the sidecar before it, so a reference from an earlier call is no longer
  // valid. Call script() before start(), not necessarily before this.
  Sidecar& sidecar(std::chrono::milliseconds start_timeout = 10s,
                   std::chrono::milliseconds grace = 2s) {
    sidecar_ = std::make_unique<Sidecar>(SidecarOptions{
        .program = folder_ / "engine" / "morva-engine",
        .parent_pid = ::getpid(),
        .start_timeout = start_timeout,
        .stop_grace = grace,
        .on_exited = [this] { ++exited_; },
    });
    return *sidecar_;
  }

  // Signal 0 only asks whether the pid exists. A child that has ended but was not waited for still
  // exists, so false also means that it was reaped.
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  fs::path folder_;
  // Atomic because the callback may count on another thread than the one that reads.
  std::atomic<int> exited_{0};
  std::unique_ptr<Sidecar> sidecar_;
};

bool is(EngineStatus want, EngineStatus status) {
  return status == want;
}
auto ready = [](EngineStatus s) { return is(EngineStatus::ready, s); };
auto stopped = [](EngineStatus s) { return is(EngineStatus::stopped, s); };

TEST_F(FakeEngine, AnnouncesItselfThenStopsWhenItsInputCloses) {
  // The line ends in "\r\n" and more output follows, and neither may spoil the parsing. `cat` ends
  // when its input closes, so this engine can leave without being killed.
  script(R"(printf '{"port": 4321, "token": "tok"}\r\nlater output\n'; exec cat)");
  auto& s = sidecar();
  s.start();
  // An assertion, because std::get below throws if info() still holds a status text.
  ASSERT_TRUE(s.wait_status(ready, 10s));
  EXPECT_EQ(std::get<EngineInfo>(s.info()), (EngineInfo{4321, "tok"}));
  pid_t pid = s.child_pid();
  ASSERT_GT(pid, 0);
  s.stop();
  EXPECT_EQ(std::get<std::string>(s.info()), "stopped");
  EXPECT_FALSE(alive(pid));
  ASSERT_TRUE(s.wait_idle(10s));
  EXPECT_EQ(exited_, 0);
}

TEST_F(FakeEngine, GetsItsParentPidAndRunsInItsFolder) {
  // The token carries the script's two arguments and its working folder back to the test, in the
  // form "--parent-pid:123:/tmp/x/engine".
  script(R"sh(printf '{"port": 1, "token": "%s:%s:%s"}\n' "$1" "$2" "$(pwd)"; exec cat)sh");
  auto& s = sidecar();
  s.start();
  ASSERT_TRUE(s.wait_status(ready, 10s));
  EXPECT_EQ(std::get<EngineInfo>(s.info()).token, "--parent-pid:" + std::to_string(::getpid()) +
                                                      ":" +
                                                      fs::canonical(folder_ / "engine").string());
}

TEST_F(FakeEngine, SaysStartingUntilTheLineComes) {
  // `read` waits for a line that the test does not send, so the status cannot move on before it is
  // checked.
  script(R"(read go; printf '{"port": 5, "token": "t"}\n'; exec cat)");
  auto& s = sidecar();
  s.start();
  EXPECT_EQ(std::get<std::string>(s.info()), "starting");
}

class BadLine : public FakeEngine, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadLine, FailsKillsTheEngineAndReportsOneExit) {
  // The case is put between single quotes for the shell, so it must not contain one itself. The
  // sleep of 60 seconds outlasts the 20 second wait below, so idle is reached in time only if the
  // engine is killed.
  script(std::string("printf '%s\\n' '") + GetParam() + "'; exec sleep 60");
  auto& s = sidecar();
  s.start();
  ASSERT_TRUE(s.wait_idle(20s));
  EXPECT_EQ(std::get<std::string>(s.info()), "failed");
  EXPECT_EQ(s.child_pid(), 0);
  EXPECT_EQ(exited_, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, BadLine,
                         ::testing::Values(R"({"port": 0, "token": "t"})",
                                           R"({"port": 80, "token": ""})",
                                           R"({"port": 70000, "token": "t"})",
                                           R"({"port": 80, "token": "t"} 1)", "hello",
                                           R"({"port": 80, "port": 80, "token": "t"})"));

TEST_F(FakeEngine, ExitWithoutOutputFailsWithOneExit) {
  // Ending before any line counts as failed, whatever the exit code. Ending after a good line
  // counts as stopped.
  script("exit 0");
  auto& s = sidecar();
  s.start();
  ASSERT_TRUE(s.wait_idle(20s));
  EXPECT_EQ(s.status(), EngineStatus::failed);
  EXPECT_EQ(exited_, 1);
}

TEST_F(FakeEngine, SilenceFailsAtTheTimeoutAndKillsTheEngine) {
  // An ignored signal stays ignored across `exec`, so SIGTERM does not end this `cat`.
  script(R"(trap '' TERM; exec cat)");
  auto& s = sidecar(200ms);
  s.start();
  ASSERT_TRUE(s.wait_idle(20s));
  EXPECT_EQ(s.status(), EngineStatus::failed);
  EXPECT_EQ(exited_, 1);
}

TEST_F(FakeEngine, EngineThatIgnoresItsInputClosingIsKilled) {
  // `sleep` does not read its input and inherits the ignored signals, so neither the closed input
  // nor SIGTERM ends it. The grace is cut to 300 ms to keep the test short.
  script(R"(trap '' TERM HUP; printf '{"port": 9, "token": "t"}\n'; exec sleep 60)");
  auto& s = sidecar(10s, 300ms);
  s.start();
  ASSERT_TRUE(s.wait_status(ready, 10s));
  pid_t pid = s.child_pid();
  s.stop();
  // The pid is already gone when stop() returns; no wait stands between the two.
  EXPECT_FALSE(alive(pid));
  ASSERT_TRUE(s.wait_idle(10s));
  EXPECT_EQ(exited_, 0);
}

TEST_F(FakeEngine, RestartSendsNoExitForTheOldEngine) {
  script(R"(printf '{"port": 7, "token": "t"}\n'; exec cat)");
  auto& s = sidecar();
  s.start();
  ASSERT_TRUE(s.wait_status(ready, 10s));
  pid_t first = s.child_pid();
  // Starting again ends the running engine first, and the old pid is gone by the time start()
  // returns.
  s.start();
  EXPECT_FALSE(alive(first));
  ASSERT_TRUE(s.wait_status(ready, 10s));
  pid_t second = s.child_pid();
  EXPECT_NE(second, first);
  ::kill(second, SIGKILL);
  ASSERT_TRUE(s.wait_idle(10s));
  // Only the second engine's end is reported.
  EXPECT_EQ(exited_, 1);
  EXPECT_EQ(s.status(), EngineStatus::stopped);
}

TEST_F(FakeEngine, CrashAfterAnnouncingStopsWithOneExit) {
  script(R"(printf '{"port": 7, "token": "t"}\n'; exec cat)");
  auto& s = sidecar();
  s.start();
  ASSERT_TRUE(s.wait_status(ready, 10s));
  ::kill(s.child_pid(), SIGKILL);
  // The engine had announced itself, so the status becomes stopped and not failed.
  ASSERT_TRUE(s.wait_status(stopped, 10s));
  ASSERT_TRUE(s.wait_idle(10s));
  EXPECT_EQ(exited_, 1);
}

// Here no engine process comes into being, so start() itself leaves the status at failed and there
// is no exit to report.
TEST_F(FakeEngine, MissingProgramOrRelativePathFailsWithoutAnExit) {
  auto& s = sidecar();
  s.start();  // no script written
  EXPECT_EQ(s.status(), EngineStatus::failed);
  Sidecar relative(
      SidecarOptions{.program = "engine/morva-engine", .on_exited = [this] { ++exited_; }});
  relative.start();
  EXPECT_EQ(relative.status(), EngineStatus::failed);
  // Default options name no program and set no callback.
  Sidecar unknown(SidecarOptions{});
  unknown.start();
  EXPECT_EQ(unknown.status(), EngineStatus::failed);
  EXPECT_TRUE(s.wait_idle(10s));
  EXPECT_EQ(exited_, 0);
}

TEST_F(FakeEngine, StopWithoutEngineLeavesStopped) {
  auto& s = sidecar();
  s.stop();
  EXPECT_EQ(std::get<std::string>(s.info()), "stopped");
}

TEST_F(FakeEngine, OutputAfterTheLineIsDrained) {
  // Far more than a pipe holds: the engine would block, and never end by
  // itself, if nobody read it.
  script(R"(printf '{"port": 3, "token": "t"}\n'; exec head -c 2000000 /dev/zero)");
  auto& s = sidecar();
  s.start();
  // stop() is not called: the engine ends by itself once its output is read, which is why one exit
  // is expected.
  ASSERT_TRUE(s.wait_idle(20s));
  EXPECT_EQ(s.status(), EngineStatus::stopped);
  EXPECT_EQ(exited_, 1);
}

// For an executable /opt/x/shell the expected path is /opt/x/engine/morva-engine, whatever the
// working folder is.
TEST(DefaultEngineProgram, IsBesideTheExecutable) {
  auto program = default_engine_program();
  EXPECT_TRUE(program.is_absolute());
  EXPECT_EQ(program.filename(), "morva-engine");
  EXPECT_EQ(program.parent_path().filename(), "engine");
  EXPECT_EQ(program.parent_path().parent_path(), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace pavilune
