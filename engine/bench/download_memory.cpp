// The engine's resident memory while a download of 200 MB streams
// (MORVA_BENCH_DOWNLOAD_MB overrides the size): the restored file as GET
// /api/restore/output sends it, through the engine's own HTTP server on
// 127.0.0.1, to a client in the same process that takes it 64 KiB at a time.
// Beside it, in the same run, the same file answered the way downloads were
// answered before, read whole into memory.
//
// Figures: "file_mib"; "streamed_growth_mib", the largest rise of the
// process's resident size above its size before the request, sampled every
// 2 ms while the answer arrives, and "streamed_x_file", that rise over the
// file's size (the aim: a small fixed amount, whatever the size); the same
// for the whole read ("whole_growth_mib", "whole_x_file"), which grows by the
// file's size or more.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/api/http/server.hpp"
#include "morva/api/routes/job_routes.hpp"
#include "morva/api/routes/restore_routes.hpp"
#include "morva/storage/tempdirs.hpp"
#include "process_memory.hpp"

namespace {

namespace api = morva::api;
namespace fs = std::filesystem;
using morva::bench::status_mib;

constexpr const char* TOKEN = "bench-token-0123456789abcdefghijklmnopqrstu";

std::int64_t download_mb() {
  if (const char* env = std::getenv("MORVA_BENCH_DOWNLOAD_MB")) {
    return std::max<std::int64_t>(1, std::atoll(env));
  }
  return 200;
}

// `mb` MiB of bytes that compress poorly, written in pieces of 1 MiB.
void write_file(const fs::path& path, std::int64_t mb) {
  std::ofstream out(path, std::ios::binary);
  std::string piece(1 << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::int64_t i = 0; i < mb; ++i) {
    for (char& c : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

// The engine's application and server on a thread of their own, with a
// restored file of `mb` MiB in its restore workspace and, for the
// reference, a route that answers the same file read whole.
class Engine {
 public:
  explicit Engine(std::int64_t mb) {
    app_ = std::make_unique<api::App>(api::ApiConfig{.token = TOKEN}, logs_);
    api::job_routes(*app_);
    state_ = api::restore_routes(*app_, std::make_shared<api::RunnerJobs>(app_->jobs()), nullptr);
    morva::storage::tempdirs::JobDir derived = morva::storage::tempdirs::create();
    const fs::path derived_path = derived.path() / "input.xlsx";
    std::ofstream(derived_path, std::ios::binary) << "PK";
    state_->workspace.put(api::ROLE_DERIVED, std::make_shared<api::RestoreSlot>(
                                                 std::move(derived), derived_path, "Sales.xlsx"));
    morva::storage::tempdirs::JobDir out = morva::storage::tempdirs::create();
    file_ = out.path() / "restored.xlsx";
    write_file(file_, mb);
    state_->workspace.set_output(std::move(out), file_);
    app_->router().add("GET", "/api/bench/whole", [path = file_](api::Request&) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return api::Response::text(200, std::move(bytes), "application/octet-stream");
    });
    port_ = server_.bind(0).value_or(0);
    thread_ = std::thread([this] { server_.serve(*app_, flag_); });
  }
  ~Engine() {
    flag_.set();
    thread_.join();
    app_->shutdown();
  }
  int port() const { return port_; }
  std::uint64_t file_size() const { return fs::file_size(file_); }

 private:
  morva::logging_setup::LogTree logs_;
  std::unique_ptr<api::App> app_;
  std::shared_ptr<api::RestoreState> state_;
  fs::path file_;
  api::HttpServer server_;
  api::ExitFlag flag_;
  int port_ = 0;
  std::thread thread_;
};

struct Download {
  std::uint64_t received = 0;  // bytes of the answer, head included
  double growth_mib = 0;       // the largest rise of the resident size
};

// GETs `path`, reading the answer 64 KiB at a time, while a thread samples
// this process's resident size.
Download fetch(int port, const std::string& path) {
  const double before = status_mib("VmRSS:");
  std::atomic<bool> done{false};
  std::atomic<double> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      const double now = status_mib("VmRSS:");
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Download out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + TOKEN + "\r\nConnection: close\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      out.received += static_cast<std::uint64_t>(n);
    }
  }
  ::close(fd);
  done.store(true);
  sampler.join();
  out.growth_mib = peak.load() - before;
  return out;
}

void BM_DownloadMemory(benchmark::State& state) {
  const std::int64_t mb = download_mb();
  const Engine engine(mb);
  const double file_mib = static_cast<double>(engine.file_size()) / 1048576.0;
  Download streamed;
  Download whole;
  for (auto _ : state) {
    streamed = fetch(engine.port(), "/api/restore/output");
    whole = fetch(engine.port(), "/api/bench/whole");
  }
  if (streamed.received < engine.file_size() || whole.received < engine.file_size()) {
    state.SkipWithError("a download did not arrive whole");
    return;
  }
  state.counters["file_mib"] = file_mib;
  state.counters["streamed_growth_mib"] = streamed.growth_mib;
  state.counters["streamed_x_file"] = streamed.growth_mib / file_mib;
  state.counters["whole_growth_mib"] = whole.growth_mib;
  state.counters["whole_x_file"] = whole.growth_mib / file_mib;
}

BENCHMARK(BM_DownloadMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
