// The deflate of the ZIP writer's streamed members, on the worksheet of the
// export benchmarks' generated workbook (xlsx_workbook.hpp: 1,000,000 rows,
// about 440 MB of XML; MORVA_BENCH_XLSX_ROWS overrides the row count).
//
// BM_Deflate compresses that worksheet the way the writer does: pieces of
// 1 MiB, each raw deflate primed with the 32 KiB before it and ended with a
// sync flush (the last one finished), on 1 and 2 threads, with each candidate
// deflate: zlib at levels 6 (`zip -6`'s), 5, 4 (the export's,
// xlsx::COMPRESS_LEVEL), 3 and 1, and ISA-L at its levels 1, 2 and 3. Every
// candidate's pieces, laid end to end, are inflated once with zlib and
// compared with the input. Side by side:
// - "x_zlib6_s": time over zlib level 6 in the same shape and on the same
//   number of threads, run right before each pass so that both meet the same
//   load (zlib-6's own figure shows the run-to-run noise); "x_zlib6_size" its
//   output size over zlib level 6's;
// - "x_zip6_size" and "x_zip6_s": output size and time over `zip -6` of the
//   same worksheet as a file, measured once per run (the size a user's re-zip
//   gives it, and the time of the whole tool: reading the file, deflate,
//   writing), when zip exists.
//
// BM_StreamedMember runs the writer itself (64 KiB writes, as a producer
// does) at the export's level on 1, 2 and 8 threads: "x_zlib6_s" is its time
// over single-thread zlib level 6 pieces, run before each pass, "x_zip6_size"
// its member's size over `zip -6`'s, and "peak_mib" the resident memory the
// writer adds at its peak (VmHWM reset before the pass): a few pieces per
// thread, whatever the member's size. On one thread it takes about zlib-4's
// time in BM_Deflate: its copies and CRC add little (while ISA-L's CRC left
// the vector registers' upper halves in use, zlib ran 1.4 times as long).
//
// BM_UnzipZip6 is the reference for the whole package: `unzip -q` then
// `zip -6 -q -r` of the generated workbook, and the worksheet's stored size in
// the package that gives.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morva/core/formats/container/crc32.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/io/sink.hpp"
#include "process_memory.hpp"
#include "xlsx_workbook.hpp"

namespace {

using morva::bench::peak_mib;
using morva::bench::quoted;
using morva::bench::scratch;
using morva::bench::seconds_of;
using morva::bench::start_peak;

using namespace morva::core;
using namespace morva::core::formats::container;

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::size_t kWindow = 32 * 1024;
constexpr std::size_t kWrite = 64 * 1024;

const std::string& sheet() {
  static const std::string s = [] {
    morva::bench::WorkbookSpec spec;
    spec.rows = morva::bench::env_rows();
    const morva::bench::SstLayout at(spec);
    std::string out;
    morva::bench::sheet_xml(spec, at, [&](std::string_view piece) { out += piece; });
    return out;
  }();
  return s;
}

// ---- the candidates -------------------------------------------------------------

struct Codec {
  const char* name;
  bool isal;
  int level;
};

constexpr std::array<Codec, 8> kCodecs{{{"zlib-6", false, 6},
                                        {"zlib-5", false, 5},
                                        {"zlib-4", false, 4},
                                        {"zlib-3", false, 3},
                                        {"zlib-1", false, 1},
                                        {"isal-1", true, 1},
                                        {"isal-2", true, 2},
                                        {"isal-3", true, 3}}};

// One thread's deflate: `dict` bytes before `in` prime it, `last` finishes
// the stream, any other piece ends with a sync flush.
class Deflater {
 public:
  explicit Deflater(const Codec& codec) : codec_(codec) {
    if (codec.isal) {
      isal_ = std::make_unique<isal_zstream>();
      level_buf_.resize(codec.level == 1   ? ISAL_DEF_LVL1_DEFAULT
                        : codec.level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                           : ISAL_DEF_LVL3_DEFAULT);
    } else if (deflateInit2(&zs_, codec.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
               Z_OK) {
      throw std::runtime_error("zlib init");
    }
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (!codec_.isal) deflateEnd(&zs_);
  }

  std::vector<std::uint8_t> run(const std::uint8_t* dict, std::size_t dict_n,
                                const std::uint8_t* in, std::size_t n, bool last) {
    std::vector<std::uint8_t> out(n + n / 8 + 1024);
    if (codec_.isal) {
      isal_zstream& s = *isal_;
      isal_deflate_init(&s);
      s.level = static_cast<std::uint32_t>(codec_.level);
      s.level_buf = level_buf_.data();
      s.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
      if (dict_n > 0 && isal_deflate_set_dict(&s, const_cast<std::uint8_t*>(dict),
                                              static_cast<std::uint32_t>(dict_n)) != COMP_OK) {
        throw std::runtime_error("isal dict");
      }
      s.next_in = const_cast<std::uint8_t*>(in);
      s.avail_in = static_cast<std::uint32_t>(n);
      s.next_out = out.data();
      s.avail_out = static_cast<std::uint32_t>(out.size());
      s.flush = SYNC_FLUSH;
      s.end_of_stream = last ? 1 : 0;
      const int rc = isal_deflate(&s);
      // Whether or not its vector code leaves the registers' upper halves in
      // use, the zlib runs after it on this thread must not pay for it.
      clear_upper_vector_state();
      if (rc != COMP_OK || s.avail_in != 0 ||
          s.internal_state.state != (last ? ZSTATE_END : ZSTATE_NEW_HDR)) {
        throw std::runtime_error("isal deflate");
      }
      out.resize(out.size() - s.avail_out);
      return out;
    }
    deflateReset(&zs_);
    if (dict_n > 0) deflateSetDictionary(&zs_, dict, static_cast<uInt>(dict_n));
    zs_.next_in = const_cast<Bytef*>(in);
    zs_.avail_in = static_cast<uInt>(n);
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != (last ? Z_STREAM_END : Z_OK) || zs_.avail_in != 0) {
      throw std::runtime_error("zlib deflate");
    }
    out.resize(out.size() - zs_.avail_out);
    return out;
  }

