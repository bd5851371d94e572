#include "morva/api/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "morva/api/app.hpp"
#include "morva/api/placeholder.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/report/html.hpp"
#include "morva/platform/process.hpp"
#include "morva/storage/startup.hpp"
#include "morva/storage/tempdirs.hpp"

extern char** environ;

namespace morva::api {

// ---- the exit flag, the token, the port -----------------------------------

void ExitFlag::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

bool ExitFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool ExitFlag::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_; });
}

std::string base64url(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned n = byte(i) << 16;
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
  }
  return out;
}

std::string make_token() {
  std::string raw(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    core::raise_error(core::ErrorCode::INTERNAL, "no_random");
  }
  std::string token = base64url(raw);
  base::cleanse_capacity(raw);
  return token;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) core::raise_error(core::ErrorCode::INTERNAL, "no_socket", {{"errno", errno}});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, std::string(HOST).c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) core::raise_error(core::ErrorCode::INTERNAL, "no_free_port", {{"errno", error}});
  return ntohs(addr.sin_port);
}

bool dev_origin_ok(std::string_view origin) {
  constexpr std::string_view PREFIX = "http://127.0.0.1:";
  if (!origin.starts_with(PREFIX)) return false;
  const std::string_view digits = origin.substr(PREFIX.size());
  if (digits.size() < 2 || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---- the parent watches ----------------------------------------------------

namespace {

void watch_pid(platform::PidWatch watch, bool direct, std::shared_ptr<ExitFlag> flag) {
  for (;;) {
    // Re-parented: the process that started us is gone, even if its id
    // already belongs to another process.
    const bool gone = watch.gone() || (direct && platform::parent_pid() != watch.pid());
    if (gone) {
      flag->set();
      return;
    }
    if (flag->wait_for(WATCH_EVERY)) return;
  }
}

bool is_pipe_or_socket(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

void watch_pipe(std::shared_ptr<ExitFlag> flag) {
  // A console, a file or the null device is never watched: only a pipe (or
  // socket) has a writing end that can go away.
  if (!is_pipe_or_socket(STDIN_FILENO)) return;
  for (;;) {
    pollfd fd{STDIN_FILENO, 0, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(WATCH_EVERY.count()));
    if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      flag->set();
      return;
    }
    if (ready < 0 && errno != EINTR) {
      std::fputs("morva-engine: the standard input watch stopped\n", stderr);
      return;
    }
    if (flag->is_set()) return;
  }
}

}  // namespace

void watch_parent(pid_t pid, std::shared_ptr<ExitFlag> flag, bool watch_stdin) {
  const bool direct = pid == platform::parent_pid();
  // The pidfd is taken here, before anything can end the watched process
  // unseen.
  std::thread(watch_pid, platform::PidWatch(pid), direct, flag).detach();
  if (watch_stdin) std::thread(watch_pipe, std::move(flag)).detach();
}

// ---- the HTTP server adapter ---------------------------------------------

struct HttpServer::Impl {
  httplib::Server server;
};

HttpServer::~HttpServer() = default;

std::optional<int> HttpServer::bind(int port) {
  const std::string host(HOST);
  if (port == 0) {
    const int got = impl_->server.bind_to_any_port(host);
    if (got <= 0) return std::nullopt;
    return got;
  }
  if (port < 0 || port > 65535 || !impl_->server.bind_to_port(host, port)) return std::nullopt;
  return port;
}

namespace {

// An internal mark on the library's request (never sent or read from the
// wire: the hook looks at the parsed request object only).
constexpr std::string_view CLOSE_MARK = "X-Morva-Internal-Close";

bool same_end(const sockaddr_storage& end, const std::string& addr, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (end.ss_family == AF_INET) {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(end);
    ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    return ntohs(in4.sin_port) == port && addr == text;
  }
  if (end.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(end);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return ntohs(in6.sin6_port) == port && addr == text;
  }
  return false;
}

// The descriptor of the request's connection: the one socket of this
// process with both of its ends, or -1.
int connection_fd(const httplib::Request& request) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (same_end(local, request.local_addr, request.local_port) &&
        same_end(peer, request.remote_addr, request.remote_port)) {
      return fd;
    }
  }
  return -1;
}

// Runs after an answer has been written: a request marked to end its
// connection has it shut down, so the library's next read of it ends and
// whatever of the body the client still sends is never read as a request.
void end_marked(const httplib::Request& request, const httplib::Response&) {
  if (!request.has_header(std::string(CLOSE_MARK).c_str())) return;
  const int fd = connection_fd(request);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// One request from the library's parsed form through the application and
// back. The body is handed over as a stream; whatever the application left
// unread is drained, so the connection stays in step for the next request.
void run(App& app, const httplib::Request& in, httplib::Response& out,
         const httplib::ContentReader* reader) {
  Request request;
  request.method = in.method;
  request.target = in.target;
  for (const auto& [name, value] : in.headers) request.headers.add(name, value);
  bool consumed = false;
  if (reader) {
    request.body = [reader, &consumed](const BodySink& sink) {
      if (consumed) return false;
      consumed = true;
      return (*reader)([&sink](const char* data, std::size_t size) {
        return sink(std::string_view(data, size));
      });
    };
  } else if (!in.body.empty()) {
    request.body = [&in](const BodySink& sink) {
      sink(in.body);
      return true;
    };
  }
  Response response = app.handle(request);
  if (response.close_connection) {
    // Marked for the hook that runs once the answer is out (end_marked).
    const_cast<httplib::Request&>(in).set_header(std::string(CLOSE_MARK), "1");
    out.set_header("Connection", "close");
  } else if (reader && !consumed) {
    (*reader)([](const char*, std::size_t) { return true; });
  }
  out.status = response.status;
  for (const auto& [name, value] : response.headers.fields()) out.set_header(name, value);
  if (!response.content_type.empty()) {
    out.set_content(std::move(response.body), response.content_type.c_str());
  }
}

}  // namespace

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  // An answer goes out as its header block and then its body; with Nagle's
  // algorithm the body waits for the client's delayed acknowledgement of the
  // header, some 40 ms per request on a keep-alive connection.
  impl_->server.set_tcp_nodelay(true);
}

