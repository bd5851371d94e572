// Where a rectangle of a sheet first meets a zone: the cleanups that copy
// zone data outside the cells (list validations, pivot caches) ask it for the
// ranges their copies come from, so that a range which enters a zone below
// its first row, or right of its first column, is still tied to that zone.
// Pure; reads the finished SheetZones only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets::xlsx {

struct ZoneHit {
  std::int64_t row = 0;
  std::int64_t col = 0;
  std::string target_id;
  friend bool operator==(const ZoneHit&, const ZoneHit&) = default;
};

// The first column of the rectangle (1-based, inclusive, any corner order)
// that holds a zone cell, its first such row, and the target that owns that
// cell; nullopt when no zone cell lies in the rectangle. Costs one step per
// zone column and wide zone, whatever the rectangle's size.
std::optional<ZoneHit> first_zone_cell(const SheetZones& zones, std::int64_t r1, std::int64_t c1,
                                       std::int64_t r2, std::int64_t c2);

// The zone cell that the ranges of an `sqref` value (space-separated A1
// ranges, "$" marks allowed) first meet: first column, then first row; or
// nullopt. A range that is no plain A1 range (a damaged value) plays no part.
std::optional<ZoneHit> sqref_zone(std::string_view sqref, const SheetZones& zones);

}  // namespace morva::core::formats::sheets::xlsx
