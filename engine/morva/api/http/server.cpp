#include "morva/api/http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <thread>

#include "morva/api/http/app.hpp"
#include "morva/api/http/http_wire.hpp"
#include "morva/api/http/placeholder.hpp"
#include "morva/api/reasons.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/report/html.hpp"
#include "morva/platform/fd.hpp"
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
    core::raise_error(core::ErrorCode::INTERNAL, reasons::NO_RANDOM);
  }
  std::string token = base64url(raw);
  base::cleanse_capacity(raw);
  return token;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) core::raise_error(core::ErrorCode::INTERNAL, reasons::NO_SOCKET, {{"errno", errno}});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, std::string(HOST).c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) core::raise_error(core::ErrorCode::INTERNAL, reasons::NO_FREE_PORT, {{"errno", error}});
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

// ---- the HTTP server -------------------------------------------------------
//
// One thread (the caller of serve) owns every connection until its request
// head has arrived whole: it accepts, reads without blocking and checks the
// head's size, fields and framing against their limits and each
// connection's deadline. Only a complete, checked head goes to a request
// thread, which reads the body (at a minimum rate), runs the application
// and writes the answer; a keep-alive connection then comes back to the
// front thread to wait for its next request. A slow or idle client thus
// holds a small buffer, never a request thread.

namespace {

using WallClock = std::chrono::steady_clock;

// The whole request head must arrive within this time of the connection's
// start (or of its previous answer).
constexpr std::chrono::seconds HEAD_DEADLINE{5};
// A keep-alive connection may wait this long for its next request.
constexpr std::chrono::seconds IDLE_DEADLINE{5};
// The body: no byte for this long ends it, and so does falling behind
// BODY_MIN_RATE after the grace.
constexpr std::chrono::seconds BODY_STALL{30};
constexpr std::chrono::seconds BODY_GRACE{10};
constexpr std::uint64_t BODY_MIN_RATE = 32 * 1024;  // bytes per second
// An answer the client does not take for this long ends the connection.
constexpr std::chrono::seconds SEND_STALL{30};
// The most of a file's content one step of a download hands the kernel.
constexpr off_t FILE_PIECE = 1 << 20;
// After a refusal, what the client still sends is read and dropped for a
// moment (so that it sees the answer, not a reset), up to a bound.
constexpr std::chrono::seconds LINGER{1};
constexpr std::size_t LINGER_BYTES = 256 * 1024;
// Connections held at once, waiting or served; past it a new one is closed
// at once.
constexpr std::size_t MAX_CONNECTIONS = 512;
// Request threads: enough for the routes that hold one for long (the
// folder picker, a synchronous check) with room left for the quick ones.
constexpr std::size_t REQUEST_THREADS = 24;
constexpr int LISTEN_BACKLOG = 1024;

// Sends all of `bytes`, waiting at most SEND_STALL for each step.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int ready =
          ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(SEND_STALL).count()));
      if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Sends a file's content in pieces of at most FILE_PIECE bytes, straight
// from the file to the socket (no copy of it in this process), waiting at
// most SEND_STALL for each step. False when the client stops taking it or
// the file ends before the length the head announced.
bool send_file(int fd, const FileBody& file) {
  off_t offset = 0;
  const auto size = static_cast<off_t>(file.size());
  while (offset < size) {
    const std::size_t piece = static_cast<std::size_t>(std::min<off_t>(size - offset, FILE_PIECE));
    const ssize_t n = ::sendfile(fd, file.fd(), &offset, piece);
    if (n > 0) continue;
    if (n == 0) return false;  // shorter than announced
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      const int ready =
          ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(SEND_STALL).count()));
      if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

// A connection as the front thread holds it.
struct Connection {
  int fd = -1;
  std::string buffer;
  WallClock::time_point deadline;
  // Waiting for the first byte of a next request (a keep-alive connection).
  bool idle = false;
  // Answered with a refusal; what still arrives is dropped.
  bool closing = false;
  std::size_t dropped = 0;
};

