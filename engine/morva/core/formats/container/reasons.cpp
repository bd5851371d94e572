/*
 * Reduces a part name to its folder, masks and shortens that text when it is not a safe token, and
 * attaches it to the container layer's errors.
 */
#include "morva/core/formats/container/reasons.hpp"

namespace morva::core::formats::container {

std::string part_kind(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "root";
  // Doubled slashes leave some behind: "xl//a.xml" gives "xl/", then "xl"; "/a.xml" gives an empty
  // folder, hence "root".
  std::string_view folder = part.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return folder.empty() ? std::string("root") : std::string(folder);
}

std::string safe_part_kind(std::string_view part) {
  std::string kind = part_kind(part);
  if (is_safe_token(kind)) return kind;
  for (char& c : kind) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == ':' || c == '/' || c == '-';
    // Works per byte, so a two-byte UTF-8 letter becomes "__".
    if (!ok) c = '_';
  }
  if (kind.size() > 64) kind.resize(64);
  return kind;
}

void raise_error(ErrorCode code, const char* reason, std::string_view part) {
  core::raise_error(code, reason, {{"part", safe_part_kind(part)}});
}

}  // namespace morva::core::formats::container