 private:
  const Codec& codec_;
  z_stream zs_{};
  std::unique_ptr<isal_zstream> isal_;
  std::vector<std::uint8_t> level_buf_;
};

// The worksheet in pieces on `threads` threads; the pieces' deflate bytes in
// order.
std::vector<std::vector<std::uint8_t>> deflate_pieces(const std::string& data, const Codec& codec,
                                                      unsigned threads) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t count = std::max<std::size_t>(1, (data.size() + kPiece - 1) / kPiece);
  std::vector<std::vector<std::uint8_t>> out(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Deflater d(codec);
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      const std::size_t at = i * kPiece;
      const std::size_t dict = std::min(at, kWindow);
      out[i] = d.run(bytes + at - dict, dict, bytes + at, std::min(kPiece, data.size() - at),
                     i + 1 == count);
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  return out;
}

// Inflates the pieces end to end with zlib and compares with the input.
void check_inflates(const std::vector<std::vector<std::uint8_t>>& pieces, const std::string& data) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflate init");
  std::vector<Bytef> buf(kPiece);
  std::size_t at = 0;
  int rc = Z_OK;
  for (const auto& piece : pieces) {
    z.next_in = const_cast<Bytef*>(piece.data());
    z.avail_in = static_cast<uInt>(piece.size());
    while (z.avail_in > 0 && rc != Z_STREAM_END) {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t got = buf.size() - z.avail_out;
      if ((rc != Z_OK && rc != Z_STREAM_END) || at + got > data.size() ||
          std::string_view(reinterpret_cast<const char*>(buf.data()), got) !=
              std::string_view(data).substr(at, got)) {
        inflateEnd(&z);
        throw std::runtime_error("the pieces do not inflate to the input");
      }
      at += got;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || at != data.size()) throw std::runtime_error("the stream is cut short");
}

std::uint64_t total_size(const std::vector<std::vector<std::uint8_t>>& pieces) {
  std::uint64_t n = 0;
  for (const auto& p : pieces) n += p.size();
  return n;
}

// ---- the references ---------------------------------------------------------------

struct Measure {
  double seconds = 0;
  std::uint64_t bytes = 0;
};

// zlib level 6 in pieces on `threads` threads, the time and size reference.
Measure zlib6(unsigned threads) {
  Measure m;
  m.seconds =
      seconds_of([&] { m.bytes = total_size(deflate_pieces(sheet(), kCodecs[0], threads)); });
  return m;
}

// `zip -6` of the worksheet as a file, or nullopt when zip is missing.
const std::optional<Measure>& zip6() {
  static const std::optional<Measure> m = []() -> std::optional<Measure> {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) return std::nullopt;
    const auto file = scratch().dir() / "sheet1.xml";
    const auto zipped = scratch().dir() / "sheet1.zip";
    std::ofstream(file, std::ios::binary) << sheet();
    const std::string cmd = "cd " + quoted(scratch().dir()) + " && zip -6 -q sheet1.zip sheet1.xml";
    int rc = 0;
    Measure out;
    out.seconds = seconds_of([&] { rc = std::system(cmd.c_str()); });
    if (rc != 0) throw std::runtime_error("zip failed");
    out.bytes = morva::bench::stored_size(zipped, "sheet1.xml");
    std::filesystem::remove(file);
    std::filesystem::remove(zipped);
    return out;
  }();
  return m;
}

