// Workbooks and delimited files written by LibreOffice Calc and
// python3-xlsxwriter (fixtures/other_programs/make_fixtures.py), checked
// against what python3-openpyxl and python3-xlrd read from the same files
// (the .json beside each workbook).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/csv/writer.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/styles.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using nlohmann::json;

fs::path fixture(const std::string& name) {
  return morva::testing::fixture("core/formats/sheets", "other_programs/" + name);
}

json reading(const std::string& name) {
  std::ifstream in(fixture(name + ".json"));
  return json::parse(in);
}

std::vector<std::uint8_t> all_bytes(const io::RandomSource& src) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(src.size()));
  out.resize(src.read_at(0, reinterpret_cast<char*>(out.data()), out.size()));
  return out;
}

TEST(OtherPrograms, KindIsDetectedAndTheFileOpens) {
  struct Case {
    const char* name;
    SheetKind kind;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"libreoffice.xlsx", SheetKind::XLSX, {}},
      {"xlsxwriter.xlsx", SheetKind::XLSX, {}},
      {"libreoffice.xls", SheetKind::XLS, {"xls_output_is_xlsx"}},
      {"libreoffice_utf8.csv", SheetKind::CSV, {}},
      {"libreoffice_cp1252.csv", SheetKind::CSV, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect(fixture(c.name)), c.kind);
    SheetSource source = open_source(fixture(c.name));
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_FALSE(source.encrypted);
    EXPECT_EQ(source.warnings, c.warnings);
    EXPECT_EQ(source.size_bytes, fs::file_size(fixture(c.name)));
    EXPECT_TRUE(extension_matches(source.kind, c.name));
  }
}

// Sheet count, order, visibility and extent of each package as openpyxl reads
// them (its max_row and max_column are the extent of the cells it loaded).
TEST(OtherPrograms, PackageInventoryMatchesOpenpyxl) {
  for (const char* name : {"libreoffice.xlsx", "xlsxwriter.xlsx"}) {
    SCOPED_TRACE(name);
    SheetSource source = open_source(fixture(name));
    xlsx::OoxmlPackage pkg(source.open());
    SheetsInventory inv = inventory_xlsx(source, pkg).first;
    json expected = reading(name)["sheets"];
    EXPECT_EQ(inv.kind, SheetKind::XLSX);
    ASSERT_EQ(inv.sheets.size(), expected.size());
    bool any_hidden = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const SheetInfo& s = inv.sheets[i];
      SCOPED_TRACE(s.id);
      EXPECT_EQ(s.id, "s" + std::to_string(i + 1));
      EXPECT_EQ(s.kind, "worksheet");
      EXPECT_EQ(s.name, expected[i]["name"].get<std::string>());
      EXPECT_EQ(s.state, expected[i]["state"].get<std::string>());
      EXPECT_EQ(s.rows, expected[i]["max_row"].get<std::int64_t>());
      EXPECT_EQ(s.cols, expected[i]["max_column"].get<std::int64_t>());
      EXPECT_EQ(s.tables.size(), expected[i]["tables"].size());
      any_hidden = any_hidden || s.state != "visible";
    }
    EXPECT_TRUE(any_hidden);
    EXPECT_EQ(inv.warnings, (std::vector<std::string>{"hidden_sheets"}));
    EXPECT_FALSE(inv.has_vba);
    EXPECT_FALSE(inv.date1904);
  }
}

TEST(OtherPrograms, TableWrittenByXlsxwriter) {
  SheetSource source = open_source(fixture("xlsxwriter.xlsx"));
  xlsx::OoxmlPackage pkg(source.open());
  SheetsInventory inv = inventory_xlsx(source, pkg).first;
  json expected = reading("xlsxwriter.xlsx")["sheets"][0]["tables"];
  ASSERT_EQ(inv.tables.size(), 1u);
  EXPECT_EQ(inv.tables[0], (TableInfo{"t1",
                                      "s1",
                                      "B2:F5",
                                      expected[0].get<std::string>(),
                                      {"Kunde", "Datum", "Betrag", "Code", "Dauer"}}));
  EXPECT_EQ(inv.sheets[0].tables, (std::vector<std::string>{"t1"}));
}

