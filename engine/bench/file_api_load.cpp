// The file API under load on 127.0.0.1: 8 keep-alive clients fetch grid
// pages at random depths of an open 1,000,000-row worksheet for 30 s
// (MORVA_BENCH_LOAD_SECONDS overrides) while another client keeps uploading a
// small workbook beside it, opening it and closing it. Reports the page
// latency's p50 and p99 in milliseconds, the pages served, and fails the
// run on any answer that is not a success and on any job folder left behind
// once the session is forgotten.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/api/http/server.hpp"
#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"

namespace {

namespace api = morva::api;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 8;
constexpr int ROWS = 1'000'000;
constexpr const char* TOKEN = "bench-token-0123456789abcdefghijklmnopqrstu";

// A private folder under the system's temp folder, removed when the run ends.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the X's in place, so it needs a writable string, and the path is taken from
    // that string only after the call.
    std::string tmpl = (fs::temp_directory_path() / "bench-files-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~Scratch() {
    // The error code overload reports a failed removal instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int load_seconds() {
  if (const char* text = std::getenv("MORVA_BENCH_LOAD_SECONDS"))
    return std::max(1, std::atoi(text));
  return 30;
}

// Writes a one-sheet workbook whose row r holds the number r in column A and the inline text "name
// r" in column B. The reserve is only an estimate that spares reallocations while a million rows
// are appended.
fs::path workbook(const fs::path& folder, const char* name, int count) {
  std::string rows;
  rows.reserve(static_cast<std::size_t>(count) * 80);
  for (int r = 1; r <= count; ++r) {
    const std::string rs = std::to_string(r);
    rows += "<row r=\"" + rs + "\"><c r=\"A" + rs + "\"><v>" + rs + "</v></c><c r=\"B" + rs +
            "\" t=\"inlineStr\"><is><t>name " + rs + "</t></is></c></row>";
  }
  const fs::path path = folder / name;
  morva::core::formats::sheets::xlsx::testing::write_package(
      path, morva::core::formats::sheets::xlsx::testing::workbook(
                {morva::core::formats::sheets::testing::sheet_xml(rows)}));
  return path;
}

std::size_t job_folders(const fs::path& tmp) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    // Looks only at the direct entries of the folder and counts them by name prefix, so other
    // temporary files don't matter.
    if (entry.path().filename().string().starts_with("morva-")) ++n;
  }
  return n;
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  // Without this, small requests could be held back by the socket to be merged with later data,
  // and the delay would show up in the latencies.
  c.set_tcp_nodelay(true);
  // Long enough for the open of the million-row sheet to answer; page requests get the same limit.
  c.set_read_timeout(120, 0);
  c.set_write_timeout(120, 0);
  return c;
}

const httplib::Headers& auth() {
  static const httplib::Headers headers = {{"Authorization", std::string("Bearer ") + TOKEN}};
  return headers;
}