// A checked head handed to a request thread with its connection.
struct Exchange {
  int fd = -1;
  RequestHead head;
  std::string rest;  // bytes after the head
};

// The body of one exchange read from its socket, through the decoder.
class SocketBody {
 public:
  explicit SocketBody(Exchange& exchange) : exchange_(exchange), decoder_(exchange.head) {}

  // Delivers the body to `sink`; false when the connection failed or broke
  // the framing before the end, or the sink stopped it.
  bool deliver(const BodySink& sink) {
    if (exchange_.head.expects_continue && !decoder_.done() && exchange_.rest.empty()) {
      if (!send_all(exchange_.fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    const WallClock::time_point start = WallClock::now();
    std::uint64_t received = 0;
    std::string content;
    std::string pending = std::move(exchange_.rest);
    exchange_.rest.clear();
    char buffer[64 * 1024];
    for (;;) {
      if (!pending.empty()) {
        std::size_t used = 0;
        content.clear();
        const BodyDecoder::Status status = decoder_.feed(pending, content, used);
        pending.erase(0, used);
        if (!content.empty() && !sink(content)) {
          exchange_.rest = std::move(pending);
          return false;
        }
        if (status == BodyDecoder::Status::BROKEN) return false;
        if (status == BodyDecoder::Status::DONE) {
          exchange_.rest = std::move(pending);
          return true;
        }
      }
      if (decoder_.done()) return true;
      const auto allowed = BODY_GRACE + std::chrono::seconds(received / BODY_MIN_RATE);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(start + allowed - WallClock::now());
      if (left.count() <= 0) return false;
      pollfd p{exchange_.fd, POLLIN, 0};
      const auto wait = std::min<std::chrono::milliseconds>(left, BODY_STALL);
      const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (ready <= 0) return false;
      const ssize_t n = ::recv(exchange_.fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return false;
      received += static_cast<std::uint64_t>(n);
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Finishes the body from the bytes already received, without waiting;
  // whether it ended there.
  bool finish_from_received() {
    if (decoder_.done()) return true;
    std::string content;
    std::size_t used = 0;
    const BodyDecoder::Status status = decoder_.feed(exchange_.rest, content, used);
    exchange_.rest.erase(0, used);
    return status == BodyDecoder::Status::DONE;
  }

 private:
  Exchange& exchange_;
  BodyDecoder decoder_;
};

}  // namespace

struct HttpServer::Impl {
  platform::Fd listener;
  platform::Fd wake;  // an eventfd: connections handed back, or the stop

  std::mutex mutex;
  std::condition_variable work;
  std::deque<Exchange> queue;
  std::vector<Connection> handed_back;
  std::size_t in_service = 0;
  bool stopping = false;

  void notify_front() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  // A request thread gives its connection back: to wait for the next
  // request, or to linger and close.
  void hand_back(int fd, std::string rest, bool keep) {
    Connection connection;
    connection.fd = fd;
    if (keep) {
      connection.buffer = std::move(rest);
      connection.idle = connection.buffer.empty();
    } else {
      ::shutdown(fd, SHUT_WR);
      connection.closing = true;
    }
    {
      std::lock_guard lock(mutex);
      handed_back.push_back(std::move(connection));
    }
    notify_front();
  }

  // Serves one exchange; its descriptor is handed back or closed (and set
  // to -1) once the answer is out.
  void serve_one(App& app, Exchange& exchange) {
    const RequestHead& head = exchange.head;
    const bool body_method = head.method == "POST" || head.method == "PUT" ||
                             head.method == "PATCH" || head.method == "DELETE";
    if (!body_method && (head.chunked || head.content_length > 0)) {
      // No route of another method takes a body; it is not read.
      send_all(exchange.fd, refusal_bytes(400));
      hand_back(std::exchange(exchange.fd, -1), {}, false);
      return;
    }
    SocketBody body(exchange);
    Request request;
    request.method = head.method;
    request.target = head.target;
    request.headers = head.headers;
    bool asked = false;
    if (head.chunked || head.content_length > 0) {
      request.body = [&body, &asked](const BodySink& sink) {
        if (asked) return false;
        asked = true;
        return body.deliver(sink);
      };
    }
    Response response = app.handle(request);
    // The connection stays only in step: the body read to its end, from what
    // was asked or what had arrived anyway.
    const bool in_step = body.finish_from_received();
    const bool keep = head.keep_alive && !response.close_connection && in_step;
    std::string bytes = response_head(response, keep);
    if (head.method != "HEAD" && !response.file) bytes += response.body;
    bool sent = send_all(exchange.fd, bytes);
    base::cleanse_capacity(bytes);
    if (sent && head.method != "HEAD" && response.file) {
      sent = send_file(exchange.fd, *response.file);
    }
    if (!sent) {
      ::close(std::exchange(exchange.fd, -1));
      std::lock_guard lock(mutex);
      --in_service;
      return;
    }
    hand_back(std::exchange(exchange.fd, -1), keep ? std::move(exchange.rest) : std::string(),
              keep);
  }

  void request_thread(App& app) {
    for (;;) {
      Exchange exchange;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        exchange = std::move(queue.front());
        queue.pop_front();
      }
      try {
        serve_one(app, exchange);
      } catch (...) {
        // App::handle never throws; a failure to allocate around it ends
        // this connection only.
        if (exchange.fd >= 0) {
          ::close(exchange.fd);
          std::lock_guard lock(mutex);
          --in_service;
        }
      }
    }
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() = default;

std::optional<int> HttpServer::bind(int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, std::string(HOST).c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, LISTEN_BACKLOG) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  impl_->listener.reset(fd);
  return ntohs(addr.sin_port);
}

void HttpServer::serve(App& app, const ExitFlag& flag) {
  Impl& impl = *impl_;
  if (!impl.listener) return;
  impl.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const platform::Fd epoll_fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!impl.wake || !epoll_fd) return;
  const int epoll = epoll_fd.get();
  auto watch = [epoll](int fd) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  };
  watch(impl.listener.get());
  watch(impl.wake.get());

  std::vector<std::thread> threads;
  threads.reserve(REQUEST_THREADS);
  for (std::size_t i = 0; i < REQUEST_THREADS; ++i) {
    threads.emplace_back([&impl, &app] { impl.request_thread(app); });
  }
  // The flag has no descriptor to wait on: a watcher turns it into a wake.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    while (!done.load()) {
      if (flag.wait_for(std::chrono::milliseconds(50))) {
        impl.notify_front();
        return;
      }
    }
  });

