// An export job of the generated 1,000,000-row workbook (MORVA_BENCH_XLSX_ROWS
// overrides the row count; column C below the header is the one zone),
// started through the export route with its worker process and cancelled
// through the job route once its snapshot shows it half done
// (MORVA_BENCH_CANCEL_AT moves the cancel to another percent).
//
// Measured: "cancel_s", the seconds from the cancel request to the job's end
// (the manual time); "at_percent", the snapshot's percent when the cancel
// went out; the error of a slow run also names the phase the job was in.
// Target: the job ends within a second of the cancel, cancelled,
// with nothing left in the file's output folder; a run that misses any of
// these is reported as an error, not as a figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/api/jobs/child_roles.hpp"
#include "morva/api/jobs/export_jobs.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/api/routes/job_routes.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "pool_main.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

namespace fs = std::filesystem;
namespace api = morva::api;
using morva::bench::seconds_of;
using morva::bench::workbook;

constexpr const char* TOKEN = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCD";
constexpr double HALF_WAY = 50.0;

// The percent at which the cancel goes out; another one finds the step that
// is slow to stop.
double cancel_at() {
  const char* env = std::getenv("MORVA_BENCH_CANCEL_AT");
  return env ? std::atof(env) : HALF_WAY;
}
constexpr double CANCEL_LIMIT_S = 1.0;

class Engine {
 public:
  Engine() : app_(std::make_unique<api::App>(api::ApiConfig{.token = TOKEN}, logs_)) {
    api::job_routes(*app_);
    api::file_routes(*app_, sessions_);
    api::export_job_routes(*app_, sessions_);
  }

  // The answer's JSON; a status other than `expected` ends the run.
  api::Json call(const std::string& method, const std::string& target, std::string body,
                 int expected) {
    api::Request r;
    r.method = method;
    r.target = target;
    r.headers.add("Host", "127.0.0.1:9");
    r.headers.add("Authorization", std::string("Bearer ") + TOKEN);
    r.body = [text = std::move(body)](const api::BodySink& sink) { return sink(text); };
    const api::Response answer = app_->handle(r);
    if (answer.status != expected) {
      throw std::runtime_error(method + " " + target + " answered " +
                               std::to_string(answer.status));
    }
    return api::Json::parse(answer.body);
  }

  api::App& app() { return *app_; }
  api::FileSessions& sessions() { return *sessions_; }

 private:
  morva::logging_setup::LogTree logs_;
  std::shared_ptr<api::FileSessions> sessions_ = std::make_shared<api::FileSessions>();
  std::unique_ptr<api::App> app_;
};

std::size_t entries_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

void cancelled_half_way(benchmark::State& state) {
  const auto& input = workbook();  // generated outside the timings
  Engine engine;
  const std::string fid = engine.call("POST", "/api/files/by-path",
                                      api::Json{{"path", input.path.string()}}.dump(), 201)["fid"];
  engine.call("POST", "/api/files/" + fid + "/open", "", 200);
  const fs::path out = engine.sessions().get(fid)->folder() / "out";
  const std::string zones = R"({"columns": [{"sheet": "s1", "col": 3}]})";

  double cancel_s = 0;
  double at_percent = 0;
  std::string at_phase;
  for (auto _ : state) {
    const std::string id = engine.call("POST", "/api/files/" + fid + "/jobs", zones, 202)["id"];
    const auto job = engine.app().jobs()->get(id);
    while (job->running()) {
      const api::Value now = job->snapshot();
      at_percent = now["percent"].get<double>();
      at_phase = now["phase"].is_string() ? now["phase"].get<std::string>() : "";
      if (at_percent >= cancel_at()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!job->running()) {
      // Its state and error code only: the snapshot's result holds no value.
      const api::Value ended = job->snapshot();
      const std::string code = ended["error"].is_object() ? ended["error"].value("code", "") : "";
      state.SkipWithError(("the export ended before it was half way: " +
                           ended["state"].get<std::string>() + " " + code)
                              .c_str());
      return;
    }
    cancel_s = seconds_of([&] {
      engine.call("POST", "/api/jobs/" + id + "/cancel", "", 200);
      job->wait(60.0);
    });
    state.SetIterationTime(cancel_s);
    if (job->state() != "cancelled") {
      state.SkipWithError("the cancelled export did not end cancelled");
      return;
    }
    if (entries_in(out) != 0) {
      state.SkipWithError("the cancelled export left files in the output folder");
      return;
    }
    if (cancel_s > CANCEL_LIMIT_S) {
      state.SkipWithError(
          ("the cancelled export took more than a second to end: " + std::to_string(cancel_s) +
           " s at " + std::to_string(at_percent) + " % in " + at_phase)
              .c_str());
      return;
    }
  }
  state.counters["cancel_s"] = cancel_s;
  state.counters["at_percent"] = at_percent;
}

void BM_ExportJobCancelledHalfWay(benchmark::State& state) {
  morva::bench::run_guarded(state, cancelled_half_way);
}

BENCHMARK(BM_ExportJobCancelledHalfWay)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The export's worker process, and the pools its passes start over a big
// worksheet, are fresh starts of this program, as they are of the engine's.
int child(const std::vector<std::pair<std::string, std::string>>& args) {
  if (auto code = morva::api::run_child_role(args)) return *code;
  return morva::core::formats::sheets::run_child(args);
}

}  // namespace

int main(int argc, char** argv) {
  return morva::bench::benchmarks_or_child(argc, argv, &child);
}