// `pass` and `z6` hold the sums over the iterations of the measured passes
// and of the references run beside them.
void set_ratios(benchmark::State& state, const Measure& pass, const Measure& z6) {
  const double seconds = pass.seconds / static_cast<double>(state.iterations());
  const std::uint64_t bytes = pass.bytes;
  state.counters["size_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["mb_per_s"] = static_cast<double>(sheet().size()) / 1e6 / seconds;
  state.counters["x_zlib6_s"] = pass.seconds / z6.seconds;
  state.counters["x_zlib6_size"] = static_cast<double>(bytes) / static_cast<double>(z6.bytes);
  if (const auto& z = zip6()) {
    state.counters["x_zip6_s"] = seconds / z->seconds;
    state.counters["x_zip6_size"] = static_cast<double>(bytes) / static_cast<double>(z->bytes);
  }
}

// ---- the benchmarks ---------------------------------------------------------------

void BM_Deflate(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& st) {
    const Codec& codec = kCodecs.at(static_cast<std::size_t>(st.range(0)));
    const auto threads = static_cast<unsigned>(st.range(1));
    const std::string& data = sheet();  // generated outside the timings
    zip6();
    st.SetLabel(codec.name);
    Measure pass;
    Measure z6;
    bool checked = false;
    for (auto _ : st) {
      const Measure ref = zlib6(threads);
      z6.seconds += ref.seconds;
      z6.bytes = ref.bytes;
      std::vector<std::vector<std::uint8_t>> pieces;
      const double s = seconds_of([&] { pieces = deflate_pieces(data, codec, threads); });
      pass.seconds += s;
      pass.bytes = total_size(pieces);
      st.SetIterationTime(s);
      if (!checked) check_inflates(pieces, data);
      checked = true;
    }
    set_ratios(st, pass, z6);
  });
}

class CountingSink final : public io::SeekableSink {
 public:
  void write(std::string_view data) override { size += data.size(); }
  void write_at(std::uint64_t, std::string_view) override {}
  void commit() override {}
  void abandon() override {}
  std::uint64_t size = 0;
};

void BM_StreamedMember(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& st) {
    const std::string& data = sheet();
    zip6();
    const auto threads = static_cast<unsigned>(st.range(0));
    Measure pass;
    Measure z6;
    double peak = 0;
    for (auto _ : st) {
      const Measure ref = zlib6(1);
      z6.seconds += ref.seconds;
      z6.bytes = ref.bytes;
      const double base = start_peak();
      std::uint64_t header = 0;
      std::uint64_t size = 0;
      const double s = seconds_of([&] {
        CountingSink sink;
        ZipWriter zip(sink, {.threads = threads});
        zip.begin("sheet1.xml", ZipMethod::DEFLATED,
                  morva::core::formats::sheets::xlsx::COMPRESS_LEVEL);
        header = sink.size;
        for (std::size_t at = 0; at < data.size(); at += kWrite)
          zip.write(std::string_view(data).substr(at, kWrite));
        zip.end();
        size = sink.size - header;
        zip.close();
      });
      peak = peak_mib() - base;
      pass.seconds += s;
      pass.bytes = size;
      st.SetIterationTime(s);
    }
    set_ratios(st, pass, z6);
    st.counters["peak_mib"] = peak;
  });
}

void BM_UnzipZip6(benchmark::State& state) {
  morva::bench::run_guarded(state, [](benchmark::State& st) {
    const auto& package = morva::bench::workbook();
    std::uint64_t sheet_bytes = 0;
    double pass = 0;
    for (auto _ : st) {
      const auto s = morva::bench::unzip_zip_seconds(package.path, &sheet_bytes);
      if (!s) {
        st.SkipWithError("unzip or zip is missing");
        return;
      }
      pass = *s;
      st.SetIterationTime(pass);
    }
    st.counters["package_mb"] = static_cast<double>(std::filesystem::file_size(package.path)) / 1e6;
    st.counters["sheet_size_mb"] = static_cast<double>(sheet_bytes) / 1e6;
  });
}

void codec_args(benchmark::internal::Benchmark* b) {
  for (std::size_t c = 0; c < kCodecs.size(); ++c) {
    for (int threads : {1, 2}) b->Args({static_cast<std::int64_t>(c), threads});
  }
}

BENCHMARK(BM_Deflate)
    ->Apply(codec_args)
    ->ArgNames({"codec", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK(BM_StreamedMember)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK(BM_UnzipZip6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