void HttpServer::serve(App& app, const ExitFlag& flag) {
  httplib::Server& server = impl_->server;
  // The library matches its routes with std::regex, whose backtracking
  // grows with the path; all routing is ours, so every request is handed to
  // one fixed route, and the application reads the raw target instead.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // The library reads the body of any other method whole into memory
    // before a handler sees it; none of our routes takes one, so such a
    // request is refused before its body is read (the connection then ends
    // on the unread bytes).
    const bool streamed = request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH" || request.method == "DELETE";
    const std::string length = request.get_header_value("Content-Length");
    if (!streamed &&
        (request.has_header("Transfer-Encoding") || (!length.empty() && length != "0"))) {
      response.status = 400;
      response.set_header("Connection", "close");
      response.set_content("Bad request", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    const_cast<httplib::Request&>(request).path = "/";
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto plain = [&app](const httplib::Request& in, httplib::Response& out) {
    run(app, in, out, nullptr);
  };
  auto streamed = [&app](const httplib::Request& in, httplib::Response& out,
                         const httplib::ContentReader& reader) { run(app, in, out, &reader); };
  server.set_logger(end_marked);
  server.Get("/", plain);
  server.Options("/", plain);
  server.Post("/", plain);
  server.Post("/", streamed);
  server.Put("/", plain);
  server.Put("/", streamed);
  server.Patch("/", plain);
  server.Patch("/", streamed);
  server.Delete("/", plain);
  server.Delete("/", streamed);

  // The library's stop() takes effect only once it listens; the flag may be
  // set before that (a parent already gone), so the stopper repeats it until
  // the listening loop has returned.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      if (flag.wait_for(std::chrono::milliseconds(50))) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  if (!flag.is_set()) server.listen_after_bind();
  done.store(true);
  stopper.join();
}

// ---- the command lines -----------------------------------------------------

namespace {

constexpr std::string_view ENGINE_USAGE =
    "usage: morva-engine [-h] [--parent-pid PARENT_PID] [--port PORT] "
    "[--dev-ui-origin DEV_UI_ORIGIN] [--no-stdin-watch]\n";
constexpr std::string_view DEV_USAGE = "usage: morva-dev [-h] [--port PORT] [--no-browser]\n";

// The parser's refusal: the usage line and "<program>: error: <message>" on
// standard error.
int refuse(std::string_view program, std::string_view usage, std::string_view message) {
  std::cerr << usage << program << ": error: " << message << std::endl;
  return EXIT_BAD_COMMAND_LINE;
}

// A start-up failure on standard error: the engine error's code and params
// (safe tokens by construction), or only that something failed.
int start_failed(std::string_view program, std::exception_ptr error) {
  std::string what = "unexpected failure";
  try {
    std::rethrow_exception(error);
  } catch (const core::MorvaError& e) {
    what = e.repr();
  } catch (...) {
  }
  std::cerr << program << ": start-up failed: " << what << std::endl;
  return EXIT_START_FAILED;
}

bool stdin_exists() {
  return ::fcntl(STDIN_FILENO, F_GETFD) != -1;
}

// Opens a file in the default browser through xdg-open, with an argument
// vector and no shell; a failure is not reported (the printed address can be
// opened by hand).
void open_in_browser(const std::filesystem::path& file) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string target = file.string();
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
}

// Console interrupts set the exit flag, so the development server stops in
// order. The signals are blocked in every thread (this runs before any other
// starts) and taken by one waiting thread.
void stop_on_interrupt(std::shared_ptr<ExitFlag> flag) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, flag = std::move(flag)] {
    int got = 0;
    while (sigwait(&signals, &got) != 0) {
    }
    flag->set();
  }).detach();
}

}  // namespace

