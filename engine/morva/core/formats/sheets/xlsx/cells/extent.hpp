// The extent scan: how far a worksheet's cells reach, for the inventory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

// The greatest row and the greatest column of the cells that iter_cell_tokens
// (scanner.hpp) hands out for the same part, (0, 0) without cells; found by
// the tokenizer's rules without building tokens. Rows and columns beyond the
// sheet limits are measured as written, not refused. Reads `src` through
// segments of `chunk_size` bytes (0 means CHUNK), read ahead on a helper
// thread; fails only as those segments do.
std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size = 0);

}  // namespace morva::core::formats::sheets::xlsx
