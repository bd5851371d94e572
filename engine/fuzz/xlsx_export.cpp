// Fuzz target of the workbook writer's two passes over a worksheet of
// arbitrary bytes inside a small valid package (a shared-string table of
// three entries, styles with a date format, column B a zone): the collect pass and the
// anonymised copy must end normally or with a MorvaError, never crash, and a
// copy that was written must be a package whose sheet the tokenizer reads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "morva/base/dates.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"

using namespace morva::core;
using namespace morva::core::formats;
using namespace morva::core::formats::sheets;
using namespace morva::core::formats::sheets::xlsx;

namespace {

using morva::fuzz::kMain;

std::string package(const std::string& sheet) {
  return morva::fuzz::one_sheet_package({
      .content_types = "",
      .styles = std::string("<styleSheet xmlns=\"") + kMain +
                "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"
                "<xf numFmtId=\"21\"/></cellXfs></styleSheet>",
      .shared_strings = std::string("<sst xmlns=\"") + kMain +
                        "\"><si><t>a</t></si><si><t> </t></si><si><t>b</t></si></sst>",
      .sheet = sheet,
  });
}

// Texts get a prefix, numbers grow, dates move a day; anything else stays.
std::optional<Value> fake(const Value& value) {
  const Raw& raw = value.raw();
  if (const auto* t = std::get_if<std::string>(&raw)) return Value("F" + *t);
  if (const auto* n = std::get_if<std::int64_t>(&raw)) return Value(*n / 2 + 1);
  if (const auto* x = std::get_if<double>(&raw)) return Value(*x / 2 + 1);
  if (const auto* d = std::get_if<morva::base::Date>(&raw)) {
    if (auto next = morva::base::add_days(*d, 1)) return Value(*next);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string sheet(reinterpret_cast<const char*>(data), size);
  const std::string bytes = package(sheet);
  auto buffer = std::make_shared<morva::base::SecureBuffer>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer->data());
  const std::filesystem::path out = morva::fuzz::scratch_path("export.xlsx");
  std::filesystem::remove(out);
  try {
    SheetsFile sf(SheetSource("in.xlsx", SheetKind::XLSX, "fuzz", bytes.size(), true, buffer),
                  std::filesystem::temp_directory_path());
    std::vector<SheetContext> contexts = {
        SheetContext{"s1", "xl/worksheets/sheet1.xml", SheetZones("s1"), 1, {{2, "h"}}}};
    contexts[0].zones->add(0, "z1", 1, 2, 1048576, 2);
    contexts[0].zones->finish();
    for (auto values = iter_xlsx_values(sf, contexts); values.next();) {
    }
    morva::fuzz::RuleFakes fakes(fake);
    write_xlsx(sf, contexts, fakes, out, {.zip = {.threads = 1}});
    // A copy that was written is a package with a readable sheet.
    auto written = io::FileSource::open(out);
    OoxmlPackage copy(written);
    container::MemberSource member(copy.open("xl/worksheets/sheet1.xml"));
    for (auto cells = iter_cell_tokens(member); cells.next();) {
    }
  } catch (const MorvaError&) {
  }
  std::filesystem::remove(out);
  return 0;
}