  std::map<int, Connection> held;
  auto drop = [&](int fd) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    held.erase(fd);
  };
  auto refuse = [&](Connection& connection, int status) {
    const std::string bytes = refusal_bytes(status);
    // Best effort: a refusal fits the socket's buffer.
    [[maybe_unused]] const ssize_t n =
        ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(connection.fd, SHUT_WR);
    connection.closing = true;
    connection.buffer.clear();
    connection.buffer.shrink_to_fit();
    connection.deadline = WallClock::now() + LINGER;
  };
  // Looks at what a connection holds: a whole head goes to a request thread.
  auto examine = [&](Connection& connection) {
    HeadParse parsed = parse_head(connection.buffer);
    if (parsed.status == HeadParse::Status::INCOMPLETE) return;
    if (parsed.status == HeadParse::Status::REFUSED) {
      refuse(connection, parsed.refusal);
      return;
    }
    Exchange exchange{connection.fd, std::move(parsed.head), connection.buffer.substr(parsed.size)};
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    held.erase(connection.fd);
    {
      std::lock_guard lock(impl.mutex);
      ++impl.in_service;
      impl.queue.push_back(std::move(exchange));
    }
    impl.work.notify_one();
  };
  auto receive = [&](Connection& connection) {
    char chunk[16 * 1024];
    for (;;) {
      const std::size_t room =
          connection.closing
              ? sizeof chunk
              : std::min(sizeof chunk, MAX_HEAD_BYTES + 1 - connection.buffer.size());
      if (room == 0) break;
      const ssize_t n = ::recv(connection.fd, chunk, room, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      if (connection.closing) {
        connection.dropped += static_cast<std::size_t>(n);
        if (connection.dropped > LINGER_BYTES) return false;
        continue;
      }
      if (connection.idle) {
        connection.idle = false;
        connection.deadline = WallClock::now() + HEAD_DEADLINE;
      }
      const std::string_view got(chunk, static_cast<std::size_t>(n));
      connection.buffer.append(got);
      if (got.find('\n') != std::string_view::npos || connection.buffer.size() > MAX_HEAD_BYTES) {
        return true;  // examined by the caller
      }
    }
    return true;
  };

  std::vector<epoll_event> events(64);
  while (!flag.is_set()) {
    // The nearest deadline bounds the wait.
    WallClock::time_point next = WallClock::now() + std::chrono::milliseconds(200);
    for (const auto& [fd, connection] : held) next = std::min(next, connection.deadline);
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - WallClock::now());
    const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(std::max<std::int64_t>(0, wait.count()) + 1));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < std::max(ready, 0); ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == impl.listener.get()) {
        for (;;) {
          const int client =
              ::accept4(impl.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          std::size_t serving = 0;
          {
            std::lock_guard lock(impl.mutex);
            serving = impl.in_service;
          }
          if (held.size() + serving >= MAX_CONNECTIONS) {
            ::close(client);
            continue;
          }
          const int on = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          Connection connection;
          connection.fd = client;
          connection.deadline = WallClock::now() + HEAD_DEADLINE;
          held.emplace(client, std::move(connection));
          watch(client);
        }
        continue;
      }
      if (fd == impl.wake.get()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(impl.wake.get(), &count, sizeof count);
        std::vector<Connection> back;
        {
          std::lock_guard lock(impl.mutex);
          back.swap(impl.handed_back);
          impl.in_service -= back.size();
        }
        for (Connection& connection : back) {
          const int client = connection.fd;
          connection.deadline =
              WallClock::now() + (connection.closing ? WallClock::duration(LINGER)
                                  : connection.idle  ? WallClock::duration(IDLE_DEADLINE)
                                                     : WallClock::duration(HEAD_DEADLINE));
          auto [at, added] = held.emplace(client, std::move(connection));
          watch(client);
          // Pipelined bytes already hold (part of) the next head.
          if (added && !at->second.closing && !at->second.buffer.empty()) examine(at->second);
        }
        continue;
      }
      auto found = held.find(fd);
      if (found == held.end()) continue;
      Connection& connection = found->second;
      if (!receive(connection)) {
        drop(fd);
        continue;
      }
      if (!connection.closing && !connection.buffer.empty()) examine(connection);
    }
    // Deadlines: a head too slow gets 408, an idle or lingering connection
    // just ends.
    const WallClock::time_point now = WallClock::now();
    std::vector<int> expired;
    for (auto& [fd, connection] : held) {
      if (connection.deadline > now) continue;
      if (connection.closing || connection.idle || connection.buffer.empty()) {
        expired.push_back(fd);
      } else {
        refuse(connection, 408);
      }
    }
    for (int fd : expired) drop(fd);
  }

  // The stop: no new request; the ones under way are answered.
  ::epoll_ctl(epoll, EPOLL_CTL_DEL, impl.listener.get(), nullptr);
  impl.listener.reset();
  while (!held.empty()) drop(held.begin()->first);
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.work.notify_all();
  for (std::thread& thread : threads) thread.join();
  for (const Exchange& exchange : impl.queue) ::close(exchange.fd);
  impl.queue.clear();
  for (const Connection& connection : impl.handed_back) ::close(connection.fd);
  impl.handed_back.clear();
  done.store(true);
  stopper.join();
  impl.wake.reset();
}

