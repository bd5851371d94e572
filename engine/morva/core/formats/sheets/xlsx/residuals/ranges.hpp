// A1 ranges as the residual cleanups meet them in their parts' attributes
// (a pivot cache's source, a filter's range, a validation's sqref). Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx {

// `ref` without its "$" marks.
std::string without_dollars(std::string_view ref);

// An A1 range ("B3:F200", "$b$3", "A:D") as (r1, c1, r2, c2), or nullopt for
// anything else. The second corner's row and column are at least the
// first's; whole columns run over every row of a sheet.
std::optional<std::array<std::int64_t, 4>> read_range(std::string_view ref);

}  // namespace morva::core::formats::sheets::xlsx
