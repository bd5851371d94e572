// Fuzz target of the output validators: arbitrary bytes as the copy of a
// fixed small original (a workbook with a shared-string table, a formula, a
// zone over column B; and a delimited file with a zone over its second
// field). Validation must answer with a result or raise a MorvaError, never
// crash or hang, and a result carries codes only, at most the name of a part
// the copy holds as its place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/validate/validate_csv.hpp"
#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/replace/keyed_secret.hpp"

using namespace morva::core;
using namespace morva::core::formats;
using namespace morva::core::formats::sheets;

namespace {

using morva::fuzz::kMain;
using morva::fuzz::scratch_path;

constexpr const char* kSheet = "xl/worksheets/sheet1.xml";

std::string original_package() {
  return morva::fuzz::one_sheet_package({
      .content_types = "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                       "<Default Extension=\"rels\" ContentType=\"r\"/>",
      .styles = "",
      .shared_strings = std::string("<sst xmlns=\"") + kMain +
                        "\"><si><t>Ann Lee</t></si><si><t>Rome</t></si></sst>",
      .sheet = std::string("<worksheet xmlns=\"") + kMain +
               "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c>"
               "<c r=\"B1\" t=\"s\"><v>0</v></c><c r=\"C1\"><f>1+1</f><v>2</v></c></row>"
               "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>"
               "</row></sheetData></worksheet>",
  });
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

// The writer's digests of a copy of the original, made once.
std::map<std::string, std::string> writer_digests(const std::string& bytes) {
  auto sf = open_original(bytes);
  std::vector<xlsx::SheetContext> contexts = {xlsx::SheetContext{"s1", kSheet, column_b(), 0, {}}};
  morva::fuzz::RuleFakes keep([](const Value&) -> std::optional<Value> { return std::nullopt; });
  const auto out = scratch_path("validate-digests.xlsx");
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
  const auto out = scratch_path("validate-out");
  const auto csv_in = scratch_path("validate-in.csv");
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