// ---- the command lines -----------------------------------------------------

namespace {

constexpr std::string_view ENGINE_USAGE =
    "usage: morva-engine [-h] [--parent-pid PARENT_PID] [--port PORT] "
    "[--dev-ui-origin DEV_UI_ORIGIN] [--no-stdin-watch]\n";
constexpr std::string_view DEV_USAGE =
    "usage: morva-dev [-h] [--port PORT] [--no-browser] [--ui FOLDER] [--print-routes]\n";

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
  // A terminate or interrupt signal stops the engine in order: its shutdown
  // removes the temporary copies of the user's files.
  stop_on_interrupt(flag);
  std::string token;
  int bound = 0;
  try {
    auto state = std::make_shared<const storage::StartupState>(
        storage::initialize(logs, std::nullopt, {.log_to_file = true}));
    if (!no_stdin_watch && !stdin_exists()) {
      core::raise_error(core::ErrorCode::INTERNAL, reasons::NO_STDIN);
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

namespace {

// The API's route table on standard output as JSON, [{"method", "path"}] in
// the order the routes were added: the interface's tests compare the requests
// they build with it. The application is built as the development server
// builds it, from a start-up state that touches no disk, and never serves.
int print_routes() {
  logging_setup::LogTree logs;
  const storage::settings::Settings defaults;
  const storage::StartupState blank{.paths = {},
                                    .settings = defaults,
                                    .first_run = false,
                                    .settings_created = false,
                                    .settings_reset = false,
                                    .stale_temp_removed = 0};
  auto state = std::make_shared<const storage::StartupState>(blank);
  const std::unique_ptr<App> app = create_app(ApiConfig{.token = "routes", .state = state}, logs);
  Json table = Json::array();
  for (const Router::Entry& route : app->router().table()) {
    table.push_back(Json{{"method", route.method}, {"path", route.pattern}});
  }
  std::cout << table.dump(2) << std::endl;
  return EXIT_STOPPED;
}

}  // namespace

int dev(int argc, const char* const* argv) {
  int port = DEFAULT_PORT;
  bool no_browser = false;
  bool routes = false;
  std::string ui_folder;
  CLI::App cli(
      "``morva-dev [--port N] [--no-browser] [--ui FOLDER]``: local API + browser UI for "
      "development.",
      "morva-dev");
  cli.add_option("--port", port, "0 = any free port");
  cli.add_flag("--no-browser", no_browser, "do not open the browser");
  cli.add_option("--ui", ui_folder,
                 "serve the built page in FOLDER (it holds index.html; the test bench's is "
                 "app/dist-bench) instead of the app/dist found above the program");
  cli.add_flag("--print-routes", routes, "print the API's route table as JSON and stop");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << cli.help() << std::flush;
    return EXIT_STOPPED;
  } catch (const CLI::ParseError& error) {
    return refuse("morva-dev", DEV_USAGE, error.what());
  }
  if (port < 0 || port > 65535) return refuse("morva-dev", DEV_USAGE, "--port must be 0 to 65535");
  std::optional<std::filesystem::path> ui;
  if (!ui_folder.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(ui_folder) / "index.html", ec)) {
      return refuse("morva-dev", DEV_USAGE, "--ui must name a folder that holds index.html");
    }
    ui = ui_folder;
  }
  if (routes) {
    try {
      return print_routes();
    } catch (...) {
      return start_failed("morva-dev", std::current_exception());
    }
  }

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
    if (!ui) {
      std::error_code ec;
      const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (!ec) ui = find_ui(exe.parent_path());
    }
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
      platform::Fd fd = core::io::create_private(page);
      if (fd) {
        std::string text = redirect_page(url);
        const bool written =
            ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        base::cleanse_capacity(text);
        if (fd.close() && written) open_in_browser(page);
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
