// The restore of the generated workbook of 1,000,000 rows x 10 columns
// (MORVA_BENCH_XLSX_ROWS overrides the row count; column C below the header
// is the one zone, 200,000 distinct customers), beside the export of the same
// file in the same run.
//
// One run: the export with a Key (the job driver, the way the export's worker
// runs it), the Key sealed, then the restore of the anonymised copy with the
// original and that Key (the way the restore's worker runs it), then the AI
// text tool's maps, from scratch and from the pairs the restore kept. The
// work runs in this process (the product's worker processes add their
// start, a small fixed cost); the originals' passes may use pools, as in the
// worker.
//
// Both workers are handed the worksheets' measure that the session took when
// the file was opened, as the engine hands it to them.
//
// Figures: "export_s" and "restore_s" and their ratio "x_export" (the aim is
// at most 0.5), "export_collect_s" the export's own collect phase (its two
// reads of the original); the restore split into "match_s" (the originals put in the
// Key's order), "replay_s" (the export's decisions rebuilt: "collect_s",
// the collect pass with the read of every value that keeps fakes apart from the
// values outside the zones, the export's own two reads, and "decide_s", the rewrite
// pass's questions without writing), "write_s" (the restored
// copy) and "commit_s"; "replay_x_export", the replay's share of the
// export; "text_scratch_s" (the text tool's preparation, its maps and word
// finders, by a replay of its own, until the maps are ready, with
// "text_scratch_x_export", the aim at most a third) and "text_kept_s" (the
// same from the kept pairs, the aim under 1 s); "pairs" and "pairs_mib", the
// kept pairs and their size.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/mapping/kept_pairs.hpp"
#include "morva/core/restore/mapping/replay.hpp"
#include "morva/jobs/pipeline/driver.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "morva/jobs/restore/maps_from_parts.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "pool_main.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::Generated;
using morva::bench::scratch;
using morva::bench::seconds_of;
using morva::bench::workbook;

namespace fs = std::filesystem;
namespace core = morva::core;
namespace sheets = morva::core::formats::sheets;
namespace pipeline = morva::core::pipeline;
namespace restore = morva::core::restore;

using Clock = std::chrono::steady_clock;

// The text tool's preparation once it holds the pairs: the maps, then the
// word finders of both directions, as the engine builds them before it
// answers that the tool is ready.
restore::text::TextMaps prepared_maps(const restore::KeptPairs& kept) {
  restore::text::TextMaps maps = restore::run::text_maps_of(kept);
  maps.build_finders();
  return maps;
}

// Seconds from a start to the opening event of each phase.
struct PhaseClock {
  Clock::time_point t0 = Clock::now();
  std::array<double, 16> starts{};
  core::ProgressSink sink() {
    return [this](const core::ProgressEvent& e) {
      if (e.percent != 0 || e.done != 0) return;
      double& at = starts[static_cast<std::size_t>(e.phase)];
      if (at == 0) at = std::chrono::duration<double>(Clock::now() - t0).count();
    };
  }
  double at(core::Phase p) const { return starts[static_cast<std::size_t>(p)]; }
};

