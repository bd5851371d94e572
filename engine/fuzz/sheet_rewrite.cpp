// Fuzz target of the worksheet passes over a whole part: the identity rewrite
// must give the part back byte for byte at a small chunk size and at the
// default one, with the same cell count as the token sequence; a rewrite of
// every cell and the tail must not crash; the extent scan and the column
// index must fail only with their documented errors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/colindex.hpp"

using namespace morva::core::formats::container;
using namespace morva::core::formats::sheets::xlsx;

namespace {

std::optional<std::int64_t> identity(const std::string& part, std::size_t chunk, std::string& out) {
  morva::core::io::StringSource src(part);
  morva::core::io::StringSink sink(out);
  try {
    return scan_sheet(src, [](CellToken&) { return std::nullopt; }, sink, nullptr, nullptr,
                      {chunk, morva::core::io::Overlap::SYNCHRONOUS});
  } catch (const morva::core::MorvaError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string part(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string small, whole;
  const auto n_small = identity(part, chunk, small);
  const auto n_whole = identity(part, 0, whole);
  if (n_small.has_value() != n_whole.has_value()) __builtin_trap();
  if (n_small) {
    if (small != part || whole != part || *n_small != *n_whole) __builtin_trap();
  } else if (!small.empty() || !whole.empty()) {
    __builtin_trap();  // a failed pass must leave no output
  }

  try {
    morva::core::io::StringSource src(part);
    std::string out;
    morva::core::io::StringSink sink(out);
    scan_sheet(
        src,
        [](CellToken& t) -> std::optional<std::string> {
          switch (t.col % 4) {
            case 0:
              return t.with_number("1");
            case 1:
              return t.with_inline_string("a<b");
            case 2:
              return t.without_cached_value();
            default:
              return std::string();
          }
        },
        sink, nullptr, [](std::string_view rest) { return std::string(rest) + "<x/>"; },
        {chunk * 16, morva::core::io::Overlap::THREADED});
  } catch (const morva::core::MorvaError&) {
  }

  try {
    morva::core::io::StringSource src(part);
    (void)scan_extent(src, chunk);
  } catch (const morva::core::MorvaError&) {
  }
  try {
    morva::core::io::StringSource src(part);
    ColumnIndex index = build(src, nullptr, {chunk, morva::core::io::Overlap::SYNCHRONOUS});
    auto cols = index.columns();
    auto walk = index.walk(cols);
    while (walk.next()) {
    }
  } catch (const morva::core::MorvaError&) {
  }
  return 0;
}
