// The rewrite pass of the workbook writer on several processes, over the generated
// workbook of the export benchmark (xlsx_workbook.hpp: 1,000,000 rows by
// default, MORVA_BENCH_XLSX_ROWS overrides it). The same open file is
// exported with 1 process (the sequential pass) and with a pool of 2 and of 4
// processes; the pool takes as many processes as the affinity set has
// processors (at most 4), so a pool run of fewer processes than that narrows
// this process's affinity set to as many processors, which its own threads
// (the output's deflate among them) then share too.
//
// Measured in the same run, on the same package:
// - "p1_s", "p2_s", "p4_s": the rewrite pass with 1, 2 and 4 processes;
// - "deflate4_s": every member's uncompressed bytes deflated at level 6 by 4
//   threads, each member cut into 4 pieces compressed side by side (as a
//   parallel gzip does), the compression alone (reading and inflating the
//   input are not timed);
// and reported as "x<n>_p1" (p<n>_s / p1_s) and "x<n>_deflate4"
// (p<n>_s / deflate4_s). "e<n>_s" is the collect pass followed by the rewrite pass, as an export
// runs them (a parallel collect pass hands its first occurrences to the rewrite pass), and
// "xe<n>_e1" its ratio to the sequential export. A process count the machine cannot give is left
// out with a message. Every run must give the sequential run's digest and
// counts, or the benchmark fails.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "pool_main.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::seconds_of;
using morva::bench::StubReplacements;

namespace fs = std::filesystem;
namespace container = morva::core::formats::container;
namespace sheets = morva::core::formats::sheets;
namespace xlsx = morva::core::formats::sheets::xlsx;

// Restores the affinity set it found when it goes.
class AffinityScope {
 public:
  AffinityScope() {
    CPU_ZERO(&saved_);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("affinity");
  }
  ~AffinityScope() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  AffinityScope(const AffinityScope&) = delete;
  AffinityScope& operator=(const AffinityScope&) = delete;

  int available() const { return CPU_COUNT(&saved_); }
  // The first `n` processors of the saved set.
  void narrow(int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("affinity");
  }

 private:
  cpu_set_t saved_;
};

// Seconds of 4 threads deflating every member: each member's bytes cut into 4
// pieces, one raw level-6 stream per piece.
double deflate4_seconds(const xlsx::OoxmlPackage& pkg) {
  constexpr int kThreads = 4;
  double total = 0;
  for (const std::string& name : pkg.names()) {
    if (name.ends_with('/')) continue;
    const std::string data = pkg.open(name)->read_all();
    const std::size_t piece = (data.size() + kThreads - 1) / kThreads;
    total += seconds_of([&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        const std::size_t from = std::min(data.size(), piece * static_cast<std::size_t>(t));
        const std::size_t n = std::min(piece, data.size() - from);
        threads.emplace_back([&data, from, n] {
          z_stream z{};
          if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
          std::vector<Bytef> out(deflateBound(&z, static_cast<uLong>(n)));
          z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
          z.avail_in = static_cast<uInt>(n);
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, Z_FINISH);
          deflateEnd(&z);
        });
      }
      for (std::thread& t : threads) t.join();
    });
  }
  return total;
}

struct Run {
  double seconds = 0;
  std::map<std::string, std::string> digests;
  std::int64_t asked = 0;
  std::int64_t repeats = 0;
};

// The rewrite pass alone, or the collect pass then the rewrite pass as an export runs them (a
// parallel collect pass keeps the first occurrences, so the rewrite pass skips finding them again).
Run export_once(sheets::SheetsFile& sf, bool parallel, const fs::path& out, bool collect_pass) {
  fs::remove(out);
  sf.parallel = parallel;
  std::vector<xlsx::SheetContext> ctx = morva::bench::contexts();
  StubReplacements stub;
  Run run;
  xlsx::XlsxWriteOptions options;
  options.digests = &run.digests;
  run.seconds = seconds_of([&] {
    if (collect_pass) {
      auto values = xlsx::iter_xlsx_values(sf, ctx);
      while (values.next()) {
      }
    }
    xlsx::write_xlsx(sf, ctx, stub, out, options);
  });
  run.asked = stub.asked;
  run.repeats = stub.repeats;
  return run;
}

void parallel_rewrite_pass(benchmark::State& state) {
  const morva::bench::Generated& input = morva::bench::workbook();
  sheets::SheetsFile sf(sheets::open_source(input.path), morva::bench::scratch().dir());
  sf.inventory();
  sf.shared_strings();
  sf.styles();
  const double deflate4_s = deflate4_seconds(sf.package());
  const fs::path out = morva::bench::scratch().dir() / "parallel.xlsx";

  AffinityScope affinity;
  // Process count -> the rewrite pass alone, and the collect pass with the rewrite pass.
  std::map<int, Run> runs;
  std::map<int, Run> exports;
  for (auto _ : state) {
    runs[1] = export_once(sf, false, out, false);
    exports[1] = export_once(sf, false, out, true);
    for (int n : {2, 4}) {
      if (affinity.available() < n) continue;
      // Narrowed only when the pool would otherwise take more processes.
      const bool narrow = std::min(affinity.available(), 4) > n;
      if (narrow) affinity.narrow(n);
      runs[n] = export_once(sf, true, out, false);
      exports[n] = export_once(sf, true, out, true);
      if (narrow) affinity.narrow(affinity.available());
    }
    state.SetIterationTime(runs[1].seconds);
  }
  for (const auto* set : {&runs, &exports}) {
    for (const auto& [n, run] : *set) {
      if (run.digests != runs[1].digests || run.asked != runs[1].asked ||
          run.repeats != runs[1].repeats) {
        state.SkipWithError("a parallel run differs from the sequential one");
        return;
      }
    }
  }
  state.counters["sheet_mb"] = static_cast<double>(input.facts.sheet_bytes) / 1e6;
  state.counters["deflate4_s"] = deflate4_s;
  for (int n : {1, 2, 4}) {
    const auto it = runs.find(n);
    if (it == runs.end()) {
      std::fprintf(stderr, "fewer than %d processors: no figures for %d processes\n", n, n);
      continue;
    }
    const std::string k = std::to_string(n);
    state.counters["p" + k + "_s"] = it->second.seconds;
    state.counters["x" + k + "_p1"] = it->second.seconds / runs[1].seconds;
    state.counters["x" + k + "_deflate4"] = it->second.seconds / deflate4_s;
    state.counters["e" + k + "_s"] = exports[n].seconds;
    state.counters["xe" + k + "_e1"] = exports[n].seconds / exports[1].seconds;
  }
}

void BM_ParallelRewritePass(benchmark::State& state) {
  morva::bench::run_guarded(state, parallel_rewrite_pass);
}

BENCHMARK(BM_ParallelRewritePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The benchmark program is also the executable of its pool processes.
int main(int argc, char** argv) {
  return morva::bench::benchmarks_or_child(argc, argv,
                                           &morva::core::formats::sheets::xlsx::run_child);
}
