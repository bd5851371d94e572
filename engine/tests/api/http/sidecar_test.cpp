// The engine's life as the desktop shell sees it: the one start-up line, the
// command line's refusals, the parent watches and the exit codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>

#include "tests/api/engine_process.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;

// Watches whole engine processes from outside, by their standard output, error text, exit code and
// home folder. A test that expects service calls announce() first and then uses the port and
// token. One that expects a refusal goes straight to wait_exit(), since no start-up line will
// come. Reading rest_of_stdout() after the exit shows whether anything else was written during the
// run. The exit codes told apart here are 0 for an orderly stop, 2 for a refused command line and
// 3 for a busy port.
TEST(Sidecar, WritesExactlyOneStartUpLineForItsWholeLife) {
  EngineProcess engine(Options{});
  engine.announce();
  // regex_match has to cover the whole line, so an extra field or different spacing fails as well.
  EXPECT_TRUE(std::regex_match(
      engine.line(), std::regex(R"(\{"port": [0-9]{1,5}, "token": "[A-Za-z0-9_-]{43}"\})")))
      << engine.line();
  auto client = engine.client();
  for (const char* path : {"/api/health", "/", "/api/unknown", "/api/settings"}) {
    ASSERT_TRUE(client.Get(path, engine.auth())) << path;
  }
  engine.close_stdin();
  EXPECT_EQ(engine.wait_exit(), 0);
  EXPECT_EQ(engine.rest_of_stdout(), "");
}

