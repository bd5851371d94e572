/*
 * Finds the zone cell that a rectangle, or the ranges of an `sqref` value, meets first. sqref_zone
 * decodes the value, cuts it at white space and asks first_zone_cell about each range, keeping the
 * smallest hit. first_zone_cell gathers candidates from the column entries and the wide entries,
 * then asks the zones' own lookup who owns the winner. Nothing is kept between calls.
 */
#include "morva/core/formats/sheets/xlsx/residuals/zone_overlap.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/lex_basics.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/ranges.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace lex = residual_lex;

std::optional<ZoneHit> first_zone_cell(const SheetZones& zones, std::int64_t r1, std::int64_t c1,
                                       std::int64_t r2, std::int64_t c2) {
  if (r1 > r2) std::swap(r1, r2);
  if (c1 > c2) std::swap(c1, c2);
  std::optional<std::pair<std::int64_t, std::int64_t>> best;  // (col, row)
  const auto offer = [&](std::int64_t col, std::int64_t row) {
    // Pairs compare the column first, so column 2, row 9 beats column 3, row 1.
    if (!best || std::pair(col, row) < *best) best = std::pair(col, row);
  };
  for (auto it = zones.by_col.lower_bound(c1); it != zones.by_col.end() && it->first <= c2; ++it) {
    // For rows 5 to 20, an entry of rows 3 to 8 offers row 5 and one of rows 10 to 12 offers row
    // 10.
    for (const ColumnEntry& e : it->second)
      if (e.r1 <= r2 && e.r2 >= r1) offer(it->first, std::max(r1, e.r1));
  }
  for (const WideEntry& e : zones.wide) {
    if (e.r1 <= r2 && e.r2 >= r1 && e.c1 <= c2 && e.c2 >= c1)
      offer(std::max(c1, e.c1), std::max(r1, e.r1));
  }
  if (!best) return std::nullopt;
  // `best` holds the column first, while lookup takes the row first.
  const std::string* owner = zones.lookup(best->second, best->first);
  if (owner == nullptr) return std::nullopt;
  return ZoneHit{best->second, best->first, *owner};
}

std::optional<ZoneHit> sqref_zone(std::string_view sqref, const SheetZones& zones) {
  const std::string value = decode_value(sqref);
  std::optional<ZoneHit> best;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && lex::is_space(value[i])) ++i;
    std::size_t j = i;
    while (j < value.size() && !lex::is_space(value[j])) ++j;
    if (j == i) break;
    const std::string_view range = std::string_view(value).substr(i, j - i);
    i = j;
    const std::size_t colon = range.find(':');
    try {
      const auto [r1, c1] = parse_ref(without_dollars(range.substr(0, colon)));
      // Without a colon the range stays a single cell.
      auto [r2, c2] = std::pair(r1, c1);
      if (colon != std::string_view::npos)
        std::tie(r2, c2) = parse_ref(without_dollars(range.substr(colon + 1)));
      std::optional<ZoneHit> hit = first_zone_cell(zones, r1, c1, r2, c2);
      if (hit && (!best || std::pair(hit->col, hit->row) < std::pair(best->col, best->row)))
        best = std::move(hit);
    } catch (const MorvaError&) {
      continue;
    }
  }
  return best;
}

}  // namespace morva::core::formats::sheets::xlsx
