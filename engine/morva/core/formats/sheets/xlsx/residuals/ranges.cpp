#include "morva/core/formats/sheets/xlsx/residuals/ranges.hpp"

#include <algorithm>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

bool all_letters(std::string_view s) {
  if (s.empty() || s.size() > 3) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace

std::string without_dollars(std::string_view ref) {
  std::string out;
  for (char c : ref)
    if (c != '$') out += c;
  return out;
}

std::optional<std::array<std::int64_t, 4>> read_range(std::string_view ref) {
  const std::string text = without_dollars(base::strip(ref));
  const std::size_t colon = text.find(':');
  const std::string_view first = std::string_view(text).substr(0, colon);
  const std::string_view last =
      colon == std::string::npos ? first : std::string_view(text).substr(colon + 1);
  if (last.find(':') != std::string_view::npos) return std::nullopt;
  if (all_letters(first) && all_letters(last)) {
    const auto col = [](std::string_view s) { return col_to_index(base::upper(s)); };
    return std::array<std::int64_t, 4>{1, col(first), MAX_ROW, col(last)};
  }
  try {
    const auto [r1, c1] = parse_ref(first);
    const auto [r2, c2] = parse_ref(last);
    return std::array<std::int64_t, 4>{r1, c1, std::max(r1, r2), std::max(c1, c2)};
  } catch (const MorvaError&) {
    return std::nullopt;
  }
}

}  // namespace morva::core::formats::sheets::xlsx
