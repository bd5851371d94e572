// load_structure over any archive: relationships, workbook, tables, comments,
// worksheet heads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/workbook.hpp"

using namespace morva::core;
using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    OoxmlPackage pkg(
        morva::core::io::MemorySource::borrow({reinterpret_cast<const char*>(data), size}));
    (void)to_string(load_structure(pkg));
  } catch (const MorvaError&) {
    // Every damage, a hidden column's non-integer "min"/"max" included.
  }
  return 0;
}
