// The fixed bounds and names of the reverse map and the export replay.
#pragma once

#include <cstddef>
#include <string_view>

namespace morva::core::restore {

// Text fakes from MIN_INNER to MAX_INNER code points long are also looked for
// as whole words inside longer texts: shorter ones would hit ordinary words,
// and the bound keeps the word matcher small.
inline constexpr std::size_t MIN_INNER = 3;
inline constexpr std::size_t MAX_INNER = 120;

// Keys of sheet-rename entries in a Key's sealed names map: this prefix, the
// member prefix and the container id; the value is that container's name in
// the anonymised copy.
inline constexpr std::string_view RENAME_PREFIX = "rename:";

}  // namespace morva::core::restore