int sidecar(int argc, const char* const* argv) {
  int parent = platform::parent_pid();
  int port = 0;
  std::string origin;
  bool no_stdin_watch = false;
  CLI::App cli(
      "The Pavilune engine for the desktop shell. Invoked as `morva-engine --parent-pid <pid>`: "
      "prints one JSON line with the port and the token on standard output, logs to the logs "
      "folder, serves no interface, and stops when the shell goes away.",
      "morva-engine");
  cli.add_option("--parent-pid", parent);
  cli.add_option("--port", port, "0 = any free port");
  auto* origin_option = cli.add_option(
      "--dev-ui-origin", origin, "development only: the interface origin, http://127.0.0.1:PORT");
  cli.add_flag("--no-stdin-watch", no_stdin_watch, "tests only");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help() << std::flush;
    return EXIT_STOPPED;
  } catch (const CLI::ParseError& error) {
    return refuse("morva-engine", ENGINE_USAGE, error.what());
  }
  if (origin_option->count() > 0 && !dev_origin_ok(origin)) {
    return refuse("morva-engine", ENGINE_USAGE,
                  "--dev-ui-origin must look like http://127.0.0.1:5173");
  }
  if (port < 0 || port > 65535) {
    return refuse("morva-engine", ENGINE_USAGE, "--port must be 0 to 65535");
  }
  std::vector<std::string> origins = SHELL_ORIGINS;
  if (origin_option->count() > 0) origins.push_back(origin);
  // A shell that closed our standard output must not kill us with the line.
  platform::ignore_sigpipe();

  logging_setup::LogTree logs;
  std::unique_ptr<App> app;
  HttpServer server;
  auto flag = std::make_shared<ExitFlag>();
  std::string token;
  int bound = 0;
  try {
    auto state = std::make_shared<const storage::StartupState>(
        storage::initialize(logs, std::nullopt, {.log_to_file = true}));
    if (!no_stdin_watch && !stdin_exists()) {
      core::raise_error(core::ErrorCode::INTERNAL, "no_stdin");
    }
    token = make_token();
    ApiConfig config{.token = token,
                     .port = port,
                     .state = state,
                     .ui_origins = origins,
                     .keep_spare_worker = true,
                     .analysis_process = true};
    std::optional<int> got = server.bind(port);
    if (!got) {
      std::cerr << "morva-engine: cannot listen on " << HOST << ":" << port << std::endl;
      return EXIT_CANNOT_LISTEN;
    }
    bound = *got;
    config.port = bound;
    app = create_app(std::move(config), logs);
    watch_parent(parent, flag, !no_stdin_watch);
  } catch (...) {
    return start_failed("morva-engine", std::current_exception());
  }

  const std::string line =
      "{\"port\": " + std::to_string(bound) + ", \"token\": \"" + token + "\"}\n";
  base::cleanse_capacity(token);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  server.serve(*app, *flag);
  app->shutdown();
  return EXIT_STOPPED;
}

