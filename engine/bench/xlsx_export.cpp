// The rewrite pass of the workbook writer: the anonymised copy of a generated workbook
// of 1,000,000 rows x 10 columns (MORVA_BENCH_XLSX_ROWS overrides the row
// count) whose column C below the header is one target of shared-string texts
// (200,000 distinct values, each met about five times). The fakes come from a
// small deterministic stub, so the figures are the writer's own: streaming the
// worksheet through the cell callback, the shared-string table and
// re-deflating every member.
//
// Measured in the same run, on the same package:
// - "unzip_zip_s": the system's `unzip -q` then `zip -6 -q -r`, what a user
//   would do by hand to repack the file (absent when the tools are missing);
// - "zlib_s": single-thread zlib deflate at level 6 of every member's
//   uncompressed bytes, the compression alone (reading and inflating the input
//   are not timed);
// and reported as "x_unzip_zip" and "x_zlib": the rewrite pass's time divided by each.
// "peak_mib" is the process's resident peak during the rewrite pass (VmHWM reset before
// it, so the generator's buffers do not count); "added_mib" is what the pass
// added to the resident size it started from. The readers of the open file
// (package, structure, inventory, shared strings, styles) are built before
// the pass, as the collect pass would have built them; "open_s" is their time.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/model.hpp"
#include "morva/core/values.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::contexts;
using morva::bench::Generated;
using morva::bench::peak_mib;
using morva::bench::scratch;
using morva::bench::seconds_of;
using morva::bench::start_peak;
using morva::bench::StubReplacements;
using morva::bench::unzip_zip_seconds;
using morva::bench::workbook;

namespace fs = std::filesystem;
namespace container = morva::core::formats::container;
namespace sheets = morva::core::formats::sheets;
namespace xlsx = morva::core::formats::sheets::xlsx;

// ---- the references ------------------------------------------------------------

// Seconds spent in zlib deflate (one stream per member, level 6, raw) over
// every member's uncompressed bytes; reading and inflating are not counted.
double zlib_seconds(const xlsx::OoxmlPackage& pkg) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<Bytef> out(std::size_t{1} << 20);
  std::string piece;
  double total = 0;
  for (const std::string& name : pkg.names()) {
    if (name.ends_with('/')) continue;
    container::MemberSource input(pkg.open(name));
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib");
    }
    for (;;) {
      input.read_into(piece, kChunk);
      const bool last = piece.empty();
      z.next_in = reinterpret_cast<Bytef*>(piece.data());
      z.avail_in = static_cast<uInt>(piece.size());
      total += seconds_of([&] {
        int rc;
        do {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
      });
      if (last) break;
    }
    deflateEnd(&z);
  }
  return total;
}

// ---- the benchmark -------------------------------------------------------------

void rewrite_pass(benchmark::State& state) {
  const Generated& input = workbook();  // generated outside the timings
  const std::optional<double> unzip_zip = unzip_zip_seconds(workbook().path);
  if (!unzip_zip) std::fprintf(stderr, "unzip or zip not found: no x_unzip_zip figure\n");

  sheets::SheetsFile sf(sheets::open_source(input.path), scratch().dir());
  const double open_s = seconds_of([&] {
    sf.inventory();
    sf.shared_strings();
    sf.styles();
  });
  const double zlib_s = zlib_seconds(sf.package());

  const fs::path out = scratch().dir() / "output.xlsx";
  double pass = 0;
  double peak = 0;
  double added = 0;
  StubReplacements stub;
  for (auto _ : state) {
    fs::remove(out);
    std::vector<xlsx::SheetContext> ctx = contexts();
    stub = StubReplacements();
    const double base = start_peak();
    pass = seconds_of([&] { xlsx::write_xlsx(sf, ctx, stub, out); });
    peak = peak_mib();
    added = peak - base;
    state.SetIterationTime(pass);
  }
  if (stub.asked + stub.repeats != input.facts.zone_cells || stub.kept_repeats != 0) {
    state.SkipWithError("the zone's cells were not all replaced");
    return;
  }
  state.counters["sheet_mb"] = static_cast<double>(input.facts.sheet_bytes) / 1e6;
  state.counters["output_mb"] = static_cast<double>(fs::file_size(out)) / 1e6;
  state.counters["fakes"] = static_cast<double>(stub.asked);
  state.counters["open_s"] = open_s;
  state.counters["rewrite_s"] = pass;
  state.counters["zlib_s"] = zlib_s;
  state.counters["x_zlib"] = pass / zlib_s;
  if (unzip_zip) {
    state.counters["unzip_zip_s"] = *unzip_zip;
    state.counters["x_unzip_zip"] = pass / *unzip_zip;
  }
  state.counters["peak_mib"] = peak;
  state.counters["added_mib"] = added;
}

void BM_RewritePass(benchmark::State& state) {
  morva::bench::run_guarded(state, rewrite_pass);
}

BENCHMARK(BM_RewritePass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