TEST(Sidecar, ClosingStandardInputStopsItInOrder) {
  EngineProcess engine(Options{});
  engine.announce();
  // An idle keep-alive connection must not hold the stop up.
  auto client = engine.client();
  // The client lives until the test ends, so the engine has to give up the connection from its own
  // side.
  ASSERT_TRUE(client.Get("/api/health", engine.auth()));
  engine.close_stdin();
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(Sidecar, TheEndOfTheWatchedParentStopsIt) {
  // A stand-in for the shell: a process the test can end.
  EngineProcess shell(Options{.program = "morva-engine", .args = {"--no-stdin-watch"}});
  shell.announce();
  // Neither process watches its standard input, which leaves the end of the watched process as the
  // only reason to stop.
  EngineProcess engine(
      Options{.args = {"--parent-pid", std::to_string(shell.pid()), "--no-stdin-watch"}});
  engine.announce();
  ::kill(shell.pid(), SIGKILL);
  // A process ended by a signal is reported as the negative signal number, here -9.
  EXPECT_EQ(shell.wait_exit(), -SIGKILL);
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(Sidecar, NoStdinWatchIgnoresTheClosedPipe) {
  // Both engines see their standard input closed at the same moment; once
  // the watching one has stopped, the other must still serve.
  EngineProcess watching(Options{});
  EngineProcess ignoring(Options{.args = {"--no-stdin-watch"}});
  watching.announce();
  ignoring.announce();
  watching.close_stdin();
  ignoring.close_stdin();
  ASSERT_EQ(watching.wait_exit(), 0);
  auto client = ignoring.client();
  auto answer = client.Get("/api/health", ignoring.auth());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // With a wait of zero this only asks whether the engine has exited by now.
  EXPECT_FALSE(ignoring.wait_exit(std::chrono::milliseconds(0)));
}

TEST(Sidecar, AParentAlreadyGoneStopsItRightAfterItsLine) {
  // Neither number can name a running parent. They still count as valid arguments: the engine
  // writes its line and then stops with 0, whereas 1.5 is refused with exit code 2.
  for (const char* pid : {"0", "-5"}) {
    EngineProcess engine(Options{.args = {"--parent-pid", pid, "--no-stdin-watch"}});
    engine.announce();
    EXPECT_EQ(engine.wait_exit(), 0) << pid;
    EXPECT_EQ(engine.rest_of_stdout(), "") << pid;
  }
}

TEST(Sidecar, TwoStartsGiveTwoTokens) {
  // Both engines run at the same time, so they cannot share a port on the same address.
  EngineProcess first(Options{});
  EngineProcess second(Options{});
  first.announce();
  second.announce();
  EXPECT_NE(first.token(), second.token());
  EXPECT_NE(first.port(), second.port());
}

TEST(Sidecar, AGivenFreePortIsTheOneAnnounced) {
  // A port of the ephemeral range that nothing holds right now.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the system choose a free port; getsockname then tells which one, in
  // network byte order.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  ::close(sock);
  EngineProcess engine(Options{.args = {"--port", std::to_string(port)}});
  engine.announce();
  EXPECT_EQ(engine.port(), port);
}

TEST(Sidecar, ABusyPortExitsThreeWithoutALine) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // This socket stays open and listening until the engine has exited, so the port is taken during
  // the whole start.
  ASSERT_EQ(::listen(sock, 1), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EngineProcess engine(Options{.args = {"--port", std::to_string(ntohs(addr.sin_port))}});
  EXPECT_EQ(engine.wait_exit(), 3);
  EXPECT_EQ(engine.rest_of_stdout(), "");
  EXPECT_NE(engine.stderr_text(), "");
  ::close(sock);
}

struct BadCommandLine {
  std::vector<std::string> args;
  // When empty, the search below still demands the prefix, just not a particular wording after it.
  std::string message;  // expected after "morva-engine: error: ", or empty
};

class SidecarRefuses : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(SidecarRefuses, WithExitTwoAndNothingOnStandardOutput) {
  EngineProcess engine(Options{.args = GetParam().args});
  EXPECT_EQ(engine.wait_exit(), 2);
  EXPECT_EQ(engine.rest_of_stdout(), "");
  const std::string err = engine.stderr_text();
  EXPECT_TRUE(err.starts_with("usage: morva-engine")) << err;
  const std::string expected = "morva-engine: error: " + GetParam().message;
  // Searched for rather than compared, because the usage text comes first.
  EXPECT_NE(err.find(expected), std::string::npos) << err;
  // Refused before the storage start-up: no folder was made.
  EXPECT_TRUE(std::filesystem::is_empty(engine.home()));
}

constexpr const char* ORIGIN_MESSAGE = "--dev-ui-origin must look like http://127.0.0.1:5173";

// Each origin row departs from the accepted form in one point: the host name, a trailing slash,
// the scheme, a port of one digit, one of six digits, or no text at all. 70000 is a number but
// lies above 65535, the highest port.
INSTANTIATE_TEST_SUITE_P(
    Options, SidecarRefuses,
    ::testing::Values(BadCommandLine{{"--dev-ui-origin", "http://localhost:5173"}, ORIGIN_MESSAGE},
                      BadCommandLine{{"--dev-ui-origin", "http://127.0.0.1:5173/"}, ORIGIN_MESSAGE},
                      BadCommandLine{{"--dev-ui-origin", "https://127.0.0.1:5173"}, ORIGIN_MESSAGE},
                      BadCommandLine{{"--dev-ui-origin", "http://127.0.0.1:5"}, ORIGIN_MESSAGE},
                      BadCommandLine{{"--dev-ui-origin", "http://127.0.0.1:123456"},
                                     ORIGIN_MESSAGE},
                      BadCommandLine{{"--dev-ui-origin", ""}, ORIGIN_MESSAGE},
                      BadCommandLine{{"--port", "eighty"}, ""},
                      BadCommandLine{{"--parent-pid", "1.5"}, ""},
                      BadCommandLine{{"--port", "70000"}, ""}, BadCommandLine{{"--unknown"}, ""},
                      BadCommandLine{{"--port"}, ""}));

TEST(Sidecar, HelpGoesToStandardOutputWithoutALine) {
  EngineProcess engine(Options{.args = {"--help"}});
  EXPECT_EQ(engine.wait_exit(), 0);
  const std::string out = engine.rest_of_stdout();
  EXPECT_NE(out.find("--parent-pid"), std::string::npos) << out;
  // The quotes belong to the search: they match the key of the start-up line, while the help may
  // use the plain word.
  EXPECT_EQ(out.find("\"token\""), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
