// The engine's version: the one thing the core reads from outside its own tree.
#pragma once

#include <string_view>

namespace morva {

inline constexpr std::string_view kVersion = "1.0.36";

}  // namespace morva
