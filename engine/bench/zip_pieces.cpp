// Throughput of the ZIP writer's streamed member, deflated at level 6 in 1 MiB
// pieces on 1, 2 and 8 threads, over a generated worksheet of about 200 MB of
// XML fed in 64 KiB writes. Each run is reported as a ratio to single-thread
// zlib deflate (one stream, level 6) of the same bytes, measured in the same
// run: below 1 the pieces pay off. The archive goes to a sink that only counts
// bytes, so the disk is not measured. "peak_mib" is the resident memory the
// writer adds at its peak (VmHWM reset before the pass): a few pieces per
// thread, whatever the member's size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/io/sink.hpp"
#include "process_memory.hpp"

namespace {

using morva::bench::peak_mib;
using morva::bench::seconds_of;
using morva::bench::start_peak;

using namespace morva::core;
using namespace morva::core::formats::container;

constexpr std::size_t kTarget = 200'000'000;
constexpr std::size_t kWrite = 64 * 1024;

const std::string& sheet() {
  static const std::string s = [] {
    std::string out = "<worksheet><sheetData>";
    out.reserve(kTarget + 4096);
    for (std::uint64_t r = 1; out.size() < kTarget; ++r) {
      const std::string rs = std::to_string(r);
      out += "<row r=\"" + rs + "\">";
      for (int c = 0; c < 10; ++c) {
        out += "<c r=\"";
        out += static_cast<char>('A' + c);
        out += rs;
        if (c % 3 == 0) {
          out += "\" t=\"s\"><v>" + std::to_string((r * 7919 + c) % 50'000) + "</v></c>";
        } else {
          out += "\"><v>" + std::to_string(r * (c + 3) % 1'000'003) + "</v></c>";
        }
      }
      out += "</row>";
    }
    out += "</sheetData></worksheet>";
    return out;
  }();
  return s;
}

class CountingSink final : public io::SeekableSink {
 public:
  void write(std::string_view data) override { size += data.size(); }
  void write_at(std::uint64_t, std::string_view) override {}
  void commit() override {}
  void abandon() override {}
  std::uint64_t size = 0;
};

std::uint64_t zlib_deflate(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib");
  std::vector<Bytef> out(256 * 1024);
  std::uint64_t total = 0;
  for (std::size_t at = 0; at <= in.size(); at += kWrite) {
    const std::size_t n = std::min(kWrite, in.size() - std::min(at, in.size()));
    const bool last = at + kWrite >= in.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
    z.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      total += out.size() - z.avail_out;
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    if (last) break;
  }
  deflateEnd(&z);
  return total;
}

void BM_StreamedMember(benchmark::State& state) {
  const std::string& data = sheet();  // generated outside the timings
  std::uint64_t zlib_size = 0;
  const double floor = seconds_of([&] { zlib_size = zlib_deflate(data); });
  const auto threads = static_cast<unsigned>(state.range(0));
  double pass = 0;
  double peak = 0;
  std::uint64_t size = 0;
  for (auto _ : state) {
    const double base = start_peak();
    pass = seconds_of([&] {
      CountingSink sink;
      ZipWriter zip(sink, {.threads = threads});
      zip.begin("xl/worksheets/sheet1.xml");
      for (std::size_t at = 0; at < data.size(); at += kWrite)
        zip.write(std::string_view(data).substr(at, kWrite));
      zip.end();
      zip.close();
      size = sink.size;
    });
    peak = peak_mib() - base;
    state.SetIterationTime(pass);
  }
  state.counters["input_mb"] = static_cast<double>(data.size()) / 1e6;
  state.counters["zlib_s"] = floor;
  state.counters["ratio_to_zlib"] = pass / floor;
  state.counters["peak_mib"] = peak;
  state.counters["size_vs_zlib"] = static_cast<double>(size) / static_cast<double>(zlib_size);
}

BENCHMARK(BM_StreamedMember)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
