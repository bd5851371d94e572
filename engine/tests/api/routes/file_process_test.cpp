// Receiving, opening and forgetting files through a real HTTP client
// against a started engine, with its temporary folder in a scratch folder of
// the test: the private copy and its permissions, refusals that leave no
// folder, a refused upload that ends its connection, the by-path errors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "tests/api/engine_process.hpp"
#include "tests/support/files.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;
using Options = EngineProcess::Options;

class FileProcess : public ::testing::Test {
 protected:
  FileProcess()
      : engine_(Options{.args = {"--no-stdin-watch"}, .env = {"TMPDIR=" + tmp_.path().string()}}) {
    engine_.announce();
  }

  std::vector<fs::path> job_folders() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      const std::string name = entry.path().filename().string();
      // A job folder's name: "morva-" and 16 hex digits (the test's own
      // scratch folders are named otherwise).
      if (name.size() == 22 && name.starts_with("morva-") &&
          name.find_first_not_of("0123456789abcdef", 6) == std::string::npos) {
        out.push_back(entry.path());
      }
    }
    return out;
  }

  httplib::Headers auth(std::vector<std::pair<std::string, std::string>> more = {}) const {
    httplib::Headers headers = engine_.auth();
    for (auto& [name, value] : more) headers.emplace(name, value);
    return headers;
  }

  morva::testing::ScratchDir tmp_;
  morva::testing::ScratchDir files_;
  EngineProcess engine_;
};

TEST_F(FileProcess, AnUploadBecomesAPrivateCopyThatOpensUnderItsCleanName) {
  httplib::Client client = engine_.client();
  const std::string book = morva::testing::read_file(morva::testing::fixture("api", "book.xlsx"));
  auto posted = client.Post("/api/files", auth({{"X-File-Name", "C%3A%5Cdata%5CPay%20roll.XLSX"}}),
                            book, "application/octet-stream");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  const std::string fid = json::parse(posted->body)["fid"];
  const std::vector<fs::path> folders = job_folders();
  ASSERT_EQ(folders.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folders[0] / "input.xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), book.size());

  auto opened = client.Post("/api/files/" + fid + "/open", auth(), "", "application/json");
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->status, 200) << opened->body;
  EXPECT_EQ(json::parse(opened->body)["name"], "Pay roll.XLSX");

  auto refused = client.Post("/api/files", auth({{"X-File-Name", "notes.pdf"}}), book,
                             "application/octet-stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(json::parse(refused->body)["error"]["code"], "E_UNSUPPORTED_FORMAT");
  EXPECT_EQ(job_folders().size(), 1u);

  // Forgetting twice; the folder goes with the file.
  for (int i = 0; i < 2; ++i) {
    auto forgot = client.Delete("/api/session", auth());
    ASSERT_TRUE(forgot);
    EXPECT_EQ(forgot->status, 204);
  }
  auto gone = client.Post("/api/files/" + fid + "/open", auth(), "", "application/json");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_TRUE(job_folders().empty());
}

// What a keep-alive client sent after its headers is never read as another
// request once its upload was refused: the connection ends with the answer.
TEST_F(FileProcess, ARefusedUploadEndsItsConnection) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(engine_.port()));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string smuggled =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + engine_.token() +
      "\r\n\r\n";
  const std::string head = "POST /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           engine_.token() +
                           "\r\nX-File-Name: notes.pdf\r\nContent-Type: application/octet-stream"
                           "\r\nContent-Length: " +
                           std::to_string(smuggled.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The refusal comes before the body is sent; the body then arrives on its
  // own, as a slow client's would.
  std::string received;
  char buffer[4096];
  while (received.find("E_UNSUPPORTED_FORMAT") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::send(fd, smuggled.data(), smuggled.size(), MSG_NOSIGNAL);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 422")) << received;
  EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << received;
  EXPECT_TRUE(job_folders().empty());
}

TEST_F(FileProcess, AnUploadOneBytePastTheLimitIsRefusedAndLeavesNoFolder) {
  httplib::Client client = engine_.client();
  constexpr std::size_t SIZE = 536'870'913;
  const std::string chunk(1 << 20, '\0');
  auto posted = client.Post(
      "/api/files", auth({{"X-File-Name", "big.xlsx"}}), SIZE,
      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::size_t n = std::min({length, chunk.size(), SIZE - offset});
        return sink.write(chunk.data(), n);
      },
      "application/octet-stream");
  if (posted) {
    EXPECT_EQ(posted->status, 422);
    EXPECT_EQ(json::parse(posted->body)["error"]["params"]["reason"], "too_large");
  }
  // Whether the client read the answer or saw its connection end first, the
  // engine removed the folder before it answered.
  auto health = engine_.client().Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_TRUE(job_folders().empty());
}

TEST_F(FileProcess, OpenByPathRefusals) {
  httplib::Client client = engine_.client();
  const fs::path empty = files_.write("empty.xlsx", "");
  struct Case {
    std::string body;
    int status;
    std::string code;
    std::string reason;
  };
  for (const Case& c :
       {Case{"not json", 422, "E_INVALID_PLAN", "not_json"},
        Case{R"({"other": 1})", 422, "E_INVALID_PLAN", "no_path"},
        Case{R"({"path": "book.xlsx"})", 422, "E_INVALID_PLAN", "not_absolute"},
        Case{R"({"path": "/x/notes.pdf"})", 422, "E_UNSUPPORTED_FORMAT", ""},
        Case{json{{"path", files_.path("gone.xlsx").string()}}.dump(), 404, "E_FILE_NOT_FOUND", ""},
        Case{json{{"path", empty.string()}}.dump(), 422, "E_FILE_CORRUPT", "empty"}}) {
    auto r = client.Post("/api/files/by-path", auth(), c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    const json error = json::parse(r->body)["error"];
    EXPECT_EQ(error["code"], c.code) << c.body;
    EXPECT_EQ(error["params"].value("reason", ""), c.reason) << c.body;
  }
  EXPECT_TRUE(job_folders().empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
