// The whole export job of a value-heavy workbook: 200,000 rows with five
// zones of nearly distinct values (names, amounts, dates, IBANs, e-mails:
// 1,000,000 zone values; MORVA_BENCH_VALUE_ROWS overrides the rows), through
// the job driver with the real session and anonymiser, as the export job runs
// it (its passes may use pools of processes).
//
// Run twice: on two processors of this process's affinity set (the job, its
// threads and every process it starts are held to them, as on a small
// laptop) and on all of them. Each run measures beside it, on the same
// processors, the system's `unzip -q` then `zip -6 -q -r` of the same
// package ("unzip_zip_s") and reports the job's time divided by it
// ("x_unzip_zip"; absent when the tools are missing). Target: at most 2.
// "collect_s" to "commit_s" split the job's time by phase, from each
// phase's opening progress event to the next one's. As the job's worker
// answers once its copy is committed and only then wipes its tables and the
// originals, the clock stops there; those wipes are timed apart ("wipe_s").
//
// MORVA_BENCH_KEEP_OUTPUT names a folder that receives a copy of the
// anonymised package; the session's secret is then a fixed one, so that two
// builds can be checked to write the same bytes.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "pool_main.hpp"
#include "process_memory.hpp"
#include "value_workbook.hpp"

namespace {

using morva::bench::scratch;
using morva::bench::seconds_of;
using morva::bench::unzip_zip_seconds;
using morva::bench::value_targets;
using morva::bench::value_workbook;
using morva::bench::ValueGenerated;

namespace fs = std::filesystem;
namespace core = morva::core;
namespace sheets = morva::core::formats::sheets;
namespace pipeline = morva::core::pipeline;

// Holds this process (and what it starts from now on) to the first `count`
// processors of its affinity set, or to all of them with count 0, until
// destroyed. Threads already running keep their own set.
class Processors {
 public:
  explicit Processors(int count) {
    CPU_ZERO(&saved_);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    if (count <= 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    held_ = ::sched_setaffinity(0, sizeof some, &some) == 0;
  }
  ~Processors() {
    if (held_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  Processors(const Processors&) = delete;
  Processors& operator=(const Processors&) = delete;

 private:
  cpu_set_t saved_;
  bool held_ = false;
};

void job(benchmark::State& state, int processors) {
  const ValueGenerated& input = value_workbook();  // generated outside the timings
  const Processors held(processors);
  const std::optional<double> unzip_zip = unzip_zip_seconds(input.path);
  if (!unzip_zip) std::fprintf(stderr, "unzip or zip not found: no x_unzip_zip figure\n");

  const sheets::SheetsAdapter adapter;
  const fs::path tmp = scratch().dir() / "value-job";
  const fs::path out_dir = scratch().dir() / "value-out";
  fs::create_directories(tmp);
  fs::create_directories(out_dir);
  const std::vector<core::Target> targets = value_targets(input.facts.rows);

  double total = 0;
  double wipe = 0;
  std::array<double, 16> starts{};
  std::int64_t seen = 0;
  bool ok = true;
  const char* keep = std::getenv("MORVA_BENCH_KEEP_OUTPUT");
  for (auto _ : state) {
    std::unique_ptr<core::formats::OpenFile> f = adapter.open(input.path, std::nullopt, tmp);
    sheets::as_sheets(*f).parallel = true;
    const pipeline::Member member(*f, targets, out_dir / "output.xlsx");
    std::optional<core::replace::KeyedSecret> session;
    if (keep != nullptr) {
      session.emplace(std::vector<std::uint8_t>(32, 0x5a));
    } else {
      session.emplace();
    }
    pipeline::JobOptions options;
    std::unique_ptr<core::replace::Anonymizer> anonymizer;
    options.finished_anonymizer = &anonymizer;
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<int> current{-1};
    options.progress = [&](const core::ProgressEvent& e) {
      if (e.percent != 0 || e.done != 0) return;  // the opening event of each phase
      const int phase = static_cast<int>(e.phase);
      if (current.exchange(phase) == phase) return;
      starts[static_cast<std::size_t>(phase)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::optional<pipeline::JobResult> result;
    total = seconds_of([&] {
      result.emplace(pipeline::anonymize(adapter, member, *session, options));
      seen = result->values_seen;
      ok = result->validation.ok;
    });
    wipe = seconds_of([&] {
      result->originals->wipe();
      anonymizer.reset();
    });
    f->close();
    if (keep != nullptr) {
      fs::copy_file(out_dir / "output.xlsx", fs::path(keep) / "values.xlsx",
                    fs::copy_options::overwrite_existing);
    }
    state.SetIterationTime(total);
  }
  if (!ok || seen != input.facts.zone_cells) {
    state.SkipWithError("the zones' cells were not all seen, or the copy did not validate");
    return;
  }
  state.counters["values"] = static_cast<double>(seen);
  state.counters["input_mb"] = static_cast<double>(fs::file_size(input.path)) / 1e6;
  state.counters["output_mb"] = static_cast<double>(fs::file_size(out_dir / "output.xlsx")) / 1e6;
  state.counters["job_s"] = total;
  auto at = [&](core::Phase p) { return starts[static_cast<std::size_t>(p)]; };
  state.counters["collect_s"] = at(core::Phase::SCAN);
  state.counters["scan_s"] = at(core::Phase::REWRITE) - at(core::Phase::SCAN);
  state.counters["rewrite_s"] = at(core::Phase::VALIDATE) - at(core::Phase::REWRITE);
  state.counters["validate_s"] = at(core::Phase::COMMIT) - at(core::Phase::VALIDATE);
  state.counters["commit_s"] = total - at(core::Phase::COMMIT);
  state.counters["wipe_s"] = wipe;
  if (unzip_zip) {
    state.counters["unzip_zip_s"] = *unzip_zip;
    state.counters["x_unzip_zip"] = total / *unzip_zip;
  }
}

void BM_ValueExportTwoCores(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { job(s, 2); });
}

void BM_ValueExportAllCores(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { job(s, 0); });
}

BENCHMARK(BM_ValueExportTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ValueExportAllCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The benchmark program is also the executable of the pools the job starts.
int main(int argc, char** argv) {
  return morva::bench::benchmarks_or_child(argc, argv, &morva::core::formats::sheets::run_child);
}
