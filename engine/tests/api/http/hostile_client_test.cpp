// A real engine on the loopback against clients that try to freeze, bloat or
// kill it: huge and slow request heads, huge announced bodies, framing that
// two readers could read two ways, deeply nested JSON, NULs in folders, and
// the end of the engine by a signal. Every exchange is bounded in count and
// waits at most the common patience.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/api/engine_process.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Sends abusive HTTP traffic to an engine process, then checks the answers and that it still
// serves. connect_to opens raw sockets for bytes an ordinary client library would not send, and
// returns -1 on failure, so callers assert the descriptor first. read_until_closed gathers the
// reply, while resident_kib and temp_folders observe the process and its disk traces from outside.
// Most tests use the fixture's engine and finish with expect_alive; the last one runs two engines
// in turn over one home.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What has arrived on `fd` until it closes or `patience` passes without a
// byte.
std::string read_until_closed(int fd, std::chrono::milliseconds patience = PATIENCE) {
  std::string answer;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both end the loop. The caller gets whatever came so far, so a
    // silent engine fails the status check instead of hanging the test.
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

// The resident size of a process in KiB.
std::int64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  for (std::string line; std::getline(status, line);) {
    // For a line "VmRSS:   5120 kB", substr(6) drops the label, and stoll skips the blanks and
    // stops at the unit, giving 5120.
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

std::vector<fs::path> temp_folders(const fs::path& tmp) {
  std::vector<fs::path> found;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception. Tests that expect emptiness therefore first assert that something was there.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    if (entry.path().filename().string().starts_with("morva-")) found.push_back(entry.path());
  }
  return found;
}

class HostileClient : public ::testing::Test, protected EngineAtHome {
 protected:
  // The port has to be the engine's own: the framing test expects 400 for a Host that names
  // another one.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(engine_.port()) + "\r\n"; }
  std::string bearer() const { return "Authorization: Bearer " + engine_.token() + "\r\n"; }

  // A file received by the engine (its bytes are not read until opened).
  std::string upload() {
    auto answer = post("/api/files", "PK\x03\x04 not really a workbook",
                       {{"X-File-Name", "book.xlsx"}}, "application/octet-stream");
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
    return json::parse(answer->body)["fid"].get<std::string>();
  }

  void expect_alive() {
    auto answer = get("/api/health");
    // ASSERT_TRUE leaves only this helper, before the answer is dereferenced. The calling test
    // carries on with the failure recorded.
    ASSERT_TRUE(answer) << "the engine no longer answers";
    EXPECT_EQ(answer->status, 200);
  }
};

TEST_F(HostileClient, AHugeHeaderBlockIsRefusedWithoutGrowingTheEngine) {
  const int fd = connect_to(engine_.port());
  ASSERT_GE(fd, 0);
  // No blank line follows, so the head stays unfinished and every later batch still belongs to it.
  const std::string start = "GET /api/health HTTP/1.1\r\n" + host();
  ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(start.size()));
  std::string batch;
  // Each line is 14 bytes, so a batch is 140,000 bytes and 300 batches make 42,000,000. Turns
  // spent reading or on a partial send count too, which makes this an upper bound.
  for (int i = 0; i < 10'000; ++i) batch += "X-Fill: 0123\r\n";
  std::string answer;
  // Up to 3,000,000 header lines (some 42 MB), or until the engine has
  // answered and closed.
  for (int sent = 0; sent < 300; ++sent) {
    pollfd p{fd, POLLOUT | POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(PATIENCE.count())) <= 0) break;
    // Input is taken before more is sent, so an early refusal is collected while the flood is
    // still going. End of stream or a read error stops the flood.
    if (p.revents & POLLIN) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // EAGAIN only means the socket buffer is full, and the next poll waits for room. MSG_NOSIGNAL
    // turns a closed peer into an error here; without it SIGPIPE would end the test process.
    if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN) {
      break;
    }
  }
  answer += read_until_closed(fd, std::chrono::milliseconds(2000));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 80);
  const std::int64_t kib = resident_kib(engine_.pid());
  EXPECT_GT(kib, 0);
  // The limit is 100 MiB. The check above it catches the -1 of resident_kib, which would otherwise
  // pass as a small size.
  EXPECT_LT(kib, 100 * 1024);
  expect_alive();
}

// The 64 heads lack their final blank line and stay open while an ordinary request is timed. The
// oldest connection is the one read at the end, as it has waited longest.
TEST_F(HostileClient, SlowHeadsHoldNoRequestThread) {
  std::vector<int> slow;
  const std::string part = "GET /api/health HTTP/1.1\r\n" + host() + "X-Slow: 1\r\n";
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_to(engine_.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part.size()));
    slow.push_back(fd);
  }
  // A generous bound: a starved server answers only when a slow head times
  // out, seconds later.
  const auto asked = std::chrono::steady_clock::now();
  auto client = engine_.client();
  // The client waits well beyond the 2 seconds allowed below, so a late answer shows up as a
  // measured time and not as a failed request.
  client.set_read_timeout(std::chrono::seconds(20));
  auto answer = client.Get("/api/health", engine_.auth());
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_LT(took, std::chrono::seconds(2));
  // A head that never ends is answered 408 once its time is up.
  EXPECT_TRUE(read_until_closed(slow.front()).starts_with("HTTP/1.1 408 "));
  for (int fd : slow) ::close(fd);
}

