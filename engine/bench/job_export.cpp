// The whole export job of one generated workbook of 1,000,000 rows x 10
// columns (MORVA_BENCH_XLSX_ROWS overrides the row count) whose column C
// below the header is the one zone: the job driver with the real session and
// anonymiser, through the spreadsheet adapter — the collect pass, prepare, the residual
// scan, the rewrite pass, validation, the HTML report and the commit.
//
// Measured in the same run, on the same package: the system's `unzip -q`
// then `zip -6 -q -r` (what a user would do by hand to repack the file),
// reported as "unzip_zip_s", and the job's time divided by it as
// "x_unzip_zip" (absent when the tools are missing). "peak_mib" is the
// process's resident peak during the job (VmHWM reset before it, so the
// generator's buffers do not count); "added_mib" what the job added to the
// resident size it started from. "peak_mib" is this process's alone; the
// pools' processes are counted in "child_peak_mib", the largest peak of any
// one of them, and in "all_peak_mib", the largest memory of this process and
// its children together, their proportional set sizes (shared pages counted
// once), and "all_rss_peak_mib", the same with resident sizes (shared pages
// counted in every process), all sampled every 10 ms during the job (see
// TreeMemory). Target: x_unzip_zip at most 1.0 with all_peak_mib under 500.
// "collect_s" to "commit_s" split the job's time by phase (from each phase's
// opening progress event to the next one's), and "collect_mib" to
// "commit_mib" this process's resident peak the same way, and
// "validate_<step>_s" the validation's own steps.
//
// MORVA_BENCH_KEEP_OUTPUT names a folder that receives a copy of the
// anonymised package; the session's secret is then a fixed one, so that two
// builds can be checked to write the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "pool_main.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::Generated;
using morva::bench::peak_mib;
using morva::bench::scratch;
using morva::bench::seconds_of;
using morva::bench::start_peak;
using morva::bench::unzip_zip_seconds;
using morva::bench::workbook;

namespace fs = std::filesystem;
namespace core = morva::core;
namespace sheets = morva::core::formats::sheets;
namespace pipeline = morva::core::pipeline;

