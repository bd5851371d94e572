// The styles loader and number-format classification on any part text.
#include "morva/core/formats/sheets/xlsx/styles.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "morva/core/errors.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

using namespace morva::core;
using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

// The cast of the loop bound to a signed type matters: the loop starts at -1, which an unsigned
// comparison would turn into a huge number and skip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string part(reinterpret_cast<const char*>(data), size);
  (void)classify(part);
  // Built outside the try, so a MorvaError from packing or opening the archive would escape.
  auto pkg = testing::open_bytes(testing::make_zip({{"xl/styles.xml", part}}, true));
  try {
    const Styles styles = load_styles(pkg, "xl/styles.xml");
    // Both ends lie outside the table: with three formats, i runs from -1 to 3.
    for (std::int64_t i = -1; i <= static_cast<std::int64_t>(styles.xf_numfmt().size()); ++i) {
      (void)styles.kind(i);
      (void)styles.code(i);
    }
  } catch (const MorvaError&) {
  }
  return 0;
}
