// The ZIP central-directory reader and the expansion check, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

using namespace morva::core;
using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    OoxmlPackage pkg(
        morva::core::io::MemorySource::borrow({reinterpret_cast<const char*>(data), size}));
    // Looking up a listed name must give the entry of that name. A mismatch traps, which the catch
    // below cannot swallow, while damage reported as MorvaError ends the run normally.
    for (const auto& name : pkg.names()) {
      if (pkg.info(name).filename != name) __builtin_trap();
      (void)pkg.size(name);
    }
  } catch (const MorvaError&) {
  }
  return 0;
}