TEST_F(HostileClient, HugeAnnouncedBodiesAreRefusedFromTheHead) {
  struct Case {
    std::string head;
    std::string status;
  };
  // The announced 2147483648 is 2^31, one more than a signed 32-bit integer can hold, so the cases
  // also cover lengths that would overflow one.
  const std::vector<Case> cases = {
      // No token: refused before the body, whatever it announces.
      {"POST /api/files HTTP/1.1\r\n" + host() +
           "X-File-Name: a.xlsx\r\nContent-Length: 2147483648\r\n\r\n",
       "HTTP/1.1 401 "},
      // A JSON route's own cap, read from the announced length.
      {"PUT /api/workspace HTTP/1.1\r\n" + host() + bearer() + "Content-Length: 2147483648\r\n\r\n",
       "HTTP/1.1 422 "},
      // An upload's own cap, read from the announced length too.
      {"POST /api/files HTTP/1.1\r\n" + host() + bearer() +
           "X-File-Name: a.xlsx\r\nContent-Length: 2147483648\r\n\r\n",
       "HTTP/1.1 422 "},
      {"POST /api/restore/files/derived HTTP/1.1\r\n" + host() + bearer() +
           "X-File-Name: a.xlsx\r\nContent-Length: 2147483648\r\n\r\n",
       "HTTP/1.1 422 "},
  };
  // Only 262,144 bytes of the announced 2 GiB are ever offered, so an engine that waited for the
  // full body would never see it complete.
  const std::string some(256 * 1024, '[');
  for (const Case& c : cases) {
    const int fd = connect_to(engine_.port());
    ASSERT_GE(fd, 0);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.head.size()));
    // The client goes on sending; the answer comes all the same.
    ::send(fd, some.data(), some.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::string answer = read_until_closed(fd);
    // The time includes the wait for the close, so the engine must both answer and hang up within
    // the limit.
    const auto took = std::chrono::steady_clock::now() - asked;
    ::close(fd);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer.substr(0, 80);
    // The connection cannot be reused: leftover body bytes would be read as the start of another
    // request.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  expect_alive();
}

TEST_F(HostileClient, AmbiguousFramingIsRefused) {
  // These two strings hide the fixture's get() and post() inside this test. The second lacks a
  // Host line, which its cases add themselves.
  const std::string get = "GET /api/health HTTP/1.1\r\n";
  const std::string post = "PUT /api/workspace HTTP/1.1\r\n" + bearer();
  // Appending "0" to the port turns 43210 into 432100, so a check that only compared the beginning
  // of the Host would let it through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {post + host() + "Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}", "HTTP/1.1 400 "},
      {post + host() + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       "HTTP/1.1 400 "},
      {get + host() + host() + bearer() + "\r\n", "HTTP/1.1 400 "},
      {get + "Host: 127.0.0.1:1\r\n" + bearer() + "\r\n", "HTTP/1.1 400 "},
      {get + "Host: 127.0.0.1:" + std::to_string(engine_.port()) + "0\r\n" + bearer() + "\r\n",
       "HTTP/1.1 400 "},
      // Two requests in one send, then the connection's end: both answered.
      {get + host() + bearer() + "\r\n" + get + host() + bearer() + "Connection: close\r\n\r\n",
       "HTTP/1.1 200 "},
      // A chunked body is read as the same JSON.
      {post + host() +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\n{\r\n1\r\n}\r\n0\r\n\r\n",
       "HTTP/1.1 200 "},
  };
  for (const auto& [bytes, status] : cases) {
    const std::string answer = raw_exchange(engine_.port(), bytes);
    EXPECT_TRUE(answer.starts_with(status)) << bytes.substr(0, 120) << "\n" << answer.substr(0, 80);
  }
  // Index 5 is the case with two requests in one send, so it must follow any reordering of the
  // list. Searching from position 1 skips the first status line, and a hit is the second answer.
  const std::string pipelined = raw_exchange(engine_.port(), cases[5].first);
  EXPECT_NE(pipelined.find("HTTP/1.1 200 ", 1), std::string::npos) << pipelined;
  expect_alive();
}

