// The engine as a process: the sidecar that the desktop shell starts (one
// start-up line, the parent watches, serving until the shell is gone), the
// development server that serves the same API to a browser, and the HTTP
// server adapter both use.
//
// The sidecar binds its port before it writes the start-up line: a client
// that has read the line finds the port taken by the engine, never by another
// program that slipped in between, and a port that cannot be bound ends the
// engine with exit code 3 before any line is written.
//
// Stopping: the exit flag is the only way either server stops. The parent
// watches (sidecar) and an interrupt from the console (development server)
// set it; the server then stops taking requests and the application's
// shutdown sequence runs before the process ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/api/http/shell_origins.hpp"

namespace morva::api {

class App;

// The only address the engine listens on.
inline constexpr std::string_view HOST = "127.0.0.1";
// The development server's port when none is given.
inline constexpr int DEFAULT_PORT = 8765;
// The period of both parent watches.
inline constexpr std::chrono::milliseconds WATCH_EVERY{1000};

// Exit codes of the sidecar and the development server.
inline constexpr int EXIT_STOPPED = 0;
inline constexpr int EXIT_START_FAILED = 1;
inline constexpr int EXIT_BAD_COMMAND_LINE = 2;
inline constexpr int EXIT_CANNOT_LISTEN = 3;

// A boolean that is set once and never cleared, with a wait for it. Any
// thread may set it any number of times.
class ExitFlag {
 public:
  void set();
  bool is_set() const;
  // Waits up to `timeout`; true when the flag is set.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

// The per-launch token: 32 bytes of the system's secure random source as
// URL-safe Base64 without padding (43 characters of A-Z a-z 0-9 - _).
std::string make_token();

// The base64url form without padding of raw bytes.
std::string base64url(std::string_view bytes);

// A port the system reports free on HOST now; nothing holds it afterwards.
int free_port();

// Whether a development interface origin is exactly
// "http://127.0.0.1:" followed by 2 to 5 digits.
bool dev_origin_ok(std::string_view origin);

// Starts the parent watches and returns at once. The pid watch checks at
// once and then every WATCH_EVERY whether `pid` still runs (a pidfd taken
// now, so a reused id never looks alive); the pipe watch, when `watch_stdin`,
// waits for the writing end of the standard-input pipe to close, by polling
// the descriptor for a hang-up, never reading it (the worker processes share
// it). A standard input that is not a pipe or socket is never watched. Either
// watch sets `flag`; both threads are detached and hold only the flag.
void watch_parent(pid_t pid, std::shared_ptr<ExitFlag> flag, bool watch_stdin);

// The HTTP server: HTTP/1.1 on HOST, all routing ours. One thread reads and
// checks every request head (size, fields, framing, deadline) without
// blocking; a pool of request threads gets only complete heads, reads the
// body at a minimum rate and runs the application's pipeline. Slow or idle
// clients thus never hold a request thread (server.cpp has the limits).
class HttpServer {
 public:
  HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // Binds HOST and the port (0: one the system picks) and listens; the port,
  // or nothing when it cannot.
  std::optional<int> bind(int port);
  // Serves `app` until `flag` is set, then stops taking requests and returns
  // once the requests under way have been answered. The caller runs the
  // application's shutdown afterwards.
  void serve(App& app, const ExitFlag& flag);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The sidecar's whole life: the command line, the storage start-up, the
// token, the port, the application, the watches, the start-up line, serving,
// the shutdown. Returns the process's exit code. Writes nothing to standard
// output but the start-up line (or the help).
int sidecar(int argc, const char* const* argv);

// The development server's whole life; returns the exit code.
int dev(int argc, const char* const* argv);

// The nearest "app/dist" holding a regular file index.html, looking in
// `from` and then in each folder above it; nothing when none has one.
std::optional<std::filesystem::path> find_ui(const std::filesystem::path& from);

// The redirect page handed to the browser in place of the address with the
// token, which on a command line any local user could read.
std::string redirect_page(std::string_view url);

}  // namespace morva::api