// `column`: the zone's column below the header, 3 (C, customer names) or
// another of the generated ones (4, D: amounts, a number zone).
void restore_bench(benchmark::State& state, std::int64_t column = 3) {
  const Generated& input = workbook();  // generated outside the timings
  const sheets::SheetsAdapter adapter(sheets::restore_writers());
  const fs::path tmp = scratch().dir() / "restore-tmp";
  const fs::path copy_tmp = scratch().dir() / "restore-copy";
  const fs::path out_dir = scratch().dir() / "restore-out";
  fs::create_directories(tmp);
  fs::create_directories(copy_tmp);
  fs::create_directories(out_dir);
  const std::int64_t last_row = input.facts.zone_cells + 1;
  const std::vector<core::Target> targets = {core::Target(
      "z1", "sheets", {std::make_shared<sheets::CellRange>("s1", 2, column, last_row, column)},
      column == 3 ? "Customer" : "Zone")};

  double export_s = 0;
  double restore_s = 0;
  double text_scratch_s = 0;
  double text_kept_s = 0;
  PhaseClock phases;
  PhaseClock export_phases;
  restore::RestoreCounts counts;
  std::size_t pair_count = 0;
  std::size_t pair_bytes = 0;
  // The session measured the worksheets when the user opened the file, and
  // hands the measure to the export's and the restore's workers.
  sheets::MeasuredExtents measured;
  {
    std::unique_ptr<core::formats::OpenFile> f = adapter.open(input.path, std::nullopt, tmp);
    (void)sheets::as_sheets(*f).inventory();
    measured = sheets::as_sheets(*f).measured_extents;
    f->close();
  }
  for (auto _ : state) {
    const fs::path copy = out_dir / "copy.xlsx";
    fs::remove(copy);
    restore::Bytes key;
    {
      std::unique_ptr<core::formats::OpenFile> f = adapter.open(input.path, std::nullopt, tmp);
      sheets::as_sheets(*f).parallel = true;
      sheets::as_sheets(*f).measured_extents = measured;
      restore::KeyMaterial material;
      core::replace::KeyedSecret session;
      pipeline::JobOptions options;
      options.key = &material;
      export_phases = PhaseClock{};
      options.progress = export_phases.sink();
      export_s = seconds_of([&] {
        pipeline::JobResult r =
            pipeline::anonymize(adapter, pipeline::Member(*f, targets, copy), session, options);
        r.originals->wipe();
        key =
            restore::run::build_key(adapter, targets, session.secret(), material, r.cleaned, "en");
      });
      f->close();
    }

    std::unique_ptr<core::formats::OpenFile> original = adapter.open(input.path, std::nullopt, tmp);
    // Marked as the restore's worker marks the originals.
    sheets::as_sheets(*original).parallel = true;
    sheets::as_sheets(*original).residual_prescans = false;
    sheets::as_sheets(*original).measured_extents = measured;
    std::unique_ptr<core::formats::OpenFile> derived = adapter.open(copy, std::nullopt, copy_tmp);
    const fs::path dest = out_dir / "restored.xlsx";
    fs::remove(dest);
    restore::KeptPairs kept;
    phases = PhaseClock{};
    restore_s = seconds_of([&] {
      counts = restore::run::restore_file(
          adapter, {original.get()}, *derived, key, adapter.output_suffix(*original), dest,
          phases.sink(),
          [&adapter](core::formats::OpenFile& d, const std::vector<core::formats::OpenFile*>& files,
                     const restore::ReverseMap& reverse, const fs::path& out) {
            return sheets::restore::restore_with_originals(adapter, d, files, reverse, out);
          },
          &kept);
    });
    pair_count = kept.size();
    pair_bytes = kept.bytes_size();

    // As the text tool prepares without kept pairs: the replay (in its
    // worker), handing its pairs over in parts, into maps made beside its
    // decisions, then the maps finished with the rest of the pairs, while the
    // worker, its answer sent, wipes what else the replay made. The worker
    // opens the original afresh: nothing the restore's read of it noted is
    // at hand.
    original->close();
    original = adapter.open(input.path, std::nullopt, tmp);
    sheets::as_sheets(*original).parallel = true;
    sheets::as_sheets(*original).residual_prescans = false;
    sheets::as_sheets(*original).measured_extents = measured;
    // The tool is ready once its maps are: the maps are wiped only when the
    // workspace lets them go, and the worker's wipe is its own business.
    {
      std::future<void> worker_wipes;
      restore::text::TextMaps maps;
      text_scratch_s = seconds_of([&] {
        restore::run::MapsFromParts parts;
        const restore::run::PairParts handed{
            .take =
                [&parts](restore::KeptPairs&& part) {
                  parts.take(restore::KeptPairs::parse(part.bytes()));
                },
            .size = restore::run::TEXT_PART_PAIRS};
        restore::run::ReplayedPairs replayed = restore::run::replay_pairs(
            adapter, {original.get()}, key, adapter.output_suffix(*original), {}, handed);
        worker_wipes = restore::let_go_beside(std::move(replayed.leftovers));
        maps = parts.finish(restore::KeptPairs::parse(replayed.pairs.bytes())).maps;
        maps.build_finders();
      });
      worker_wipes.wait();
      maps.wipe();
    }
    {
      restore::text::TextMaps maps;
      text_kept_s = seconds_of([&] { maps = prepared_maps(kept); });
      maps.wipe();
    }
    kept.wipe();
    original->close();
    derived->close();
    state.SetIterationTime(restore_s);
  }
  if (counts.cells != input.facts.zone_cells) {
    state.SkipWithError("the restore did not put every zone cell back");
    return;
  }
  const double collect = phases.at(core::Phase::COLLECT);
  const double rewrite = phases.at(core::Phase::REWRITE);
  const double write = phases.at(core::Phase::WRITE);
  const double commit = phases.at(core::Phase::COMMIT);
  state.counters["cells"] = static_cast<double>(counts.cells);
  state.counters["export_s"] = export_s;
  state.counters["restore_s"] = restore_s;
  state.counters["x_export"] = restore_s / export_s;
  // The export's own reads of the original, as the replay repeats them.
  state.counters["export_collect_s"] =
      export_phases.at(core::Phase::SCAN) - export_phases.at(core::Phase::COLLECT);
  state.counters["match_s"] = collect;
  state.counters["collect_s"] = rewrite - collect;
  state.counters["decide_s"] = write - rewrite;
  state.counters["replay_s"] = write - collect;
  state.counters["replay_x_export"] = (write - collect) / export_s;
  state.counters["write_s"] = commit - write;
  state.counters["commit_s"] = restore_s - commit;
  state.counters["text_scratch_s"] = text_scratch_s;
  state.counters["text_scratch_x_export"] = text_scratch_s / export_s;
  state.counters["text_kept_s"] = text_kept_s;
  state.counters["pairs"] = static_cast<double>(pair_count);
  state.counters["pairs_mib"] = static_cast<double>(pair_bytes) / 1048576.0;
}

void BM_RestoreBesideExport(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { restore_bench(s); });
}

// A number zone (the amounts): the export and its replay keep the fakes apart
// from every number and date the workbook holds.
void BM_RestoreBesideExportNumberZone(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& s) { restore_bench(s, 4); });
}

BENCHMARK(BM_RestoreBesideExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RestoreBesideExportNumberZone)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The text tool's preparation alone from kept pairs shaped as the workbook's
// zone: 200,000 customers, each a name and a number, faked as another name
// and number.
void BM_TextMapsFromKeptPairs(benchmark::State& state) {
  restore::KeptPairs kept;
  for (std::int64_t i = 0; i < 200'000; ++i) {
    kept.add(core::Raw(morva::bench::customer_name(i)),
             core::Raw(morva::bench::customer_name(i * 7919 % 200'003 + 300'000)));
  }
  for (auto _ : state) {
    restore::text::TextMaps maps = prepared_maps(kept);
    benchmark::DoNotOptimize(maps.redacted_count());
    maps.wipe();
  }
  state.counters["pairs"] = static_cast<double>(kept.size());
}

BENCHMARK(BM_TextMapsFromKeptPairs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The program is also the executable of the pools the passes start.
int main(int argc, char** argv) {
  return morva::bench::benchmarks_or_child(argc, argv, &morva::core::formats::sheets::run_child);
}