std::optional<std::filesystem::path> find_ui(const std::filesystem::path& from) {
  std::error_code ec;
  for (std::filesystem::path folder = from;; folder = folder.parent_path()) {
    const std::filesystem::path candidate = folder / "app" / "dist";
    if (std::filesystem::is_regular_file(candidate / "index.html", ec)) return candidate;
    if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
  }
}

std::string redirect_page(std::string_view url) {
  const std::string safe = core::report::html_escape(url);
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         safe + "\"><title>Pavilune</title></head><body><a href=\"" + safe +
         "\">Pavilune</a></body></html>\n";
}

int dev(int argc, const char* const* argv) {
  int port = DEFAULT_PORT;
  bool no_browser = false;
  CLI::App cli("``morva-dev [--port N] [--no-browser]``: local API + browser UI for development.",
               "morva-dev");
  cli.add_option("--port", port, "0 = any free port");
  cli.add_flag("--no-browser", no_browser, "do not open the browser");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help() << std::flush;
    return EXIT_STOPPED;
  } catch (const CLI::ParseError& error) {
    return refuse("morva-dev", DEV_USAGE, error.what());
  }
  if (port < 0 || port > 65535) return refuse("morva-dev", DEV_USAGE, "--port must be 0 to 65535");

  platform::ignore_sigpipe();
  auto flag = std::make_shared<ExitFlag>();
  stop_on_interrupt(flag);
  logging_setup::LogTree logs;
  std::unique_ptr<App> app;
  HttpServer server;
  std::string url;
  int bound = 0;
  try {
    auto state = std::make_shared<const storage::StartupState>(
        storage::initialize(logs, std::nullopt, {.log_to_file = false}));
    const std::string token = make_token();
    std::optional<int> got = server.bind(port);
    if (!got) {
      std::cerr << "morva-dev: cannot listen on " << HOST << ":" << port << std::endl;
      return EXIT_CANNOT_LISTEN;
    }
    bound = *got;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::optional<std::filesystem::path> ui;
    if (!ec) ui = find_ui(exe.parent_path());
    app = create_app(ApiConfig{.token = token,
                               .port = bound,
                               .static_dir = ui,
                               .state = state,
                               .keep_spare_worker = true},
                     logs);
    url = "http://" + std::string(HOST) + ":" + std::to_string(bound) + "/#token=" + token;
  } catch (...) {
    return start_failed("morva-dev", std::current_exception());
  }
  std::cout << "Pavilune engine on http://" << HOST << ":" << bound << "  (open: " << url << ")"
            << std::endl;

  // The browser gets a private page that redirects to the address: a command
  // line is visible to every local user, the token must not be on it. The
  // folder goes when the server stops.
  std::optional<storage::tempdirs::JobDir> redirect_dir;
  if (!no_browser) {
    try {
      redirect_dir.emplace(storage::tempdirs::create());
      const std::filesystem::path page = redirect_dir->path() / "open.html";
      const int fd =
          ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        const std::string text = redirect_page(url);
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (written) open_in_browser(page);
      }
    } catch (...) {
      // The address printed above can be opened by hand.
    }
  }
  base::cleanse_capacity(url);

  server.serve(*app, *flag);
  app->shutdown();
  return EXIT_STOPPED;
}

}  // namespace morva::api
