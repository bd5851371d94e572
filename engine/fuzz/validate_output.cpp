// Fuzz target of the output validators: arbitrary bytes as the copy of a
// fixed small original (a workbook with a shared-string table, a formula, a
// zone over column B; and a delimited file with a zone over its second
// field). Validation must answer with a result or raise a MorvaError, never
// crash or hang, and a result carries codes only, at most the name of a part
// the copy holds as its place.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/validate/validate_csv.hpp"
#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/replace/session.hpp"

using namespace morva::core;
using namespace morva::core::formats;
using namespace morva::core::formats::sheets;

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kSheet = "xl/worksheets/sheet1.xml";

std::string original_package() {
  std::string out;
  io::StringSink sink(out);
  container::ZipWriter zip(sink, {.threads = 1});
  zip.add("[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Default Extension=\"rels\" ContentType=\"r\"/></Types>");
  zip.add("_rels/.rels",
          std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "relationships\"><Relationship Id=\"r1\" Type=\"") +
              kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.add("xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                                 "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"r1\"/>"
                                 "</sheets></workbook>");
  zip.add("xl/_rels/workbook.xml.rels",
          std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "relationships\"><Relationship Id=\"r1\" Type=\"") +
              kRel +
              "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"r2\" Type=\"" +
              kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
  zip.add("xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMain +
                                      "\"><si><t>Ann Lee</t></si><si><t>Rome</t></si></sst>");
  zip.add(kSheet, std::string("<worksheet xmlns=\"") + kMain +
                      "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c>"
                      "<c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\"><f>1+1</f><v>2</v></c></row>"
                      "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>"
                      "</row></sheetData></worksheet>");
  zip.close();
  return out;
}

std::unique_ptr<SheetsFile> open_original(const std::string& bytes) {
  auto buffer = std::make_shared<morva::base::SecureBuffer>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer->data());
  return std::make_unique<SheetsFile>(
      SheetSource("in.xlsx", SheetKind::XLSX, "fuzz", bytes.size(), true, buffer),
      std::filesystem::temp_directory_path());
}

SheetZones column_b() {
  SheetZones zones("s1");
  zones.add(0, "z1", 1, 2, 1048576, 2);
  zones.finish();
  return zones;
}

std::filesystem::path scratch(const char* name) {
  return std::filesystem::temp_directory_path() /
         ("morva-fuzz-validate-" + std::to_string(::getpid()) + "-" + name);
}

// The writer's digests of a copy of the original, made once.
std::map<std::string, std::string> writer_digests(const std::string& bytes) {
  auto sf = open_original(bytes);
  std::vector<xlsx::SheetContext> contexts = {xlsx::SheetContext{"s1", kSheet, column_b(), 0, {}}};
  class Keep final : public ReplacementSource {
   public:
    std::optional<Value> replacement_for(const LocatedValue&) override { return std::nullopt; }
    std::optional<Value> fake_for(const LocatedValue&) override { return std::nullopt; }
    void repeat(const std::string&, bool) override {}
  } keep;
  const auto out = scratch("digests.xlsx");
  std::filesystem::remove(out);
  xlsx::XlsxWriteOptions options{.digests = &sf->digests, .zip = {.threads = 1}};
  xlsx::write_xlsx(*sf, contexts, keep, out, options);
  std::filesystem::remove(out);
  return sf->digests;
}

void check_result(const ValidationResult& r) {
  if (r.ok != r.failures.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string original = original_package();
  static const std::map<std::string, std::string> digests = writer_digests(original);
  const std::string copy(reinterpret_cast<const char*>(data), size);
  const auto out = scratch("out");
  const auto csv_in = scratch("in.csv");
  {
    std::ofstream(out, std::ios::binary) << copy;
    std::ofstream(csv_in, std::ios::binary) << "id,name\r\n1,Bob Jones\r\n2,Ann Lee\r\n";
  }
  const SecretValueSet originals{replace::normalize("Bob Jones"), replace::normalize("Ann Lee")};
  try {
    auto sf = open_original(original);
    const std::vector<XlsxSheet> sheets = {{"s1", kSheet, column_b()}};
    check_result(validate_xlsx(sf->structure(), out, sheets, originals, digests, {"comments"},
                               &sf->package()));
  } catch (const MorvaError&) {
  }
  try {
    csv::CsvDialect dialect;
    dialect.encoding = "utf-8";
    csv::CsvSheet sheet;
    sheet.sheet_id = "s1";
    sheet.zones =
        csv::CsvZones{[](std::int64_t row, std::int64_t col) -> std::optional<std::string_view> {
                        if (row >= 2 && col == 2) return "z1";
                        return std::nullopt;
                      },
                      false};
    check_result(validate_csv(csv_in, out, dialect, sheet, originals));
  } catch (const MorvaError&) {
  }
  std::filesystem::remove(out);
  std::filesystem::remove(csv_in);
  return 0;
}
