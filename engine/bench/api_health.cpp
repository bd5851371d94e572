// Requests per second on GET /api/health through the whole HTTP layer (host
// check, cross-origin rules, token guard, routing, security headers) with 8
// keep-alive clients, against the same clients on a bare server of the same
// HTTP library that answers the same body without our layer, measured in the
// same run. Both servers and the clients send without Nagle's delay, as the
// engine's server does. Each benchmark reports "requests_per_s"; ours also "x_bare": its
// time divided by the bare server's.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/api/http/server.hpp"

namespace api = morva::api;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int CLIENTS = 8;
constexpr int REQUESTS_PER_CLIENT = 2000;
constexpr const char* TOKEN = "bench-token-0123456789abcdefghijklmnopqrstu";
constexpr const char* BODY = R"({"status":"ok","version":"1.0.36"})";

// The engine's server with its application, serving on a thread of its own.
class EngineServer {
 public:
  EngineServer() {
    app_ = api::create_app(api::ApiConfig{.token = TOKEN}, logs_);
    port_ = server_.bind(0).value_or(0);
    thread_ = std::thread([this] { server_.serve(*app_, flag_); });
  }
  ~EngineServer() {
    flag_.set();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  morva::logging_setup::LogTree logs_;
  std::unique_ptr<api::App> app_;
  api::HttpServer server_;
  api::ExitFlag flag_;
  int port_ = 0;
  std::thread thread_;
};

// The same library with one plain route: the reference.
class BareServer {
 public:
  BareServer() {
    server_.set_tcp_nodelay(true);
    server_.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(BODY, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~BareServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Seconds for CLIENTS keep-alive clients to make their requests; false in
// `ok` when any answer was not the health body.
double run_clients(int port, bool& ok) {
  std::atomic<bool> all_ok{true};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([port, &all_ok] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      const httplib::Headers auth{{"Authorization", std::string("Bearer ") + TOKEN}};
      for (int i = 0; i < REQUESTS_PER_CLIENT; ++i) {
        auto answer = client.Get("/api/health", auth);
        if (!answer || answer->status != 200 || answer->body != BODY) all_ok = false;
      }
    });
  }
  for (auto& t : clients) t.join();
  ok = all_ok;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double& bare_seconds() {
  static double seconds = 0;
  return seconds;
}

void report(benchmark::State& state, double total, double reference) {
  const double per_run = total / static_cast<double>(state.iterations());
  state.counters["requests_per_s"] = CLIENTS * REQUESTS_PER_CLIENT / per_run;
  if (reference > 0) state.counters["x_bare"] = per_run / reference;
}

void BM_BareServer(benchmark::State& state) {
  BareServer server;
  double total = 0;
  for (auto _ : state) {
    bool ok = true;
    total += run_clients(server.port(), ok);
    if (!ok) state.SkipWithError("the bare server did not answer every request");
  }
  bare_seconds() = total / static_cast<double>(state.iterations());
  report(state, total, 0);
}

void BM_EngineHealth(benchmark::State& state) {
  EngineServer server;
  if (server.port() == 0) {
    state.SkipWithError("the engine's server could not bind");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    bool ok = true;
    total += run_clients(server.port(), ok);
    if (!ok) state.SkipWithError("the engine did not answer every request");
  }
  report(state, total, bare_seconds());
}

}  // namespace

BENCHMARK(BM_BareServer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineHealth)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
