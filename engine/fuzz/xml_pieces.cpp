// Fuzz target: the piecewise well-formedness check of a worksheet part. The
// first byte picks the chunk size, the rest is the part; it is cut as the
// passes cut it, and whenever every piece passes, the whole part must be
// well-formed too (the check may only ever be inconclusive, never wrong).
#include "morva/core/formats/sheets/validate/xml_pieces.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/validate/integrity.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/io/source.hpp"

namespace sheets = morva::core::formats::sheets;

namespace {

bool pieces_pass(const std::vector<std::string>& segments) {
  if (segments.empty() || !sheets::utf8_declared(segments.front())) return false;
  for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
    if (!sheets::content_well_formed(segments[i])) return false;
  }
  if (segments.size() == 1) return sheets::ends_well_formed(segments.front(), std::nullopt);
  return sheets::ends_well_formed(segments.front(), segments.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 16 + data[0] * 4U;
  const std::string part(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> segments;
  try {
    morva::core::io::StringSource src(part);
    sheets::xlsx::SegmentReader reader(src, sheets::xlsx::sheetdata_start(), "row>", chunk);
    while (auto segment = reader.next()) segments.push_back(std::move(*segment));
  } catch (const morva::core::MorvaError&) {
    return 0;  // no sheet data, or an element too large: no pieces to judge
  }
  if (!pieces_pass(segments)) return 0;
  morva::core::io::StringSource whole(part);
  if (!sheets::well_formed(whole)) __builtin_trap();
  return 0;
}
