// Pages of the product's web site: only a plain page path under the fixed
// base address can be opened, so the page cannot make the shell open
// anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pavilune {

inline constexpr std::string_view SITE_BASE = "https://pavilune.app/";

// The page address for `path`, or nothing when the path holds a character
// other than "-", "/", "0"-"9", "a"-"z", starts with "/" or contains "//".
std::optional<std::string> site_address(std::string_view path);

}  // namespace pavilune
