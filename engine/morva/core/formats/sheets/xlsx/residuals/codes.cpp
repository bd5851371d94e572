// Residual codes and the classification of package parts by name.
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"

#include <algorithm>
#include <string>

#include "morva/base/text.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view code) {
  return std::find(set.begin(), set.end(), code) != set.end();
}

bool starts(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}
bool ends(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

}  // namespace

bool is_cleanable(std::string_view code) {
  return among(CLEANABLE, code);
}
bool is_always(std::string_view code) {
  return among(ALWAYS, code);
}
bool is_binary(std::string_view code) {
  return among(BINARY, code);
}
bool is_residual_code(std::string_view code) {
  return among(ORDER, code);
}

std::optional<std::string_view> part_code(std::string_view name) {
  const std::string low = base::ascii_lower(name);
  // The first rule that holds decides; the order matters (a macro project
  // under the media folder is still the macro project).
  if (low.find("_rels/") != std::string::npos) return std::nullopt;
  if (starts(low, "docprops/")) return code::DOC_PROPERTIES;
  if (starts(low, "xl/pivotcache/") || starts(low, "xl/pivottables/")) return code::PIVOT_CACHE;
  if (starts(low, "xl/charts/") && ends(low, ".xml")) return code::CHART_CACHE;
  if (starts(low, "xl/comments") || starts(low, "xl/threadedcomments/") ||
      starts(low, "xl/persons/"))
    return code::COMMENTS;
  if (starts(low, "xl/externallinks/")) return code::EXTERNAL_LINKS;
  if (starts(low, "xl/connections") || starts(low, "xl/querytables/") || starts(low, "customxml/"))
    return code::CONNECTIONS;
  if (starts(low, "xl/model/")) return code::DATA_MODEL;
  if (ends(low, "vbaproject.bin")) return code::VBA_CODE;
  if (starts(low, "xl/drawings/")) return code::DRAWING_TEXT;
  if (low == "xl/workbook.xml" || (starts(low, "xl/tables/") && ends(low, ".xml")))
    return code::NAMES;
  if (starts(low, "xl/media/")) return code::IMAGES;
  if (starts(low, "xl/embeddings/")) return code::EMBEDDED_OBJECTS;
  return std::nullopt;
}

}  // namespace morva::core::formats::sheets::xlsx
