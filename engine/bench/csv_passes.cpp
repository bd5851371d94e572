// Throughput of the delimited-text passes on a generated CSV (200 MB by
// default; MORVA_BENCH_CSV_MB overrides), against a plain read+write copy of
// the same file measured in the same run. Each benchmark reports
// "x_copy": its time divided by the copy's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/csv/writer.hpp"

namespace sheets = morva::core::formats::sheets;
using Clock = std::chrono::steady_clock;

namespace {

// The folder is made on the first call and kept in a static, so the input, the copy and the
// rewritten output share it until main removes it.
std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morva-bench-csv-XXXXXX").string();
    // mkdtemp puts the final name into the string's own buffer, so the path must be built from
    // tmpl after this call.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// A CSV with a header, short and quoted fields, decimal commas and dates.
const std::filesystem::path& input() {
  // Generated once, on first use, so the reference copy and the passes read the same bytes.
  static const std::filesystem::path path = [] {
    std::size_t mb = 200;
    // atoi gives 0 for text that is no number; the floor of 1 turns that, 0 and negative sizes
    // into 1 MB.
    if (const char* env = std::getenv("MORVA_BENCH_CSV_MB")) mb = std::max(1, std::atoi(env));
    const std::size_t target = mb << 20;
    auto p = scratch() / "input.csv";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string chunk = "id;name;city;amount;date;note\r\n";
    std::size_t written = 0;
    // written grows only when a chunk is flushed, so the file ends up to about one chunk (1 MiB)
    // past the target.
    for (std::size_t i = 1; written < target; ++i) {
      chunk += std::to_string(i);
      chunk += ";Person ";
      // 7919 shares no factor with 100000, so the numbers look shuffled and repeat only after
      // 100,000 rows: row 1 gives 7919, row 13 gives 2947.
      chunk += std::to_string(i * 7919 % 100000);
      // Every fifth row has the delimiter inside quotes, so splitting at each semicolon would
      // miscount its fields.
      chunk += i % 5 ? ";K\xC3\xB6ln;" : ";\"Saint-\xC3\x89tienne; Loire\";";
      chunk += std::to_string(i % 9973);
      chunk += ",";
      chunk += std::to_string(i % 100);
      chunk += ";13.05.2021;";
      // Every eleventh row has doubled quotes and a line break inside its note, so one record
      // spans two lines.
      chunk += i % 11 ? "plain note" : "\"quoted \"\"note\"\"\r\nover lines\"";
      chunk += "\r\n";
      if (chunk.size() > (1u << 20)) {
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        written += chunk.size();
        chunk.clear();
      }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void plain_copy() {
  std::FILE* in = std::fopen(input().c_str(), "rb");
  std::FILE* out = std::fopen((scratch() / "copy.csv").c_str(), "wb");
  std::string buf(1u << 20, '\0');
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
  std::fclose(in);
  std::fclose(out);
}

// Seconds of one plain copy: the best of three, measured once per run.
double reference_seconds() {
  static const double seconds = [] {
    double best = 1e30;
    // The first round also generates the input, inside plain_copy's call of input(); taking the
    // minimum drops that time.
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      plain_copy();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

sheets::csv::CsvDialect dialect() {
  // Must match what input() writes: semicolons, double quotes, CRLF, decimal commas and day-first
  // dates such as 13.05.2021.
  return sheets::csv::CsvDialect{"utf-8", false, ';', '"', "\r\n", ",", "DMY", {}, 0, 0, 0};
}

// `prepare` runs before each timed `body`, outside the time.
template <typename Body, typename Prepare = void (*)()>
void run(
    benchmark::State& state, Body body, Prepare prepare = [] {}) {
  // Taken before the loop, so that neither generating the file nor the reference copies count in
  // total.
  const double ref = reference_seconds();
  double total = 0;
  for (auto _ : state) {
    prepare();
    auto t0 = Clock::now();
    body();
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(input()));
  state.SetBytesProcessed(state.iterations() * size);
  // Mean seconds per iteration over the reference: 1.2 s for 3 iterations against a 0.1 s copy
  // gives 4. The library's own times also include prepare; this figure does not.
  state.counters["x_copy"] = total / static_cast<double>(state.iterations()) / ref;
}

void BM_PlainCopy(benchmark::State& state) {
  run(state, plain_copy);
}

void BM_CollectPass_OneColumn(benchmark::State& state) {
  sheets::csv::CsvZones zones;
  zones.empty = false;
  zones.lookup = [](std::int64_t row, std::int64_t col) -> std::optional<std::string_view> {
    // Columns count from 1, so 2 is "name"; row 1 is the header and stays outside the zone.
    if (col == 2 && row > 1) return std::string_view("z1");
    return std::nullopt;
  };
  sheets::csv::CsvSheet sheet{"s1", zones, 1, {{2, "name"}}};
  const auto d = dialect();
  run(state, [&] {
    auto values = sheets::csv::iter_csv_values(input(), d, sheet);
    std::int64_t n = 0;
    while (values.next()) ++n;
    // Keeps the count observable, so the compiler cannot drop it as unused.
    benchmark::DoNotOptimize(n);
  });
}

void BM_RewritePass_Identity(benchmark::State& state) {
  sheets::csv::CsvSheet sheet{"s1", std::nullopt, 0, {}};
  const auto d = dialect();
  // An empty optional for each value: the pass asks for replacements but is given none.
  auto none = [](const morva::core::LocatedValue&) { return std::optional<morva::core::Value>(); };
  // The output is created exclusively: the last run's copy goes first.
  const auto out = scratch() / "out.csv";
  run(
      state, [&] { sheets::csv::write_csv(input(), d, sheet, none, out); },
      [&] { std::filesystem::remove(out); });
}

}  // namespace

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CollectPass_OneColumn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RewritePass_Identity)->Unit(benchmark::kMillisecond)->Iterations(3);

// Written out instead of BENCHMARK_MAIN so that the scratch folder can be deleted after the last
// benchmark; with the error code, a failed removal does not throw.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return 0;
}
