// Throughput of the pivot cache and list validation cleanups, on hostile
// input (runs of unclosed cache fields, shared items, records and list
// validations, where a backtracking pattern with a lazy match up to an end
// tag would go quadratic) and on a well-formed records part streamed with
// every field in a zone. Each pass prints MB/s and its ratio to the floor
// under it, measured in the same run: one memchr walk over the same bytes
// counting "<". A linear rewrite keeps that ratio a small constant however
// large the input grows (compare the 16 MiB and 64 MiB runs).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "morva/core/formats/sheets/xlsx/residuals/pivots/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/validation_lists.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "scan_throughput.hpp"

namespace {

using morva::bench::kMiB;
using morva::bench::one_timed_pass;
using morva::bench::repeat_to;
using morva::bench::time_passes;
using namespace morva::core;
using namespace morva::core::formats;
using namespace morva::core::formats::sheets;
using namespace morva::core::formats::sheets::xlsx;

// Texts get a fake of their own length; numbers and dates none.
class Fakes final : public ReplacementSource {
 public:
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    return fake_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    if (const auto* t = located.value().text()) return Value(std::string(t->size(), 'x'));
    return std::nullopt;
  }
  void repeat(const std::string&, bool) override {}
};

std::shared_ptr<Fakers> zone_fakers(Fakes& fakes) {
  auto out = std::make_shared<Fakers>();
  for (int i = 0; i < 4; ++i)
    out->emplace_back(&fakes, "z1", "s1:" + std::to_string(i + 1), "", ValueKind::NUMBER, i);
  return out;
}

std::string hostile(int kind, std::size_t size) {
  switch (kind) {
    case 0:
      return repeat_to("<pivotCacheDefinition>",
                       "<cacheField name=\"Elm\"><sharedItems><s v=\"Elm\"><n v=\"1\">", size);
    case 1:
      return repeat_to("<pivotCacheRecords>", "<r><s v=\"Elm\"/><x v=\"0\"/><s v=\"Oak\">", size);
    case 2:
      return repeat_to("<pivotTableDefinition>", "<pivotField name=\"Elm\"><items><item n=\"Elm\">",
                       size);
    default:
      return repeat_to("<dataValidations>",
                       "<dataValidation type=\"list\" sqref=\"B2\"><formula1>\"Elm,Oak\"", size);
  }
}

void BM_HostilePivotParts(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string part = hostile(kind, static_cast<std::size_t>(state.range(1)) * kMiB);
  Fakes fakes;
  SheetZones zones("s1");
  zones.add(0, "z1", 1, 1, 1048576, 4);
  zones.finish();
  time_passes(
      state, part, [&] { return zone_fakers(fakes); },
      [&](const std::shared_ptr<Fakers>& fakers) {
        if (kind == 0) benchmark::DoNotOptimize(clean_pivot_definition(part, *fakers, true));
        if (kind == 1) {
          io::StringSource src(part);
          std::string out;
          io::StringSink sink(out);
          records_stream(fakers, true)(src, sink);
          benchmark::DoNotOptimize(out);
        }
        if (kind == 2) benchmark::DoNotOptimize(clean_pivot_table(part, *fakers, true));
        if (kind == 3)
          benchmark::DoNotOptimize(clean_validation_lists(part, &zones, "s1", fakes, {}));
      });
}

// A well-formed records part, every record with an index, a text, a number
// and a date, all four fields in a zone.
void BM_RecordsStream(benchmark::State& state) {
  std::string part = "<pivotCacheRecords count=\"0\">";
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  for (std::size_t i = 0; part.size() < size; ++i)
    part += "<r><x v=\"" + std::to_string(i % 97) + "\"/><s v=\"Name " + std::to_string(i % 5003) +
            "\"/><n v=\"" + std::to_string(i) + ".25\"/><d v=\"2021-03-04T00:00:00\"/></r>";
  part += "</pivotCacheRecords>";
  Fakes fakes;
  time_passes(
      state, part, [&] { return zone_fakers(fakes); },
      [&](const std::shared_ptr<Fakers>& fakers) {
        io::StringSource src(part);
        std::string out;
        io::StringSink sink(out);
        records_stream(fakers, true)(src, sink);
        benchmark::DoNotOptimize(out);
      });
}

// Arguments: the part (definition, records, table, list tail) and its size
// in MiB.
BENCHMARK(BM_HostilePivotParts)->ArgsProduct({{0, 1, 2, 3}, {16, 64}})->Apply(one_timed_pass);
BENCHMARK(BM_RecordsStream)->Arg(64)->Apply(one_timed_pass);

}  // namespace
BENCHMARK_MAIN();
