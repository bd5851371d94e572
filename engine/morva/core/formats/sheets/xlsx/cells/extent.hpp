// The extent scan: how far a worksheet's cells reach, from row tags and
// references alone, for the inventory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

// The last row and widest column holding a cell, from row tags and the last
// reference of each row, without tokenizing; (0, 0) without cells. Reads
// `src` through segments of `chunk_size` bytes on the caller's thread.
std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size = 0);

}  // namespace morva::core::formats::sheets::xlsx