TEST_F(HostileClient, NulFoldersAreRefusedAndNothingSpins) {
  // The NUL is built by count because a "\0" literal would convert to an empty string. Code that
  // stopped at the NUL would see just the home folder, which exists, so the refusal must rest on
  // the whole string.
  const std::string folder = home_.path().string() + std::string(1, '\0') + "x";
  auto put = engine_.client().Put("/api/workspace", engine_.auth(), json{{"folder", folder}}.dump(),
                                  "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 422);
  const std::string fid = upload();
  auto save = post("/api/files/" + fid + "/save", json{{"folder", folder}}.dump());
  ASSERT_TRUE(save);
  EXPECT_EQ(save->status, 422);
  EXPECT_EQ(json::parse(save->body)["error"]["params"]["reason"], "bad_folder");
  expect_alive();
}

TEST_F(HostileClient, DeepJsonIsRefusedOnEveryJsonRoute) {
  const std::string fid = upload();
  // The brackets balance, so the text is well-formed JSON and cannot be refused for its syntax.
  // The second body puts the same nesting inside an object, for routes that would turn away a bare
  // array at once.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string state = R"({"name": "x", "state": )" + deep + "}";
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"PUT", "/api/workspace"},
      {"POST", "/api/workspace/reveal"},
      {"POST", "/api/workspace/choose"},
      {"PUT", "/api/settings"},
      {"POST", "/api/profiles"},
      {"PUT", "/api/profiles/p1"},
      {"POST", "/api/files/by-path"},
      {"POST", "/api/files/" + fid + "/open"},
      {"POST", "/api/files/" + fid + "/find"},
      {"POST", "/api/files/" + fid + "/profile"},
      {"POST", "/api/files/" + fid + "/apply-profile"},
      {"POST", "/api/files/" + fid + "/check"},
      {"POST", "/api/files/" + fid + "/samples"},
      {"POST", "/api/files/" + fid + "/jobs"},
      {"POST", "/api/files/" + fid + "/anonymize"},
      {"POST", "/api/files/" + fid + "/save"},
      {"POST", "/api/jobs/export"},
      {"POST", "/api/jobs/cross-check"},
      {"POST", "/api/restore/by-path"},
      {"POST", "/api/restore/jobs"},
      {"POST", "/api/restore/job"},
      {"POST", "/api/restore/save"},
      {"POST", "/api/text/prepare"},
      {"POST", "/api/text/convert"},
      {"POST", "/api/text/cached"},
  };
  auto client = engine_.client();
  for (const auto& [method, path] : routes) {
    for (const std::string* body : {&deep, &state}) {
      httplib::Request request;
      request.method = method;
      request.path = path;
      request.headers = engine_.auth();
      request.set_header("Content-Type", "application/json");
      request.body = *body;
      auto answer = client.send(request);
      // No answer at all would mean that the connection or the engine was lost, for example to a
      // stack exhausted by recursion.
      ASSERT_TRUE(answer) << method << " " << path;
      EXPECT_GE(answer->status, 400) << method << " " << path;
      EXPECT_LT(answer->status, 500) << method << " " << path << " " << answer->body;
    }
  }
  expect_alive();
}

TEST_F(HostileClient, TerminateStopsInOrderAndLeavesNoTemporaryFolder) {
  upload();
  // Without this check the last one could pass simply because no folder had ever been made.
  ASSERT_FALSE(temp_folders(tmp()).empty());
  ::kill(engine_.pid(), SIGTERM);
  // Zero means the engine ended by its own exit. A death by signal is reported as a negative
  // number, as the SIGKILL test below shows.
  EXPECT_EQ(engine_.wait_exit(), 0);
  EXPECT_TRUE(temp_folders(tmp()).empty());
}

TEST(KilledEngine, ItsTemporaryFoldersGoAtTheNextStart) {
  morva::testing::ScratchDir home;
  fs::create_directories(home.path("tmp"));
  // Both engines get the same environment, so the second looks at the temporary folder the first
  // one used.
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + home.path("xdg").string(),
                                        "TMPDIR=" + home.path("tmp").string()};
  {
    EngineProcess killed(EngineProcess::Options{.args = {"--no-stdin-watch"}, .env = env});
    killed.announce();
    auto client = killed.client();
    httplib::Headers headers = killed.auth();
    headers.emplace("X-File-Name", "book.xlsx");
    auto answer = client.Post("/api/files", headers, "PK", "application/octet-stream");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 201);
    ::kill(killed.pid(), SIGKILL);
    // Waiting here makes sure the first process is gone before the next one starts.
    EXPECT_EQ(killed.wait_exit(), -SIGKILL);
  }
  // SIGKILL cannot be caught, so the engine had no chance to tidy up, and the leftovers must still
  // be there.
  ASSERT_FALSE(temp_folders(home.path("tmp")).empty());
  EngineProcess next(EngineProcess::Options{.args = {"--no-stdin-watch"}, .env = env});
  // The folders are looked at only after the announcement, so the clean-up has to be finished by
  // then.
  next.announce();
  EXPECT_TRUE(temp_folders(home.path("tmp")).empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
