// The held validation of an anonymised copy: validate_xlsx over the copy of a
// generated workbook of 1,000,000 rows x 6 columns (MORVA_BENCH_XLSX_ROWS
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
#include "morva/core/replace/session.hpp"
#include "morva/core/secrets.hpp"
#include "morva/platform/process.hpp"
#include "process_memory.hpp"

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

constexpr std::int64_t kCities = 1'000;
constexpr std::int64_t kCustomers = 200'000;
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::array<std::string_view, 16> kFirst = {
    "Anna",  "Jonas", "Lea", "Lukas", "Marie", "Finn", "Sophie", "Elias",
    "Chloé", "Noah",  "Zoë", "Paul",  "Ida",   "Jörg", "Mia",    "Ben"};
constexpr std::array<std::string_view, 16> kLast = {
    "Müller", "Schmidt",  "Schneider", "Fischer", "Weber", "Meyer", "Wagner",   "Becker",
    "Schulz", "Hoffmann", "Koch",      "Richter", "Klein", "Wolf",  "Schröder", "Neumann"};

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// A fresh folder under the system's temp folder, removed with everything in it
// when the run ends.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "morva-bench-validate-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

std::string customer(std::int64_t i) {
  return cat({kFirst[static_cast<std::size_t>(i % 16)], " ",
              kLast[static_cast<std::size_t>(i / 16 % 16)], " ", std::to_string(i)});
}

std::int64_t env_rows() {
  if (const char* env = std::getenv("MORVA_BENCH_XLSX_ROWS")) {
    return std::max<std::int64_t>(2, std::atoll(env));
  }
  return 1'000'000;
}

// The input: header row, then A id, B city and C customer (shared strings),
// D amount, E date (style 1), F quantity.
void write_input(const fs::path& path, std::int64_t rows) {
  const container::ZipStamp stamp{{2024, 5, 17, 9, 30, 0}, 0};
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  container::ZipWriter zip(path);
  auto add = [&](std::string_view name, const std::string& data) {
    zip.add(name, data, container::ZipMethod::DEFLATED, 6, stamp);
  };
  add("[Content_Types].xml",
      cat({kDecl, "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
           "<Default Extension=\"rels\" ContentType=\"application/"
           "vnd.openxmlformats-package.relationships+xml\"/>",
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>",
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"", ct, "sheet.main+xml\"/>",
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"", ct,
           "worksheet+xml\"/><Override PartName=\"/xl/styles.xml\" ContentType=\"", ct,
           "styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"", ct,
           "sharedStrings+xml\"/></Types>"}));
  add("_rels/.rels",
      cat({kDecl, "<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
           kDocRel, "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"}));
  add("xl/workbook.xml",
      cat({kDecl, "<workbook xmlns=\"", kMainNs, "\" xmlns:r=\"", kDocRel,
           "\"><sheets><sheet name=\"Orders\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"}));
  add("xl/_rels/workbook.xml.rels",
      cat({kDecl, "<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
           kDocRel,
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"",
           kDocRel, "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"", kDocRel,
           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"}));

  zip.begin("xl/worksheets/sheet1.xml", container::ZipMethod::DEFLATED, 6, false, stamp);
  std::string out = cat({kDecl, "<worksheet xmlns=\"", kMainNs, "\"><sheetData><row r=\"1\">",
                         "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>",
                         "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"});
  for (std::int64_t r = 2; r <= rows; ++r) {
    const std::string rs = std::to_string(r);
    const auto u = static_cast<std::uint64_t>(r);
    out += "<row r=\"" + rs + "\"><c r=\"A" + rs + "\"><v>" + std::to_string(r - 1) +
           "</v></c><c r=\"B" + rs + "\" t=\"s\"><v>" + std::to_string(3 + u * 7 % kCities) +
           "</v></c><c r=\"C" + rs + "\" t=\"s\"><v>" +
           std::to_string(3 + kCities + u * 7919 % kCustomers) + "</v></c><c r=\"D" + rs +
           "\"><v>" + std::to_string(u * 104729 % 1'000'000) + "." + std::to_string(10 + u % 90) +
           "</v></c><c r=\"E" + rs + "\" s=\"1\"><v>" + std::to_string(40'000 + u % 5'000) +
           "</v></c><c r=\"F" + rs + "\"><v>" + std::to_string(1 + u % 250) + "</v></c></row>";
    if (out.size() >= (std::size_t{1} << 20)) {
      zip.write(out);
      out.clear();
    }
  }
  out += "</sheetData></worksheet>";
  zip.write(out);
  zip.end();

  add("xl/styles.xml", cat({kDecl, "<styleSheet xmlns=\"", kMainNs,
                            "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                            "</cellXfs></styleSheet>"}));
  std::string sst = cat({kDecl, "<sst xmlns=\"", kMainNs, "\">"});
  for (std::string_view h : {"Id", "City", "Customer"}) sst += cat({"<si><t>", h, "</t></si>"});
  for (std::int64_t i = 0; i < kCities; ++i)
    sst += "<si><t>City " + std::to_string(i) + "</t></si>";
  for (std::int64_t i = 0; i < kCustomers; ++i) sst += "<si><t>" + customer(i) + "</t></si>";
  add("xl/sharedStrings.xml", sst + "</sst>");
  zip.close();
}

// One fake per distinct value, made from the value's own text (FNV-1a).
class StubReplacements final : public ReplacementSource {
 public:
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    return fake_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    std::uint64_t h = 1469598103934665603ULL;
    if (const std::string* text = located.value().text()) {
      for (unsigned char ch : *text) h = (h ^ ch) * 1099511628211ULL;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "Person %012llx",
                  static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFULL));
    return Value(std::string(buf), ValueKind::PERSON_NAME);
  }
  void repeat(const std::string&, bool) override {}
};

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
  const Scratch scratch;
  const fs::path in = scratch.dir() / "input.xlsx";
  const fs::path out = scratch.dir() / "output.xlsx";
  write_input(in, env_rows());

  sheets::SheetsFile sf(sheets::open_source(in), scratch.dir());
  sheets::SheetZones zones("s1");
  zones.add(0, "t1", 2, 3, 1'048'576, 3);
  zones.finish();
  std::vector<xlsx::SheetContext> contexts;
  contexts.push_back({.sheet_id = "s1",
                      .part = "xl/worksheets/sheet1.xml",
                      .zones = zones,
                      .header_row = 1,
                      .labels = {{3, "Customer"}}});
  StubReplacements stub;
  xlsx::XlsxWriteOptions options;
  options.digests = &sf.digests;
  xlsx::write_xlsx(sf, contexts, stub, out, options);
  SecretValueSet originals;
  for (std::int64_t i = 0; i < kCustomers; ++i) {
    originals.add(morva::core::replace::normalize(customer(i)));
  }
  const std::vector<sheets::XlsxSheet> sheets_to_check = {
      {"s1", "xl/worksheets/sheet1.xml", zones}};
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
  try {
    held_validation(state);
  } catch (const morva::core::MorvaError& e) {
    state.SkipWithError(e.repr().c_str());  // codes and safe params only
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());  // the bench's own failures
  }
}

BENCHMARK(BM_HeldValidation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The benchmark program is also the executable of the pool that checks the
// big worksheet's cells.
int main(int argc, char** argv) {
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    return morva::core::formats::sheets::run_child(*args);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
