// Kind detection, opening and the inventory over arbitrary bytes: whatever
// the file holds, opening and inventorying it ends in a value or a
// MorvaError (or the readers' documented invalid-argument error), never a
// crash, a hang or an unbounded allocation.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/source.hpp"

namespace sheets = morva::core::formats::sheets;

namespace {

void inventory_of(const sheets::SheetSource& source) {
  switch (source.kind) {
    case sheets::SheetKind::XLSX:
    case sheets::SheetKind::XLSM: {
      sheets::xlsx::OoxmlPackage pkg(source.open());
      sheets::inventory_xlsx(source, pkg);
      break;
    }
    case sheets::SheetKind::XLS: {
      auto src = source.open();
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(src->size()));
      bytes.resize(src->read_at(0, reinterpret_cast<char*>(bytes.data()), bytes.size()));
      sheets::xls::LegacyWorkbook wb = sheets::xls::LegacyWorkbook::open(bytes);
      sheets::inventory_xls(source, wb);
      break;
    }
    case sheets::SheetKind::CSV:
      sheets::inventory_csv(source);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = morva::fuzz::scratch_path("open.xlsx");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::uint8_t> bytes(data, data + size);
  auto memory = std::make_shared<morva::core::io::MemorySource>(
      std::string(reinterpret_cast<const char*>(data), size));
  try {
    sheets::detect(memory);
  } catch (const morva::core::MorvaError&) {
    // A damaged compound file's workbook stream: documented to pass through.
  }
  for (const std::optional<std::string>& password :
       {std::optional<std::string>(), std::optional<std::string>("Secret-Pass1")}) {
    try {
      sheets::SheetSource source = sheets::open_source(path, password);
      inventory_of(source);
    } catch (const morva::core::MorvaError&) {
    }
  }
  return 0;
}
