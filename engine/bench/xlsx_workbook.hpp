// The generated workbook of the export benchmarks: 1,000,000 rows x 10
// columns (MORVA_BENCH_XLSX_ROWS overrides the row count) whose column C
// below the header is one target of shared-string texts (200,000 distinct
// values, each met about five times), written once per run into a scratch
// folder; the deterministic stub that fakes it; and the one context of its
// sheet. Shared by every benchmark that exports it, so their figures are of
// the same package.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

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
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/model.hpp"
#include "morva/core/values.hpp"
#include "process_memory.hpp"

namespace morva::bench {

namespace fs = std::filesystem;
namespace container = morva::core::formats::container;
namespace sheets = morva::core::formats::sheets;
namespace xlsx = morva::core::formats::sheets::xlsx;
using morva::core::LocatedValue;
using morva::core::Value;
using morva::core::ValueKind;
using morva::core::formats::ReplacementSource;

// ---- scratch folder ------------------------------------------------------------

// A fresh folder under the system's temp folder, removed with everything in it
// when the run ends.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "morva-bench-xlsx-XXXXXX").string();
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

inline const Scratch& scratch() {
  static const Scratch s;
  return s;
}

// ---- the workbook generator ----------------------------------------------------

// What write_workbook() makes. Row 1 is the header; every other row has ten
// cells: A id, B city (shared string), C customer (shared string, the
// target), D amount (number, style 2), E date (serial, style 1), F quantity,
// G status (shared string), H ratio (fraction), I date and time (serial,
// style 3), J product (shared string).
struct WorkbookSpec {
  std::int64_t rows = 1'000'000;  // with the header row
  std::int64_t cities = 1'000;
  std::int64_t customers = 200'000;
  std::int64_t statuses = 12;
  std::int64_t products = 20'000;
};

// What the generator reports of the package it wrote.
struct WorkbookFacts {
  std::uint64_t sheet_bytes = 0;  // uncompressed worksheet
  std::int64_t zone_cells = 0;    // cells of column C below the header
};

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kXmlDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::array<std::string_view, 10> kHeaders = {
    "Id",       "City",  "Customer", "Amount",  "Order date",
    "Quantity", "State", "Ratio",    "Shipped", "Product"};
constexpr std::array<std::string_view, 16> kFirst = {
    "Anna",  "Jonas", "Lea", "Lukas", "Marie", "Finn", "Sophie", "Elias",
    "Chloé", "Noah",  "Zoë", "Paul",  "Ida",   "Jörg", "Mia",    "Ben"};
constexpr std::array<std::string_view, 16> kLast = {
    "Müller", "Schmidt",  "Schneider", "Fischer", "Weber", "Meyer", "Wagner",   "Becker",
    "Schulz", "Hoffmann", "Koch",      "Richter", "Klein", "Wolf",  "Schröder", "Neumann"};

inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// The text of customer `i`, the zone column's values.
inline std::string customer_name(std::int64_t i) {
  return cat({kFirst[static_cast<std::size_t>(i % 16)], " ",
              kLast[static_cast<std::size_t>(i / 16 % 16)], " ", std::to_string(i)});
}

// Shared-string indices: the headers first, then each column's texts.
struct SstLayout {
  explicit SstLayout(const WorkbookSpec& spec)
      : city(static_cast<std::int64_t>(kHeaders.size())),
        customer(city + spec.cities),
        status(customer + spec.customers),
        product(status + spec.statuses),
        total(product + spec.products) {}
  std::int64_t city, customer, status, product, total;
};

inline std::string shared_strings_xml(const WorkbookSpec& spec, const SstLayout& at) {
  const std::int64_t refs = static_cast<std::int64_t>(kHeaders.size()) + 4 * (spec.rows - 1);
  std::string out = cat({kXmlDecl, "<sst xmlns=\"", kMainNs, "\" count=\""});
  out += std::to_string(refs) + "\" uniqueCount=\"" + std::to_string(at.total) + "\">";
  auto entry = [&](std::string_view text) { out += cat({"<si><t>", text, "</t></si>"}); };
  for (std::string_view h : kHeaders) entry(h);
  for (std::int64_t i = 0; i < spec.cities; ++i) {
    entry(i % 7 == 0 ? "Sankt Gallen-" + std::to_string(i) : "Köln " + std::to_string(i));
  }
  for (std::int64_t i = 0; i < spec.customers; ++i) entry(customer_name(i));
  for (std::int64_t i = 0; i < spec.statuses; ++i) entry("State " + std::to_string(i));
  for (std::int64_t i = 0; i < spec.products; ++i) {
    // Every eighth product keeps a leading blank, as typed texts sometimes do.
    if (i % 8 == 0) {
      out += "<si><t xml:space=\"preserve\"> Article " + std::to_string(i) + "</t></si>";
    } else {
      entry("Article " + std::to_string(i) + " &amp; spare parts");
    }
  }
  return out + "</sst>";
}

inline void append_cell(std::string& row, char col, const std::string& r, std::string_view attrs,
                        std::string_view value) {
  row += "<c r=\"";
  row += col;
  row += r;
  row += '"';
  row += attrs;
  row += "><v>";
  row += value;
  row += "</v></c>";
}

// The worksheet, handed to `write` in pieces of about 1 MiB.
inline void sheet_xml(const WorkbookSpec& spec, const SstLayout& at,
                      const std::function<void(std::string_view)>& write) {
  std::string out = cat({kXmlDecl, "<worksheet xmlns=\"", kMainNs, "\" xmlns:r=\"", kDocRel,
                         "\"><dimension ref=\"A1:J", std::to_string(spec.rows),
                         "\"/><sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" "
                         "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                         "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
                         "<cols><col min=\"3\" max=\"3\" width=\"28\" customWidth=\"1\"/></cols>"
                         "<sheetData><row r=\"1\" spans=\"1:10\">"});
  for (std::size_t c = 0; c < kHeaders.size(); ++c) {
    append_cell(out, static_cast<char>('A' + c), "1", " t=\"s\"", std::to_string(c));
  }
  out += "</row>";
  // Index `base` + (u * step mod count): a fixed, spread-out pick per row.
  auto sst = [](std::int64_t base, std::uint64_t u, std::uint64_t step, std::int64_t count) {
    return std::to_string(base +
                          static_cast<std::int64_t>(u * step % static_cast<std::uint64_t>(count)));
  };
  for (std::int64_t r = 2; r <= spec.rows; ++r) {
    const std::string rs = std::to_string(r);
    const auto u = static_cast<std::uint64_t>(r);
    out += "<row r=\"" + rs + "\" spans=\"1:10\">";
    append_cell(out, 'A', rs, "", std::to_string(r - 1));
    append_cell(out, 'B', rs, " t=\"s\"", sst(at.city, u, 7, spec.cities));
    append_cell(out, 'C', rs, " t=\"s\"", sst(at.customer, u, 7919, spec.customers));
    append_cell(out, 'D', rs, " s=\"2\"",
                std::to_string(u * 104729 % 1'000'000) + "." + std::to_string(10 + u % 90));
    append_cell(out, 'E', rs, " s=\"1\"", std::to_string(40'000 + u % 5'000));
    append_cell(out, 'F', rs, "", std::to_string(1 + u % 250));
    append_cell(out, 'G', rs, " t=\"s\"", sst(at.status, u, 1, spec.statuses));
    append_cell(out, 'H', rs, "", "0." + std::to_string(u * 2654435761U % 1'000'000'007));
    append_cell(out, 'I', rs, " s=\"3\"",
                std::to_string(40'000 + u % 5'000) + "." + std::to_string(u * 40503 % 99991 + 1));
    append_cell(out, 'J', rs, " t=\"s\"", sst(at.product, u, 31, spec.products));
    out += "</row>";
    if (out.size() >= (std::size_t{1} << 20)) {
      write(out);
      out.clear();
    }
  }
  out +=
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  write(out);
}

// Writes a workbook package at `path` (a new file) with the engine's ZIP
// writer: content types, relationships, workbook, styles, the shared-string
// table and one worksheet, in the order a spreadsheet program stores them.
inline WorkbookFacts write_workbook(const fs::path& path, const WorkbookSpec& spec) {
  const SstLayout at(spec);
  const container::ZipStamp stamp{{2024, 5, 17, 9, 30, 0}, 0};
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  container::ZipWriter zip(path);
  auto add = [&](std::string_view name, const std::string& data) {
    zip.add(name, data, container::ZipMethod::DEFLATED, 6, stamp);
  };
  add("[Content_Types].xml",
      cat({kXmlDecl,
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
           "<Default Extension=\"rels\" ContentType=\"application/"
           "vnd.openxmlformats-package.relationships+xml\"/>",
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>",
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"", ct, "sheet.main+xml\"/>",
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"", ct,
           "worksheet+xml\"/>", "<Override PartName=\"/xl/styles.xml\" ContentType=\"", ct,
           "styles+xml\"/>", "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"", ct,
           "sharedStrings+xml\"/></Types>"}));
  add("_rels/.rels",
      cat({kXmlDecl, "<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
           kDocRel, "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"}));
  add("xl/workbook.xml",
      cat({kXmlDecl, "<workbook xmlns=\"", kMainNs, "\" xmlns:r=\"", kDocRel,
           "\"><workbookPr defaultThemeVersion=\"166925\"/><bookViews><workbookView "
           "xWindow=\"0\" yWindow=\"0\" windowWidth=\"28800\" windowHeight=\"12300\"/>"
           "</bookViews><sheets><sheet name=\"Orders\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
           "<calcPr calcId=\"191029\"/></workbook>"}));
  add("xl/_rels/workbook.xml.rels",
      cat({kXmlDecl, "<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
           kDocRel,
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"",
           kDocRel, "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"", kDocRel,
           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"}));

  WorkbookFacts facts;
  facts.zone_cells = spec.rows - 1;
  zip.begin("xl/worksheets/sheet1.xml", container::ZipMethod::DEFLATED, 6, false, stamp);
  sheet_xml(spec, at, [&](std::string_view piece) {
    facts.sheet_bytes += piece.size();
    zip.write(piece);
  });
  zip.end();

  add("xl/styles.xml",
      cat({kXmlDecl, "<styleSheet xmlns=\"", kMainNs,
           "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/>"
           "</font></fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\">"
           "<border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"4\"><xf numFmtId=\"0\" fontId=\"0\" "
           "fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/><xf numFmtId=\"164\" fontId=\"0\" "
           "fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/><xf numFmtId=\"22\" "
           "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles></styleSheet>"}));
  add("xl/sharedStrings.xml", shared_strings_xml(spec, at));
  zip.close();
  return facts;
}

inline std::int64_t env_rows() {
  if (const char* env = std::getenv("MORVA_BENCH_XLSX_ROWS")) {
    return std::max<std::int64_t>(2, std::atoll(env));
  }
  return WorkbookSpec{}.rows;
}

struct Generated {
  fs::path path;
  WorkbookFacts facts;
};

inline const Generated& workbook() {
  static const Generated g = [] {
    WorkbookSpec spec;
    spec.rows = env_rows();
    Generated out{scratch().dir() / "input.xlsx", {}};
    out.facts = write_workbook(out.path, spec);
    return out;
  }();
  return g;
}

// Runs one benchmark's body: an engine error skips the run with its codes
// and safe params only, the bench's own failure with its message.
template <typename Body>
void run_guarded(benchmark::State& state, Body&& body) {
  try {
    body(state);
  } catch (const morva::core::MorvaError& e) {
    state.SkipWithError(e.repr().c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// ---- the reference ---------------------------------------------------------------

inline std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char ch : p.string()) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

constexpr std::string_view kSheetPart = "xl/worksheets/sheet1.xml";

// The stored (compressed) size of the member `name` of the package at `path`,
// 0 when it has none.
inline std::uint64_t stored_size(const fs::path& path, std::string_view name) {
  const container::ZipReader zip(morva::core::io::FileSource::open(path));
  for (const container::ZipInfo& info : zip.entries()) {
    if (info.filename == name) return info.compress_size;
  }
  return 0;
}

// Seconds of `unzip -q` of `package` into a folder and `zip -6 -q -r` of that
// folder, or nullopt when either tool is missing; `sheet_bytes`, when given,
// receives the stored size of the worksheet in the package zip made.
inline std::optional<double> unzip_zip_seconds(const fs::path& package,
                                               std::uint64_t* sheet_bytes = nullptr) {
  if (std::system("command -v unzip >/dev/null 2>&1 && command -v zip >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  const fs::path dir = scratch().dir() / "unzipped";
  const fs::path zipped = scratch().dir() / "rezipped.xlsx";
  fs::remove_all(dir);
  fs::remove(zipped);
  fs::create_directory(dir);
  const std::string cmd = "unzip -q " + quoted(package) + " -d " + quoted(dir) + " && cd " +
                          quoted(dir) + " && zip -6 -q -r " + quoted(zipped) + " .";
  int rc = 0;
  const double s = seconds_of([&] { rc = std::system(cmd.c_str()); });
  if (sheet_bytes != nullptr && rc == 0) *sheet_bytes = stored_size(zipped, kSheetPart);
  fs::remove_all(dir);
  fs::remove(zipped);
  if (rc != 0) throw std::runtime_error("unzip or zip failed");
  return s;
}

// ---- the fakes -----------------------------------------------------------------

// One fake per distinct value, made from the value's own text (FNV-1a), so the
// same value always gets the same fake whatever asks; every occurrence is
// counted, as the real source does.
class StubReplacements final : public ReplacementSource {
 public:
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    ++asked;
    return fake(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override { return fake(located); }
  void repeat(const std::string&, bool replaced) override {
    ++repeats;
    if (!replaced) ++kept_repeats;
  }

  std::int64_t asked = 0;
  std::int64_t repeats = 0;
  std::int64_t kept_repeats = 0;

 private:
  static Value fake(const LocatedValue& located) {
    std::uint64_t h = 1469598103934665603ULL;
    if (const std::string* text = located.value().text()) {
      for (unsigned char ch : *text) h = (h ^ ch) * 1099511628211ULL;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "Person %012llx",
                  static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFULL));
    return Value(std::string(buf), ValueKind::PERSON_NAME);
  }
};

inline std::vector<xlsx::SheetContext> contexts() {
  sheets::SheetZones zones("s1");
  zones.add(0, "t1", 2, 3, 1'048'576, 3);
  zones.finish();
  std::vector<xlsx::SheetContext> out;
  out.push_back({.sheet_id = "s1",
                 .part = "xl/worksheets/sheet1.xml",
                 .zones = std::move(zones),
                 .header_row = 1,
                 .labels = {{3, "Customer"}}});
  return out;
}

}  // namespace morva::bench
