#include "morva/core/formats/sheets/xlsx/residuals/zone_overlap.hpp"

#include <algorithm>
#include <utility>

namespace morva::core::formats::sheets::xlsx {

std::optional<ZoneHit> first_zone_cell(const SheetZones& zones, std::int64_t r1, std::int64_t c1,
                                       std::int64_t r2, std::int64_t c2) {
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  std::optional<std::pair<std::int64_t, std::int64_t>> best;  // (col, row)
  const auto offer = [&](std::int64_t col, std::int64_t row) {
    if (!best || std::pair(col, row) < *best) best = std::pair(col, row);
  };
  for (auto it = zones.by_col.lower_bound(c1); it != zones.by_col.end() && it->first <= c2; ++it) {
    for (const ColumnEntry& e : it->second)
      if (e.r1 <= r2 && e.r2 >= r1) offer(it->first, std::max(r1, e.r1));
  }
  for (const WideEntry& e : zones.wide) {
    if (e.r1 <= r2 && e.r2 >= r1 && e.c1 <= c2 && e.c2 >= c1)
      offer(std::max(c1, e.c1), std::max(r1, e.r1));
  }
  if (!best) return std::nullopt;
  const std::string* owner = zones.lookup(best->second, best->first);
  if (owner == nullptr) return std::nullopt;
  return ZoneHit{best->second, best->first, *owner};
}

}  // namespace morva::core::formats::sheets::xlsx