// What the stored-cell conversion should give for one cell openpyxl read:
// texts, numbers and booleans as they are, {"datetime": ISO} for a number in a
// date format, {"time": ISO} for a time of day, {"seconds": n} for an elapsed
// time.
CellValue from_openpyxl(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) return v.get<double>();
  if (v.contains("seconds")) {
    auto s = static_cast<std::int64_t>(v["seconds"].get<double>());
    return base::Duration{s / 86400, static_cast<int>(s % 86400), 0};
  }
  base::DateTime dt{};
  if (v.contains("time")) {
    std::sscanf(v["time"].get<std::string>().c_str(), "%d:%d:%d", &dt.time.hour, &dt.time.minute,
                &dt.time.second);
    return dt.time;
  }
  std::sscanf(v["datetime"].get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d", &dt.date.year,
              &dt.date.month, &dt.date.day, &dt.time.hour, &dt.time.minute, &dt.time.second);
  return dt;
}

// The serial day number of a date-time in the 1900 system.
double serial_of(const base::DateTime& dt) {
  return datetime_to_serial(dt, false);
}

// Half a millisecond, in days: openpyxl rounds date-times to the millisecond,
// the engine to the microsecond (LibreOffice stores 17:05 as .7118055556,
// 4 microseconds late).
constexpr double HALF_MS = 0.0005 / 86400;

// openpyxl reads every number in a date format as a date-time; a date at
// midnight comes here as a date. Integers and integral doubles are the same
// number. An elapsed-time format ("[h]:mm") is a timedelta to openpyxl but a
// date-time format to the package's styles (see xlsx/styles.hpp), so its
// number comes here as the date-time of the same serial.
bool same_cell(const CellValue& got, const CellValue& want) {
  std::optional<double> got_serial, want_serial;
  if (const auto* d = std::get_if<base::Date>(&got)) got_serial = serial_of({*d, {}});
  if (const auto* dt = std::get_if<base::DateTime>(&got)) got_serial = serial_of(*dt);
  if (const auto* dt = std::get_if<base::DateTime>(&want)) want_serial = serial_of(*dt);
  if (const auto* span = std::get_if<base::Duration>(&want)) {
    want_serial = static_cast<double>(span->days) + span->seconds / 86400.0;
  }
  if (got_serial || want_serial) {
    return got_serial && want_serial && std::fabs(*got_serial - *want_serial) < HALF_MS;
  }
  const auto* gi = std::get_if<std::int64_t>(&got);
  const auto* wd = std::get_if<double>(&want);
  if (gi != nullptr && wd != nullptr) return static_cast<double>(*gi) == *wd;
  const auto* gd = std::get_if<double>(&got);
  const auto* wi = std::get_if<std::int64_t>(&want);
  if (gd != nullptr && wi != nullptr) return *gd == static_cast<double>(*wi);
  return got == want;
}

// A fixture workbook opened with what its cell readers need, and openpyxl's
// reading of its sheets.
class OpenedWorkbook {
 public:
  explicit OpenedWorkbook(const char* name)
      : source_(open_source(fixture(name))),
        pkg_(source_.open()),
        wb_(inventory_xlsx(source_, pkg_).second),
        styles_(xlsx::load_styles(pkg_, wb_.styles_part)),
        sst_(xlsx::load_shared_strings(pkg_, wb_.shared_strings_part)),
        expected_(reading(name)["sheets"]) {}

  auto parts() const { return std::tie(pkg_, wb_, styles_, sst_, expected_); }

 private:
  SheetSource source_;
  xlsx::OoxmlPackage pkg_;
  xlsx::WorkbookStructure wb_;
  xlsx::Styles styles_;
  xlsx::SharedStrings sst_;
  json expected_;
};

// Every stored cell of each worksheet, converted, equals openpyxl's reading
// (formulas by their cached results).
TEST(OtherPrograms, PackageValuesMatchOpenpyxl) {
  for (const char* name : {"libreoffice.xlsx", "xlsxwriter.xlsx"}) {
    SCOPED_TRACE(name);
    const OpenedWorkbook book(name);
    const auto& [pkg, wb, styles, sst, expected] = book.parts();
    ASSERT_EQ(wb.sheets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("sheet " + std::to_string(i + 1));
      std::map<std::pair<std::int64_t, std::int64_t>, xlsx::RawCell> cells;
      auto reader = xlsx::iter_cells(pkg, wb.sheets[i].part, sst);
      while (auto cell = reader.next()) cells[{cell->row, cell->col}] = *cell;
      EXPECT_EQ(cells.size(), expected[i]["cells"].size());
      for (const json& e : expected[i]["cells"]) {
        std::string ref = e["ref"];
        SCOPED_TRACE(ref);
        auto it = cells.find(xlsx::parse_ref(ref));
        ASSERT_NE(it, cells.end());
        EXPECT_EQ(it->second.formula.has_value(), e.contains("formula"));
        CellValue got = to_python(it->second, styles, wb.date1904).first;
        EXPECT_TRUE(same_cell(got, from_openpyxl(e["value"])));
      }
    }
  }
}

