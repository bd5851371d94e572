// Member streams of any archive: local headers, inflate, length and CRC checks.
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
    // Borrowed bytes must outlive the package, which they do, as it dies inside this call.
    OoxmlPackage pkg(
        morva::core::io::MemorySource::borrow({reinterpret_cast<const char*>(data), size}));
    // The inner try is per member, so one damaged member does not keep the others from being read.
    for (const auto& name : pkg.names()) {
      try {
        auto stream = pkg.open(name);
        char buf[65536];
        std::uint64_t total = 0;
        while (std::size_t n = stream->read(buf, sizeof buf)) total += n;
        // Reached just when the stream ended without an error, so the byte count must equal the
        // listed size.
        if (total != pkg.size(name)) __builtin_trap();
      } catch (const MorvaError&) {
      }
    }
  } catch (const MorvaError&) {
  }
  return 0;
}
