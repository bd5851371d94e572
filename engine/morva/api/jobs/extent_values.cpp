/*
 * Converts measured extents to a plain value and back; a part of 120 rows and 8 columns travels as
 * [120, 8]. One malformed entry rejects the whole map, so the caller gets a complete set or none.
 */
#include "morva/api/jobs/extent_values.hpp"

#include <cstdint>
#include <string>

namespace morva::api {

namespace sheets = core::formats::sheets;

Value extents_value(const sheets::MeasuredExtents& extents) {
  Value out = Value::object();
  for (const auto& [part, extent] : extents) out[part] = Value::array({extent.rows, extent.cols});
  return out;
}

std::optional<sheets::MeasuredExtents> extents_of(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  sheets::MeasuredExtents out;
  for (const auto& [part, entry] : value.items()) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() ||
        !entry[1].is_number_integer()) {
      return std::nullopt;
    }
    const auto rows = entry[0].get<std::int64_t>();
    const auto cols = entry[1].get<std::int64_t>();
    // An unsigned number above the int64 range turns negative in get, so this check refuses it
    // too.
    if (rows < 0 || cols < 0) return std::nullopt;
    out.emplace(part, sheets::MeasuredExtent{rows, cols});
  }
  return out;
}

}  // namespace morva::api