// `column`: the zone's column below the header, 3 (C, customer names) or
// another of the generated ones (4, D: amounts, a number zone).
void job(benchmark::State& state, bool parallel, std::int64_t column = 3) {
  const Generated& input = workbook();  // generated outside the timings
  const std::optional<double> unzip_zip = unzip_zip_seconds(input.path);
  if (!unzip_zip) std::fprintf(stderr, "unzip or zip not found: no x_unzip_zip figure\n");

  const sheets::SheetsAdapter adapter;
  const fs::path tmp = scratch().dir() / "job";
  const fs::path out_dir = scratch().dir() / "out";
  fs::create_directories(tmp);
  fs::create_directories(out_dir);
  const std::int64_t last_row = input.facts.zone_cells + 1;
  const std::vector<core::Target> targets = {core::Target(
      "z1", "sheets", {std::make_shared<sheets::CellRange>("s1", 2, column, last_row, column)},
      column == 3 ? "Customer" : "Zone")};

  double total = 0;
  // Seconds from the job's start to the opening event of each phase.
  std::array<double, 16> starts{};
  std::array<double, 16> phase_peaks{};
  double peak = 0;
  double added = 0;
  double all_peak = 0;
  double all_rss_peak = 0;
  double child_peak = 0;
  std::int64_t seen = 0;
  bool ok = true;
  std::vector<std::pair<std::string, std::int64_t>> steps;  // the validation's, in ms
  for (auto _ : state) {
    std::unique_ptr<core::formats::OpenFile> f = adapter.open(input.path, std::nullopt, tmp);
    // What the export job does to every file it opens: its passes may run
    // in pools of processes.
    sheets::as_sheets(*f).parallel = parallel;
    const pipeline::Member member(*f, targets, out_dir / "output.xlsx");
    const char* keep = std::getenv("MORVA_BENCH_KEEP_OUTPUT");
    std::optional<core::replace::KeyedSecret> session;
    if (keep != nullptr) {
      session.emplace(std::vector<std::uint8_t>(32, 0x5a));
    } else {
      session.emplace();
    }
    pipeline::JobOptions options;
    const auto t0 = std::chrono::steady_clock::now();
    // The resident peak of each phase: read and reset at the opening of
    // the next. A validation pool's relay may repeat the opening event of
    // its phase from its own thread; only a new phase counts.
    std::atomic<int> current{-1};
    phase_peaks.fill(0);
    options.progress = [&](const core::ProgressEvent& e) {
      if (e.percent != 0 || e.done != 0) return;  // the opening event of each phase
      const int phase = static_cast<int>(e.phase);
      const int before = current.exchange(phase);
      if (before == phase) return;
      starts[static_cast<std::size_t>(phase)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (before >= 0) phase_peaks[static_cast<std::size_t>(before)] = peak_mib();
      start_peak();
    };
    const double base = start_peak();
    const morva::bench::TreeMemory tree;
    total = seconds_of([&] {
      pipeline::JobResult r = pipeline::anonymize(adapter, member, *session, options);
      seen = r.values_seen;
      ok = r.validation.ok;
      steps = r.validation.timings;
      r.originals->wipe();
    });
    if (const int last = current.load(); last >= 0) {
      phase_peaks[static_cast<std::size_t>(last)] = peak_mib();
    }
    all_peak = tree.all_peak_mib();
    all_rss_peak = tree.all_rss_peak_mib();
    child_peak = tree.child_peak_mib();
    peak = *std::max_element(phase_peaks.begin(), phase_peaks.end());
    if (current.load() < 0) peak = peak_mib();
    added = peak - base;
    f->close();
    if (keep != nullptr) {
      fs::copy_file(
          out_dir / "output.xlsx",
          fs::path(keep) / ((parallel ? "parallel" : "sequential") +
                            (column == 3 ? std::string() : "-" + std::to_string(column)) + ".xlsx"),
          fs::copy_options::overwrite_existing);
    }
    state.SetIterationTime(total);
  }
  if (!ok || seen != input.facts.zone_cells) {
    state.SkipWithError("the zone's cells were not all seen, or the copy did not validate");
    return;
  }
  state.counters["values"] = static_cast<double>(seen);
  state.counters["output_mb"] = static_cast<double>(fs::file_size(out_dir / "output.xlsx")) / 1e6;
  state.counters["job_s"] = total;
  // Where the time goes: the collect pass, the scan, the rewrite pass, validation, then the
  // report and the commit.
  auto at = [&](core::Phase p) { return starts[static_cast<std::size_t>(p)]; };
  state.counters["collect_s"] = at(core::Phase::SCAN);
  state.counters["scan_s"] = at(core::Phase::REWRITE) - at(core::Phase::SCAN);
  state.counters["rewrite_s"] = at(core::Phase::VALIDATE) - at(core::Phase::REWRITE);
  state.counters["validate_s"] = at(core::Phase::COMMIT) - at(core::Phase::VALIDATE);
  state.counters["commit_s"] = total - at(core::Phase::COMMIT);
  for (const auto& [step, ms] : steps) {
    state.counters["validate_" + step + "_s"] = static_cast<double>(ms) / 1000.0;
  }
  if (unzip_zip) {
    state.counters["unzip_zip_s"] = *unzip_zip;
    state.counters["x_unzip_zip"] = total / *unzip_zip;
  }
  state.counters["peak_mib"] = peak;
  state.counters["collect_mib"] = phase_peaks[static_cast<std::size_t>(core::Phase::COLLECT)];
  state.counters["scan_mib"] = phase_peaks[static_cast<std::size_t>(core::Phase::SCAN)];
  state.counters["rewrite_mib"] = phase_peaks[static_cast<std::size_t>(core::Phase::REWRITE)];
  state.counters["validate_mib"] = phase_peaks[static_cast<std::size_t>(core::Phase::VALIDATE)];
  state.counters["commit_mib"] = phase_peaks[static_cast<std::size_t>(core::Phase::COMMIT)];
  state.counters["added_mib"] = added;
  state.counters["child_peak_mib"] = child_peak;
  state.counters["all_peak_mib"] = all_peak;
  state.counters["all_rss_peak_mib"] = all_rss_peak;
}

// As the export job runs it (the open file's passes may use pools), and
// with every pass in this process.
void BM_ExportJob(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { job(s, true); });
}

void BM_ExportJobSequential(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { job(s, false); });
}

// A number zone (the amounts): the fakes are kept apart from every number
// and date the workbook holds, so the collect pass reads every value.
void BM_ExportJobNumberZone(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { job(s, true, 4); });
}

BENCHMARK(BM_ExportJob)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportJobNumberZone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportJobSequential)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The benchmark program is also the executable of the pools the job starts
// (the worksheet's cell check, the parallel passes).
int main(int argc, char** argv) {
  return morva::bench::benchmarks_or_child(argc, argv, &morva::core::formats::sheets::run_child);
}
