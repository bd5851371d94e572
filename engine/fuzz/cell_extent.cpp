// Differential fuzz target of the extent scan: wherever the tokenizer accepts
// a worksheet, the scan gives the greatest row and column of the tokenizer's
// cells, at a small chunk size and at the default one. Where the tokenizer
// refuses it, the scan still must not crash.
//
// Input: one byte for the chunk size, one byte for the namespace prefix of
// the wrapping worksheet, then the bytes put inside its sheet data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

namespace {

using namespace morva::core::formats::sheets::xlsx;
using Extent = std::pair<std::int64_t, std::int64_t>;

std::optional<Extent> tokens_extent(const std::string& part, std::size_t chunk) {
  morva::core::io::StringSource src(part);
  Extent out{0, 0};
  try {
    auto tokens = iter_cell_tokens(src, nullptr, {chunk, morva::core::io::Overlap::SYNCHRONOUS});
    while (auto t = tokens.next()) {
      out.first = std::max(out.first, t->row);
      out.second = std::max(out.second, t->col);
    }
  } catch (const morva::core::MorvaError&) {
    return std::nullopt;
  }
  return out;
}

Extent scan(const std::string& part, std::size_t chunk) {
  morva::core::io::StringSource src(part);
  return scan_extent(src, chunk);  // fails only when the part is too large to cut
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string p = data[1] % 3 == 0 ? "" : data[1] % 3 == 1 ? "x:" : "ns.a-b:";
  const std::string part = "<?xml version=\"1.0\"?><" + p + "worksheet><" + p + "sheetData>" +
                           std::string(reinterpret_cast<const char*>(data) + 2, size - 2) + "</" +
                           p + "sheetData></" + p + "worksheet>";

  const Extent small = scan(part, chunk);
  const Extent whole = scan(part, 0);
  if (small != whole) __builtin_trap();
  if (const auto want = tokens_extent(part, chunk)) {
    if (small != *want) __builtin_trap();
  }
  return 0;
}
