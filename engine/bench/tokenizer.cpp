// Throughput of the worksheet tokenizer, of the extent scan and of the identity rewrite over a
// generated 1,000,000-row x 10-column worksheet (about 360 MB of XML, 55 MB deflated), each
// reported as a ratio to the floor it stands on, measured in the same run:
// plain inflate of the same member (tokenizer, extent scan) and plain inflate + deflate of
// it (rewrite). Peak resident memory during each pass is reported as
// "peak_mib" (VmHWM, reset before the pass); it must stay a few tens of MiB
// above the 4 x CHUNK of the chunk queues, whatever the sheet's size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "process_memory.hpp"

namespace {

using morva::bench::peak_mib;
using morva::bench::seconds_of;
using morva::bench::start_peak;

using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

constexpr int kRows = 1'000'000;
constexpr int kCols = 10;

std::string make_sheet() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  out.reserve(static_cast<std::size_t>(kRows) * 110);
  for (int r = 1; r <= kRows; ++r) {
    const std::string rs = std::to_string(r);
    out += "<row r=\"" + rs + "\">";
    for (int c = 0; c < kCols; ++c) {
      out += "<c r=\"";
      out += static_cast<char>('A' + c);
      out += rs;
      if (c % 3 == 0) {
        out += "\" t=\"s\"><v>" + std::to_string((r * 7 + c) % 5000) + "</v></c>";
      } else {
        out += "\"><v>" + std::to_string(r * c) + "</v></c>";
      }
    }
    out += "</row>";
  }
  out += "</sheetData></worksheet>";
  return out;
}

std::string deflate_all(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib");
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates a raw-deflate member, as a package member stream does.
class InflateSource final : public morva::core::io::ByteSource {
 public:
  explicit InflateSource(const std::string& packed) : packed_(packed) {
    inflateInit2(&z_, -15);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_.data()));
    z_.avail_in = static_cast<uInt>(packed_.size());
  }
  ~InflateSource() override { inflateEnd(&z_); }
  std::string read(std::size_t n) override {
    std::string out(n, '\0');
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0 && !end_) {
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END)
        end_ = true;
      else if (rc != Z_OK)
        throw std::runtime_error("inflate");
    }
    out.resize(n - z_.avail_out);
    return out;
  }

 private:
  const std::string& packed_;
  z_stream z_{};
  bool end_ = false;
};

// Deflates what it is given and keeps only the compressed size.
class DeflateSink final : public morva::core::io::ByteSink {
 public:
  DeflateSink() { deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
  ~DeflateSink() override { deflateEnd(&z_); }
  void write(std::string_view data) override {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    while (z_.avail_in > 0) {
      z_.next_out = buf_;
      z_.avail_out = sizeof buf_;
      deflate(&z_, Z_NO_FLUSH);
      produced_ += sizeof buf_ - z_.avail_out;
    }
  }
  void commit() override {}
  void abandon() override {}
  std::size_t produced() const { return produced_; }

 private:
  z_stream z_{};
  Bytef buf_[1 << 16];
  std::size_t produced_ = 0;
};

const std::string& packed() {
  static const std::string p = [] {
    const std::string sheet = make_sheet();
    std::string out = deflate_all(sheet);
    std::fprintf(stderr, "worksheet: %zu bytes of XML, %zu compressed\n", sheet.size(), out.size());
    return out;
  }();
  return p;
}

void plain_inflate() {
  InflateSource src(packed());
  while (!src.read(CHUNK).empty()) {
  }
}

void plain_inflate_deflate() {
  InflateSource src(packed());
  DeflateSink sink;
  for (std::string c = src.read(CHUNK); !c.empty(); c = src.read(CHUNK)) sink.write(c);
}

void BM_Tokenizer(benchmark::State& state) {
  (void)packed();  // generated outside the timings
  const double floor = seconds_of(plain_inflate);
  double pass = 0;
  double peak = 0;
  std::int64_t cells = 0;
  for (auto _ : state) {
    const double base = start_peak();
    pass = seconds_of([&] {
      InflateSource src(packed());
      auto tokens = iter_cell_tokens(src);
      cells = 0;
      while (auto t = tokens.next()) ++cells;
    });
    peak = peak_mib() - base;
    state.SetIterationTime(pass);
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["ratio_to_inflate"] = pass / floor;
  state.counters["peak_mib"] = peak;
}

void BM_ExtentScan(benchmark::State& state) {
  (void)packed();
  const double floor = seconds_of(plain_inflate);
  double pass = 0;
  double peak = 0;
  std::pair<std::int64_t, std::int64_t> extent;
  for (auto _ : state) {
    const double base = start_peak();
    pass = seconds_of([&] {
      InflateSource src(packed());
      extent = scan_extent(src);
    });
    peak = peak_mib() - base;
    state.SetIterationTime(pass);
  }
  state.counters["rows"] = static_cast<double>(extent.first);
  state.counters["cols"] = static_cast<double>(extent.second);
  state.counters["ratio_to_inflate"] = pass / floor;
  state.counters["peak_mib"] = peak;
}

void BM_IdentityRewrite(benchmark::State& state) {
  (void)packed();
  const double floor = seconds_of(plain_inflate_deflate);
  double pass = 0;
  double peak = 0;
  for (auto _ : state) {
    const double base = start_peak();
    pass = seconds_of([&] {
      InflateSource src(packed());
      DeflateSink sink;
      scan_sheet(
          src, [](CellToken&) { return std::nullopt; }, sink);
    });
    peak = peak_mib() - base;
    state.SetIterationTime(pass);
  }
  state.counters["ratio_to_inflate_deflate"] = pass / floor;
  state.counters["peak_mib"] = peak;
}

BENCHMARK(BM_Tokenizer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExtentScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_IdentityRewrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
