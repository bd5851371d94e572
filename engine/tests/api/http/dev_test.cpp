// The development command as a developer runs it: the address line, the
// browser opened through a private redirect page (never with the token on a
// command line), and an orderly stop on an interrupt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "tests/api/engine_process.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;

// A stand-in for xdg-open on PATH: writes its arguments, the mode of the
// file it was given and that file's text into a FIFO the test reads.
class BrowserStub {
 public:
  BrowserStub() {
    report_ = dir_.path("report");
    if (::mkfifo(report_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    const auto script =
        dir_.write("xdg-open",
                   "#!/bin/sh\n"
                   "{ printf '%s\\n' \"$*\"; stat -c %a \"$1\"; cat \"$1\"; } > \"" +
                       report_.string() + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string path_entry() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  // What the stub reported, once it has run.
  std::string report() const {
    const int fd = ::open(report_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(PATIENCE.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  }

 private:
  morva::testing::ScratchDir dir_;
  std::filesystem::path report_;
};

TEST(Dev, OpensTheBrowserOnAPrivateRedirectPageNotOnTheAddress) {
  BrowserStub stub;
  EngineProcess dev(
      Options{.program = "morva-dev", .args = {"--port", "0"}, .env = {stub.path_entry()}});
  dev.announce_dev();
  const std::string address =
      "http://127.0.0.1:" + std::to_string(dev.port()) + "/#token=" + dev.token();
  EXPECT_EQ(dev.line(), "Pavilune engine on http://127.0.0.1:" + std::to_string(dev.port()) +
                            "  (open: " + address + ")");
  const std::string report = stub.report();
  std::istringstream lines(report);
  std::string argument, mode;
  std::getline(lines, argument);
  std::getline(lines, mode);
  EXPECT_EQ(argument.find(dev.token()), std::string::npos) << argument;
  EXPECT_TRUE(argument.ends_with(".html")) << argument;
  EXPECT_EQ(mode, "600");
  EXPECT_NE(report.find("url=" + address), std::string::npos) << report;
  // The page is gone once the server has stopped.
  ::kill(dev.pid(), SIGTERM);
  EXPECT_EQ(dev.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(argument));
}

TEST(Dev, ServesTheApiAndStopsInOrderOnAnInterrupt) {
  EngineProcess dev(Options{.program = "morva-dev", .args = {"--port", "0", "--no-browser"}});
  dev.announce_dev();
  auto client = dev.client();
  auto health = client.Get("/api/health", dev.auth());
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto bare = client.Get("/api/health");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);
  ::kill(dev.pid(), SIGINT);
  EXPECT_EQ(dev.wait_exit(), 0);
  // Its log lines went to standard error, never the token.
  const std::string err = dev.stderr_text();
  EXPECT_NE(err.find("engine started"), std::string::npos) << err;
  EXPECT_EQ(err.find(dev.token()), std::string::npos);
}

TEST(Dev, RefusesABadCommandLineWithExitTwo) {
  EngineProcess dev(Options{.program = "morva-dev", .args = {"--port", "x"}});
  EXPECT_EQ(dev.wait_exit(), 2);
  EXPECT_EQ(dev.rest_of_stdout(), "");
  EXPECT_NE(dev.stderr_text().find("morva-dev: error: "), std::string::npos);
}

TEST(Dev, PrintsTheRouteTableAndStopsWithoutTouchingItsHome) {
  EngineProcess dev(Options{.program = "morva-dev", .args = {"--print-routes"}});
  EXPECT_EQ(dev.wait_exit(), 0);
  const auto table = nlohmann::json::parse(dev.rest_of_stdout());
  ASSERT_TRUE(table.is_array());
  auto has = [&](std::string_view method, std::string_view path) {
    return std::any_of(table.begin(), table.end(), [&](const nlohmann::json& route) {
      return route.at("method") == method && route.at("path") == path;
    });
  };
  // One route of each group the application adds, storage's among them.
  EXPECT_TRUE(has("GET", "/api/health"));
  EXPECT_TRUE(has("PUT", "/api/settings"));
  EXPECT_TRUE(has("POST", "/api/files/{fid}/open"));
  EXPECT_TRUE(has("GET", "/api/jobs/{job_id}"));
  EXPECT_TRUE(has("POST", "/api/restore/jobs"));
  EXPECT_TRUE(has("GET", "/api/workspace"));
  for (const auto& route : table) {
    EXPECT_TRUE(route.at("path").get<std::string>().starts_with("/")) << route.dump();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dev.home()));
}

TEST(Dev, ServesThePageFolderItIsGiven) {
  morva::testing::ScratchDir page;
  page.write("index.html", "<p>bench</p>");
  EngineProcess dev(Options{.program = "morva-dev",
                            .args = {"--port", "0", "--no-browser", "--ui", page.path().string()}});
  dev.announce_dev();
  auto client = dev.client();
  auto index = client.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<p>bench</p>");
  ::kill(dev.pid(), SIGTERM);
  EXPECT_EQ(dev.wait_exit(), 0);
}

TEST(Dev, RefusesAPageFolderWithoutAnIndex) {
  morva::testing::ScratchDir empty;
  EngineProcess dev(
      Options{.program = "morva-dev", .args = {"--port", "0", "--ui", empty.path().string()}});
  EXPECT_EQ(dev.wait_exit(), 2);
  EXPECT_EQ(dev.rest_of_stdout(), "");
  EXPECT_NE(dev.stderr_text().find("--ui"), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