// A cell token as the record the stored-cell conversion takes: what the
// token's own readers give (the formula's presence, not its text, which a
// token does not decode); nullopt for a cell with neither value nor formula,
// which the XML reader leaves out too.
std::optional<xlsx::RawCell> record_of(const xlsx::CellToken& token,
                                       const xlsx::SharedStrings& sst) {
  xlsx::RawCell cell;
  cell.row = token.row;
  cell.col = token.col;
  cell.type = token.type();
  cell.style = token.style();
  if (token.has_formula()) cell.formula = "";
  if (cell.type == xlsx::CellType::INLINE_STRING) {
    cell.value = token.inline_text();
    if (!cell.value) cell.value = token.raw_value();
  } else {
    cell.value = token.raw_value();
  }
  if (cell.type == xlsx::CellType::SHARED_STRING && cell.value) {
    cell.shared_index = xlsx::int_text(*cell.value);
    cell.value = sst.at(*cell.shared_index);
  }
  if (!cell.value && !cell.formula) return std::nullopt;
  return cell;
}

// The worksheet tokenizer on the same workbooks: every cell openpyxl read is
// a token at the same place that converts to the same value, nothing more,
// and each record equals the XML reader's but for the formula text.
TEST(OtherPrograms, TokenizerCellsMatchOpenpyxl) {
  for (const char* name : {"libreoffice.xlsx", "xlsxwriter.xlsx"}) {
    SCOPED_TRACE(name);
    const OpenedWorkbook book(name);
    const auto& [pkg, wb, styles, sst, expected] = book.parts();
    ASSERT_EQ(wb.sheets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("sheet " + std::to_string(i + 1));
      std::vector<xlsx::RawCell> tokenized;
      container::MemberSource member(pkg.open(wb.sheets[i].part));
      for (const xlsx::CellToken& token : xlsx::iter_cell_tokens(member)) {
        if (auto cell = record_of(token, sst)) tokenized.push_back(*cell);
      }
      std::vector<xlsx::RawCell> parsed = xlsx::iter_cells(pkg, wb.sheets[i].part, sst).collect();
      for (xlsx::RawCell& cell : parsed) {
        if (cell.formula) cell.formula = "";
      }
      EXPECT_EQ(tokenized, parsed);

      std::map<std::pair<std::int64_t, std::int64_t>, xlsx::RawCell> cells;
      for (const xlsx::RawCell& cell : tokenized) cells[{cell.row, cell.col}] = cell;
      EXPECT_EQ(cells.size(), tokenized.size());
      EXPECT_EQ(cells.size(), expected[i]["cells"].size());
      for (const json& e : expected[i]["cells"]) {
        std::string ref = e["ref"];
        SCOPED_TRACE(ref);
        auto it = cells.find(xlsx::parse_ref(ref));
        ASSERT_NE(it, cells.end());
        EXPECT_EQ(it->second.formula.has_value(), e.contains("formula"));
        CellValue got = to_python(it->second, styles, wb.date1904).first;
        EXPECT_TRUE(same_cell(got, from_openpyxl(e["value"])));
      }
    }
  }
}

TEST(OtherPrograms, LegacyInventoryMatchesXlrd) {
  SheetSource source = open_source(fixture("libreoffice.xls"));
  xls::LegacyWorkbook wb = xls::LegacyWorkbook::open(all_bytes(*source.open()));
  SheetsInventory inv = inventory_xls(source, wb);
  json expected = reading("libreoffice.xls");
  EXPECT_EQ(inv.kind, SheetKind::XLS);
  EXPECT_EQ(wb.date1904(), expected["datemode"].get<int>() == 1);
  ASSERT_EQ(inv.sheets.size(), expected["sheets"].size());
  ASSERT_EQ(wb.sheet_count(), expected["sheets"].size());
  for (std::size_t i = 0; i < inv.sheets.size(); ++i) {
    const json& e = expected["sheets"][i];
    const SheetInfo& s = inv.sheets[i];
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.name, e["name"].get<std::string>());
    EXPECT_EQ(wb.sheet_name(i), e["name"].get<std::string>());
    EXPECT_EQ(s.state, e["state"].get<std::string>());
    EXPECT_EQ(wb.sheet_state(i), e["state"].get<std::string>());
    EXPECT_EQ(s.rows, e["nrows"].get<std::int64_t>());
    EXPECT_EQ(s.cols, e["ncols"].get<std::int64_t>());
  }
  EXPECT_EQ(inv.warnings, (std::vector<std::string>{"xls_output_is_xlsx", "hidden_sheets"}));
}

