// The held validation of an anonymised copy: validate_xlsx over the copy of a
// generated workbook of 1,000,000 rows x 10 columns (MORVA_BENCH_XLSX_ROWS
// overrides the row count) whose column C below the header is one target of
// shared-string names (200,000 distinct values, each met about five times).
// The copy is written once by the workbook writer, with its digests, outside
// the timings; the job's originals are the 200,000 names. The validation
// must hold (ok, no finding): it reads the worksheet twice (the cell check
// and the pass that checks its XML and keeps its tail), the shared-string
// table and every other part once.
//
// Measured in the same run, on the same copy: "inflate_s", reading every
// member of the package through the engine's ZIP reader to its end, with
// nothing done to the bytes; "x_inflate" is the validation's time divided by
// it. "peak_mib" is the process's resident peak during the validation (VmHWM
// reset before it), "added_mib" what it added to the resident size it
// started from.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/secrets.hpp"
#include "pool_main.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::peak_mib;
using morva::bench::seconds_of;
using morva::bench::start_peak;

namespace fs = std::filesystem;
namespace container = morva::core::formats::container;
namespace sheets = morva::core::formats::sheets;
namespace xlsx = morva::core::formats::sheets::xlsx;
using morva::core::LocatedValue;
using morva::core::SecretValueSet;
using morva::core::Value;
using morva::core::ValueKind;
using morva::core::formats::ReplacementSource;
using morva::core::formats::ValidationResult;

// Seconds to read every member of the package at `path` to its end.
double inflate_seconds(const fs::path& path) {
  auto src = morva::core::io::FileSource::open(path);
  container::ZipReader zip(src);
  std::vector<char> buffer(std::size_t{1} << 20);
  return seconds_of([&] {
    for (const container::ZipInfo& info : zip.entries()) {
      if (info.filename.ends_with('/')) continue;
      auto member = zip.open(info);
      while (member->read(buffer.data(), buffer.size()) > 0) {
      }
    }
  });
}

void held_validation(benchmark::State& state) {
  const fs::path in = morva::bench::workbook().path;
  const fs::path out = morva::bench::scratch().dir() / "output.xlsx";
  fs::remove(out);

  sheets::SheetsFile sf(sheets::open_source(in), morva::bench::scratch().dir());
  std::vector<xlsx::SheetContext> contexts = morva::bench::contexts();
  morva::bench::StubReplacements stub;
  xlsx::XlsxWriteOptions options;
  options.digests = &sf.digests;
  xlsx::write_xlsx(sf, contexts, stub, out, options);
  SecretValueSet originals;
  for (std::int64_t i = 0; i < morva::bench::WorkbookSpec{}.customers; ++i) {
    originals.add(morva::core::replace::normalize(morva::bench::customer_name(i)));
  }
  const std::vector<sheets::XlsxSheet> sheets_to_check = {
      {"s1", "xl/worksheets/sheet1.xml", *contexts[0].zones}};
  const double inflate_s = inflate_seconds(out);

  double seconds = 0;
  double peak = 0;
  double added = 0;
  ValidationResult result;
  for (auto _ : state) {
    const double base = start_peak();
    seconds = seconds_of([&] {
      result = sheets::validate_xlsx(sf.structure(), out, sheets_to_check, originals, sf.digests,
                                     {}, &sf.package());
    });
    peak = peak_mib();
    added = peak - base;
    state.SetIterationTime(seconds);
  }
  if (!result.ok || !result.warnings.empty()) {
    state.SkipWithError("the copy did not validate as it stands");
    return;
  }
  state.counters["output_mb"] = static_cast<double>(fs::file_size(out)) / 1e6;
  state.counters["validate_s"] = seconds;
  state.counters["inflate_s"] = inflate_s;
  state.counters["x_inflate"] = seconds / inflate_s;
  state.counters["peak_mib"] = peak;
  state.counters["added_mib"] = added;
  for (const auto& [step, ms] : result.timings)
    state.counters[step + "_ms"] = static_cast<double>(ms);
}

void BM_HeldValidation(benchmark::State& state) {
  morva::bench::run_guarded(state, held_validation);
}

BENCHMARK(BM_HeldValidation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The benchmark program is also the executable of the pool that checks the
// big worksheet's cells.
int main(int argc, char** argv) {
  return morva::bench::benchmarks_or_child(argc, argv, &morva::core::formats::sheets::run_child);
}