void BM_PagesWhileFilesComeAndGo(benchmark::State& state) {
  Scratch data;
  // TMPDIR is pointed at this folder before the application and its threads exist, because
  // changing the environment while other threads read it is not safe. job_folders later counts
  // what is left here.
  Scratch tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path big = workbook(data.path(), "big.xlsx", ROWS);
  // Held in memory so that the uploading client can send the same bytes again and again without
  // reading the disk.
  const std::string small = read_all(workbook(data.path(), "small.xlsx", 50));

  morva::logging_setup::LogTree logs;
  auto app = api::create_app(api::ApiConfig{.token = TOKEN}, logs);
  api::HttpServer server;
  api::ExitFlag flag;
  // Port 0 lets the system choose a free one, so the clients have to use the number returned.
  const int port = server.bind(0).value_or(0);
  std::thread serving([&] { server.serve(*app, flag); });

  std::atomic<int> errors{0};
  std::vector<double> latencies;
  std::mutex latencies_mutex;
  std::size_t leaked = 0;
  for (auto _ : state) {
    httplib::Client setup = client(port);
    auto registered = setup.Post("/api/files/by-path", auth(),
                                 nlohmann::json{{"path", big.string()}}.dump(), "application/json");
    // An empty result means that no answer arrived at all, so it is tested before the status.
    // Leaving the loop here still reaches the server shutdown below, and no client threads have
    // been started yet.
    if (!registered || registered->status != 201) {
      state.SkipWithError("by-path failed");
      break;
    }
    const std::string fid = nlohmann::json::parse(registered->body)["fid"];
    auto opened = setup.Post("/api/files/" + fid + "/open", auth(), "", "application/json");
    if (!opened || opened->status != 200) {
      state.SkipWithError("open failed");
      break;
    }
    // One deadline shared by all clients. It is checked only between requests, so the last ones
    // may end a little after it.
    const auto until = Clock::now() + std::chrono::seconds(load_seconds());
    std::vector<std::thread> threads;
    for (int c = 0; c < CLIENTS; ++c) {
      // The client number is captured by value because the loop goes on changing it; the rest is
      // captured by reference and outlives the threads, which are joined within the same
      // iteration.
      threads.emplace_back([&, c] {
        httplib::Client pages = client(port);
        // A seed per client gives each its own sequence of depths, repeated from run to run.
        std::mt19937 random(static_cast<unsigned>(c) + 1);
        // The deepest start is 999,800, so that a page of 200 rows still fits within the sheet.
        std::uniform_int_distribution<int> depth(0, ROWS - 200);
        std::vector<double> mine;
        while (Clock::now() < until) {
          const auto start = Clock::now();
          auto r = pages.Get("/api/files/" + fid + "/sheets/s1/rows?start=" +
                                 std::to_string(depth(random)) + "&count=200",
                             auth());
          // Recorded before the answer is checked, so failed requests are among the latencies too;
          // a single one fails the run anyway.
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (!r || r->status != 200) ++errors;
        }
        // Each client collects its times privately and takes the lock once at the end, so the
        // clients don't wait for each other while they are being measured.
        std::lock_guard hold(latencies_mutex);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    }
    threads.emplace_back([&] {
      httplib::Client files = client(port);
      httplib::Headers headers = auth();
      headers.emplace("X-File-Name", "small.xlsx");
      headers.emplace("X-Morva-Add", "1");
      while (Clock::now() < until) {
        auto up = files.Post("/api/files", headers, small, "application/octet-stream");
        if (!up || up->status != 201) {
          ++errors;
          // Without an answer there is no file id to open or delete, so the client starts over
          // with a new upload.
          continue;
        }
        const std::string other = nlohmann::json::parse(up->body)["fid"];
        auto op = files.Post("/api/files/" + other + "/open", auth(), "", "application/json");
        if (!op || op->status != 200) ++errors;
        // Sent even when the open failed, so that the uploaded file is not left in the session.
        auto closed = files.Delete("/api/files/" + other, auth());
        if (!closed || closed->status != 204) ++errors;
      }
    });
    for (std::thread& t : threads) t.join();
    // Sent only after every client has been joined, so no request can still be using the session.
    auto forgot = setup.Delete("/api/session", auth());
    if (!forgot || forgot->status != 204) ++errors;
    // Counted while the application is still running, so the figure shows what forgetting the
    // session cleaned up, not what a shutdown might.
    leaked = job_folders(tmp.path());
  }
  // The flag has to be set before the join, which waits for serve to return; the application is
  // shut down only once nothing serves it any more.
  flag.set();
  serving.join();
  app->shutdown();

  std::sort(latencies.begin(), latencies.end());
  auto quantile = [&](double q) {
    if (latencies.empty()) return 0.0;
    // Picks by position, which is why the latencies are sorted first: with 1,000 of them, 0.50
    // takes index 500. The min keeps a q of 1 inside the vector.
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  state.counters["pages"] = static_cast<double>(latencies.size());
  state.counters["p50_ms"] = quantile(0.50);
  state.counters["p99_ms"] = quantile(0.99);
  state.counters["errors"] = errors.load();
  state.counters["leaked_folders"] = static_cast<double>(leaked);
  std::printf("file API load: %zu pages, p50 %.2f ms, p99 %.2f ms, %d errors, %zu folders left\n",
              latencies.size(), quantile(0.50), quantile(0.99), errors.load(), leaked);
  if (errors.load() != 0) state.SkipWithError("answers that were not a success");
  if (leaked != 0) state.SkipWithError("job folders left behind");
}

}  // namespace

// One iteration, since the load is bounded by time and not by repetition. Real time is used
// because the work happens in other threads while this one mostly waits in join.
BENCHMARK(BM_PagesWhileFilesComeAndGo)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