// What the legacy reader should give for one cell xlrd read. xlrd names a
// number in a date format a "date" and gives its (y, m, d, h, mi, s); a time
// of day has the date part (0, 0, 0).
xls::XlsValue from_xlrd(const json& cell) {
  const std::string type = cell["type"];
  if (type == "text") return cell["value"].get<std::string>();
  if (type == "boolean") return cell["value"].get<bool>();
  if (type == "error") return cell["value"].get<std::string>();
  if (type == "number") {
    double v = cell["value"].get<double>();
    if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
      return static_cast<std::int64_t>(v);
    }
    return v;
  }
  auto t = cell["tuple"].get<std::vector<int>>();
  base::Time time{t[3], t[4], t[5], 0};
  if (t[0] == 0 && t[1] == 0 && t[2] == 0) return time;
  base::Date date{t[0], t[1], t[2]};
  if (time == base::Time{}) return date;
  return base::DateTime{date, time};
}

// A date at midnight may come as a date or, in a date-time format, as a
// date-time at midnight; xlrd cannot tell the two apart.
bool same_value(const xls::XlsValue& got, const xls::XlsValue& want) {
  const auto* date = std::get_if<base::Date>(&want);
  const auto* dt = std::get_if<base::DateTime>(&got);
  if (date != nullptr && dt != nullptr) return *dt == base::DateTime{*date, base::Time{}};
  return got == want;
}

TEST(OtherPrograms, LegacyValuesMatchXlrd) {
  xls::LegacyWorkbook wb =
      xls::LegacyWorkbook::open(morva::testing::read_bytes(fixture("libreoffice.xls")));
  json expected = reading("libreoffice.xls")["sheets"];
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("sheet " + std::to_string(i + 1));
    xls::LegacySheet sheet = wb.sheet(i);
    std::map<std::pair<std::int64_t, std::int64_t>, xls::XlsValue> got;
    for (const auto& c : sheet.cells()) {
      xls::XlsValue v = sheet.value(c);
      if (const auto* s = std::get_if<std::string>(&v); s != nullptr && s->empty()) continue;
      if (std::holds_alternative<std::monostate>(v)) continue;
      got[{c.row, c.col}] = v;
    }
    const json& cells = expected[i]["cells"];
    EXPECT_EQ(got.size(), cells.size());
    for (const json& cell : cells) {
      auto key = std::make_pair(cell["row"].get<std::int64_t>(), cell["col"].get<std::int64_t>());
      SCOPED_TRACE(std::to_string(key.first) + "," + std::to_string(key.second));
      auto it = got.find(key);
      ASSERT_NE(it, got.end());
      EXPECT_TRUE(same_value(it->second, from_xlrd(cell)));
    }
    // xlrd's merged ranges are (first row, row after, first column, column after).
    std::vector<xls::BiffRange> merged;
    for (const json& m : expected[i]["merged"]) {
      auto r = m.get<std::vector<int>>();
      merged.push_back({static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1] - 1),
                        static_cast<std::uint16_t>(r[2]), static_cast<std::uint16_t>(r[3] - 1)});
    }
    EXPECT_EQ(sheet.merged(), merged);
  }
}

class EverywhereZone final : public ZoneLookup {
 public:
  bool empty() const override { return false; }
  const std::string* lookup(std::int64_t, std::int64_t) const override { return &tid_; }

 private:
  std::string tid_ = "z1";
};

