/*
 * Checks a path's characters and slashes, then appends it to the fixed base; an empty path gives
 * the base itself.
 */
#include "site.hpp"

namespace pavilune {

std::optional<std::string> site_address(std::string_view path) {
  for (char c : path) {
    bool allowed = c == '-' || c == '/' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!allowed) return std::nullopt;
  }
  if (path.starts_with('/') || path.find("//") != std::string_view::npos) return std::nullopt;
  return std::string(SITE_BASE) + std::string(path);
}

}  // namespace pavilune
