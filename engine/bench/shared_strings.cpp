// Loading a shared-strings part: entries per second for tiny entries (empty
// "<si/>", 2,000,000 by default), typical ones (short texts, every eighth a
// rich-text entry of two runs; 500,000 by default) and mixed ones (1,000,000
// by default: rich text with run properties and phonetic runs, xml:space,
// entities, character references, "_xHHHH_" escapes, line breaks);
// MORVA_BENCH_SST_ENTRIES sets every count. The part is a stored member of an
// in-memory package, so the load is the reader and the table. Each benchmark
// reports "x_expat": its time divided by that of a bare Expat parse of the
// same bytes (no tree, no events), and "x_expat_tree" the same for the
// general XML reader's load (the element tree), both measured in the same
// run, and "tree_over_load" their ratio.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace {

using namespace morva::core;
using namespace morva::core::formats;
using Clock = std::chrono::steady_clock;

constexpr const char* kPart = "xl/sharedStrings.xml";

enum class Entries { TINY, TYPICAL, MIXED };

std::size_t entry_count(Entries kind) {
  if (const char* env = std::getenv("MORVA_BENCH_SST_ENTRIES")) {
    return static_cast<std::size_t>(std::max(1, std::atoi(env)));
  }
  switch (kind) {
    case Entries::TINY:
      return 2'000'000;
    case Entries::TYPICAL:
      return 500'000;
    case Entries::MIXED:
      break;
  }
  return 1'000'000;
}

std::string make_part(Entries kind, std::size_t n) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
      std::to_string(n) + "\" uniqueCount=\"" + std::to_string(n) + "\">";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string n = std::to_string(i * 7919 % 1000003);
    if (kind == Entries::TINY) {
      out += "<si/>";
    } else if (kind == Entries::MIXED) {
      switch (i % 6) {
        case 0:
          out += "<si><t>Rossi &amp; Figli " + n + "</t></si>";
          break;
        case 1:
          out +=
              "<si><r><rPr><b/><sz val=\"11\"/><color rgb=\"FF0000\"/><rFont val=\"Calibri\"/>"
              "</rPr><t xml:space=\"preserve\">Note </t></r><r><t>" +
              n +
              "</t></r><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x8E\xE3\x83\xBC</t></rPh>"
              "<phoneticPr fontId=\"1\"/></si>";
          break;
        case 2:
          out += "<si><t xml:space=\"preserve\">  Line one\nline &#x263A; two " + n + "  </t></si>";
          break;
        case 3:
          out +=
              "<si><t>Stra\xC3\x9F"
              "e _x000D_ &lt;" +
              n + "&gt; &#233;t&#xE9;</t></si>";
          break;
        case 4:
          out += "<si><t>&quot;" + n + "&quot; l&apos;h\xC3\xB4tel</t></si>";
          break;
        default:
          out += "<si><t/></si>";
          break;
      }
    } else if (i % 8 == 7) {
      out +=
          "<si><r><rPr><b/><sz val=\"11\"/></rPr><t>Note</t></r><r><t xml:space=\"preserve\"> "
          "for account " +
          n + "</t></r></si>";
    } else {
      out += "<si><t>Customer " + n + " Hauptstra\xC3\x9F" + "e</t></si>";
    }
  }
  out += "</sst>";
  return out;
}

struct Fixture {
  std::string xml;
  std::string archive;
  std::size_t entries = 0;
};

const Fixture& fixture(Entries kind) {
  static Fixture fixtures[3];
  Fixture& f = fixtures[static_cast<int>(kind)];
  if (f.xml.empty()) {
    f.entries = entry_count(kind);
    f.xml = make_part(kind, f.entries);
    io::StringSink sink(f.archive);
    container::ZipWriter zip(sink);
    zip.add(kPart, f.xml, container::ZipMethod::STORED);
    zip.close();
  }
  return f;
}

// Expat alone over the same bytes, with handlers that only count: the floor
// any tree-building reader stands on. Best of three.
double expat_seconds(const std::string& xml) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    XML_Parser parser = XML_ParserCreateNS(nullptr, '}');
    std::size_t elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(
        parser, [](void* n, const XML_Char*, const XML_Char**) { ++*static_cast<std::size_t*>(n); },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    for (std::size_t at = 0; at < xml.size(); at += 65536) {
      const std::size_t n = std::min<std::size_t>(65536, xml.size() - at);
      if (XML_Parse(parser, xml.data() + at, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
        throw std::runtime_error("expat");
      }
    }
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(elements);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// The general reader's load of the same part, best of three.
double tree_seconds(const sheets::xlsx::OoxmlPackage& pkg) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    const auto table = sheets::xlsx::load_shared_strings_by_tree(pkg, kPart);
    benchmark::DoNotOptimize(table.size());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void run(benchmark::State& state, Entries kind) {
  const Fixture& f = fixture(kind);  // made outside the timings
  const double floor = expat_seconds(f.xml);
  const sheets::xlsx::OoxmlPackage pkg(io::MemorySource::borrow(f.archive));
  const double tree = tree_seconds(pkg);
  double total = 0;
  std::int64_t loaded = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto table = sheets::xlsx::load_shared_strings(pkg, kPart);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    loaded = table.size();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  if (loaded != static_cast<std::int64_t>(f.entries)) throw std::runtime_error("entry count");
  const double per_pass = total / static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(loaded);
  state.counters["entries_per_s"] = static_cast<double>(loaded) / per_pass;
  state.counters["x_expat"] = per_pass / floor;
  state.counters["x_expat_tree"] = tree / floor;
  state.counters["tree_over_load"] = tree / per_pass;
  state.counters["part_MB"] = static_cast<double>(f.xml.size()) / 1e6;
}

void BM_SharedStrings_Tiny(benchmark::State& state) {
  run(state, Entries::TINY);
}

void BM_SharedStrings_Typical(benchmark::State& state) {
  run(state, Entries::TYPICAL);
}

}  // namespace

void BM_SharedStrings_Mixed(benchmark::State& state) {
  run(state, Entries::MIXED);
}

BENCHMARK(BM_SharedStrings_Tiny)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SharedStrings_Typical)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_SharedStrings_Mixed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
