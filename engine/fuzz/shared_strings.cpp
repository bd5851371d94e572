// The shared strings loader on any part text (packed into a one-part archive).
#include <cstddef>
#include <cstdint>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

using namespace morva::core;
using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string part(reinterpret_cast<const char*>(data), size);
  auto pkg = testing::open_bytes(testing::make_zip({{"xl/sharedStrings.xml", part}}, true));
  try {
    SharedStrings table = load_shared_strings(pkg, "xl/sharedStrings.xml");
    for (std::int64_t i = 0; i < table.size(); ++i) (void)table.at(i).size();
  } catch (const MorvaError&) {
  }
  return 0;
}
