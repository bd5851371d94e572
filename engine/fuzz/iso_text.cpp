// The ISO date, time and date-time readers on arbitrary bytes, as cell texts
// of workbooks reach them. Whatever they accept must be a valid value whose
// own isoformat text reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "morva/base/dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morva::base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto date = parse_iso_date(text)) {
    if (!is_valid(*date) || parse_iso_date(isoformat(*date)) != date) std::abort();
  }
  if (const auto time = parse_iso_time(text)) {
    if (!is_valid(*time) || parse_iso_time(isoformat(*time)) != time) std::abort();
  }
  if (const auto value = parse_iso_datetime(text)) {
    if (!is_valid(*value) || parse_iso_datetime(isoformat(*value)) != value) std::abort();
    if (parse_iso_datetime(str(*value)) != value) std::abort();
    // Arithmetic on a parsed value stays in range or says so.
    const auto later = add(*value, Duration{static_cast<std::int64_t>(size) * 1000, 1, 1});
    if (later && !is_valid(*later)) std::abort();
  }
  return 0;
}
