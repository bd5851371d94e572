// The engine as the desktop shell starts it: a child process of the test
// with its standard input and output on pipes, its data in a scratch folder
// of its own (MORVA_HOME), and a real HTTP client on 127.0.0.1. Waits are
// bounded (a hung engine fails the test instead of hanging it) and wait for
// events, never for a fixed time.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

extern char** environ;

namespace morva::api::testing {

// A program built beside the test program (morva-engine, morva-dev).
inline std::filesystem::path program(std::string_view name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// How long a test waits for an event before it gives up: generous, since
// the machine is shared; an engine that works answers far sooner.
inline constexpr std::chrono::milliseconds PATIENCE{20000};

// Sends raw bytes to 127.0.0.1:port and returns all the server answered
// until it closed the connection (or the patience ran out).
inline std::string raw_exchange(int port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(PATIENCE.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

class EngineProcess {
 public:
  struct Options {
    std::string program = "morva-engine";
    std::vector<std::string> args{};
    // The MORVA_HOME of the child; a fresh scratch folder when empty.
    std::filesystem::path home{};
    // Extra environment entries ("NAME=value").
    std::vector<std::string> env{};
  };

  explicit EngineProcess(Options options) {
    // The engine closes a connection whose request it refused from the head
    // while the client may still be sending: that write must fail, not end
    // the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (options.home.empty()) {
      scratch_ = std::make_unique<morva::testing::ScratchDir>();
      home_ = scratch_->path();
    } else {
      home_ = options.home;
    }
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string exe = program(options.program).string();
    std::vector<std::string> argv_text{exe};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // The given entries replace the test's own of the same name.
    auto overridden = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      if (name == "MORVA_HOME=") return true;
      for (const std::string& given : options.env) {
        if (std::string_view(given).substr(0, given.find('=') + 1) == name) return true;
      }
      return false;
    };
    for (char** e = environ; *e; ++e) {
      if (!overridden(*e)) env_text.emplace_back(*e);
    }
    env_text.push_back("MORVA_HOME=" + home_.string());
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  ~EngineProcess() {
    if (!exit_code_) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
    for (int fd : {stdin_, stdout_, stderr_, pidfd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }

  // The first line of standard output (without its line feed), or nothing
  // when the output ended first.
  std::optional<std::string> read_line() {
    for (;;) {
      const std::size_t nl = out_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_.substr(0, nl);
        out_.erase(0, nl + 1);
        return line;
      }
      if (!read_more(stdout_, out_)) return std::nullopt;
    }
  }

  // Everything the output still carries until the process closes it.
  std::string rest_of_stdout() {
    while (read_more(stdout_, out_)) {
    }
    return std::exchange(out_, {});
  }
  std::string stderr_text() {
    std::string text;
    while (read_more(stderr_, text)) {
    }
    return text;
  }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The exit code once the process ends within `patience`; -signal when it
  // was killed; nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds patience = PATIENCE) {
    if (exit_code_) return exit_code_;
    pollfd fd{pidfd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(patience.count())) <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_code_;
  }

  // Reads the start-up line and connects a client to the port it names.
  void announce() {
    const std::optional<std::string> line = read_line();
    if (!line) throw std::runtime_error("no start-up line");
    line_ = *line;
    const auto json = nlohmann::json::parse(*line);
    port_ = json.at("port").get<int>();
    token_ = json.at("token").get<std::string>();
  }
  // Reads the development server's address line ("Pavilune engine on
  // http://127.0.0.1:PORT  (open: http://127.0.0.1:PORT/#token=T)").
  void announce_dev() {
    const std::optional<std::string> line = read_line();
    if (!line) throw std::runtime_error("no address line");
    line_ = *line;
    const std::size_t mark = line->find("#token=");
    const std::size_t colon = line->find(':', line->find("127.0.0.1"));
    if (mark == std::string::npos || colon == std::string::npos)
      throw std::runtime_error("bad line");
    port_ = std::stoi(line->substr(colon + 1));
    token_ = line->substr(mark + 7, line->size() - mark - 8);
  }
  const std::string& line() const { return line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // A keep-alive client on the engine's port; paths are sent exactly as
  // given (no encoding of its own).
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    c.set_read_timeout(20, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }

 private:
  static bool read_more(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(PATIENCE.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  std::unique_ptr<morva::testing::ScratchDir> scratch_;
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_;
  std::optional<int> exit_code_;
  std::string line_;
  int port_ = 0;
  std::string token_;
};

// A started engine in a home of its own (its settings, documents and
// temporary folder all inside it), with the requests of a client of it.
class EngineAtHome {
 protected:
  EngineAtHome()
      : engine_(EngineProcess::Options{
            .args = {"--no-stdin-watch"},
            .env = {"HOME=" + home_.path().string(),
                    "XDG_CONFIG_HOME=" + home_.path("xdg").string(), "TMPDIR=" + tmp().string()}}) {
    engine_.announce();
  }

  // The engine's temporary folder.
  std::filesystem::path tmp() const {
    std::filesystem::create_directories(home_.path("tmp"));
    return home_.path("tmp");
  }
  // The job folder's default place.
  std::filesystem::path root() const { return home_.path() / "Documents" / "Pavilune"; }

  httplib::Result post(const std::string& path, const std::string& body,
                       httplib::Headers headers = {},
                       const std::string& content_type = "application/json") {
    auto client = engine_.client();
    client.set_read_timeout(std::chrono::seconds(60));
    for (const auto& field : engine_.auth()) headers.insert(field);
    return client.Post(path.c_str(), headers, body, content_type);
  }
  httplib::Result get(const std::string& path) {
    auto client = engine_.client();
    client.set_read_timeout(std::chrono::seconds(60));
    return client.Get(path.c_str(), engine_.auth());
  }

  morva::testing::ScratchDir home_;
  EngineProcess engine_;
};

}  // namespace morva::api::testing