// The collect pass over the whole workbook hands out every cell xlrd read, once, in
// sheet, row and column order, with its 1-based place.
TEST(OtherPrograms, LegacyCollectPassHandsOutWhatXlrdRead) {
  xls::LegacyWorkbook wb =
      xls::LegacyWorkbook::open(morva::testing::read_bytes(fixture("libreoffice.xls")));
  json expected = reading("libreoffice.xls")["sheets"];
  auto zones = std::make_shared<EverywhereZone>();
  std::vector<xls::XlsSheet> sheets;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    xls::XlsSheet s;
    s.sheet_id = "s" + std::to_string(i + 1);
    s.index = static_cast<std::int64_t>(i + 1);
    s.state = expected[i]["state"];
    s.zones = zones;
    sheets.push_back(s);
  }
  std::vector<LocatedValue> got = iter_xls_values(wb, sheets, nullptr).collect();
  std::vector<std::pair<Where, xls::XlsValue>> want;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (const json& cell : expected[i]["cells"]) {
      want.emplace_back(Where{"s" + std::to_string(i + 1), cell["row"].get<std::int64_t>() + 1,
                              cell["col"].get<std::int64_t>() + 1},
                        from_xlrd(cell));
    }
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(to_string(want[k].first));
    EXPECT_EQ(got[k].where(), want[k].first);
    EXPECT_EQ(got[k].target_id(), "z1");
    Value v = xls::as_value(want[k].second);
    const auto* date = std::get_if<base::Date>(&v.raw());
    const auto* dt = std::get_if<base::DateTime>(&got[k].value().raw());
    if (date != nullptr && dt != nullptr) {
      EXPECT_EQ(*dt, (base::DateTime{*date, base::Time{}}));
      EXPECT_EQ(got[k].value().kind(), ValueKind::DATE);
    } else {
      EXPECT_EQ(got[k].value().raw(), v.raw());
      EXPECT_EQ(got[k].value().kind(), v.kind());
    }
  }
}

// LibreOffice's export with ";" and decimal ",": texts always quoted, LF line
// ends, no byte-order mark, a line break inside a quoted field.
TEST(OtherPrograms, DelimitedDialectAndIdentityCopy) {
  struct Case {
    const char* name;
    const char* encoding;
  };
  const Case cases[] = {
      {"libreoffice_utf8.csv", "utf-8"},
      // Holds "€" and "Œ" (0x80, 0x8C), which only Windows-1252 decodes.
      {"libreoffice_cp1252.csv", "cp1252"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    csv::CsvDialect d = csv::detect_dialect(fixture(c.name));
    EXPECT_EQ(d.encoding, c.encoding);
    EXPECT_FALSE(d.bom);
    EXPECT_EQ(d.delimiter, ';');
    EXPECT_EQ(d.quotechar, '"');
    EXPECT_EQ(d.line_terminator, "\n");
    EXPECT_EQ(d.decimal, ",");
    EXPECT_EQ(d.date_order, std::nullopt);
    EXPECT_EQ(d.rows, 5);
    EXPECT_EQ(d.cols, 4);
    EXPECT_EQ(d.ragged_rows, 0);

    SheetsInventory inv = inventory_csv(open_source(fixture(c.name)));
    ASSERT_EQ(inv.sheets.size(), 1u);
    EXPECT_EQ(inv.sheets[0].rows, 5);
    EXPECT_EQ(inv.sheets[0].cols, 4);
    EXPECT_EQ(inv.sheets[0].state, "visible");
    EXPECT_EQ(inv.csv, d);

    fs::path out = dir.path(c.name);
    write_csv(
        fixture(c.name), d, csv::CsvSheet{"s1", std::nullopt, 0, {}},
        [](const LocatedValue&) { return std::optional<Value>(); }, out);
    EXPECT_EQ(read_file(out), read_file(fixture(c.name)));
  }
}

// Both encodings read back as the same records, the texts LibreOffice wrote.
TEST(OtherPrograms, DelimitedRecordsReadBack) {
  const std::vector<std::vector<std::string>> rows = {
      {"Nom", "Ville", "Montant", "Remarque"},
      {"H\xC3\xA9l\xC3\xA8ne Dubois", "Besan\xC3\xA7on", "1234,5", "pay\xC3\xA9; reste 0,5"},
      {"Fran\xC3\xA7ois G\xC3\xA9rard",
       "Orl\xC3\xA9"
       "ans",
       "-12,75", "dit \"bonjour\""},
      {"Zo\xC3\xAB Ana\xC3\xAFs", "N\xC3\xAEmes", "3,14", "deux\nlignes"},
      {"\xC5\x92uvre \xE2\x82\xAC", "Saint-\xC3\x89tienne", "1000000,25", ""},
  };
  for (const char* name : {"libreoffice_utf8.csv", "libreoffice_cp1252.csv"}) {
    SCOPED_TRACE(name);
    csv::CsvDialect d = csv::detect_dialect(fixture(name));
    EXPECT_EQ(csv::iter_rows(fixture(name), d.encoding, d.bom, d.delimiter).collect(), rows);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
