// The extent scan: how far a worksheet's cells reach, for the inventory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

// The greatest row and the greatest column of the cells that iter_cell_tokens
// (scanner.hpp) hands out for the same part, (0, 0) without cells; found by
// the tokenizer's rules without building tokens. Rows and columns beyond the
// sheet limits are measured as written, not refused. Reads `src` through
// segments of `chunk_size` bytes (0 means CHUNK), read ahead on a helper
// thread; fails only as those segments do.
//
// With `seen`, every segment is also handed to it, in order and on the
// caller's thread, before its bytes are wiped: for a caller that keeps where
// rows begin without reading the part again.
struct ScannedSegment {
  std::string_view bytes;
  // The row tags' count before the segment (advance_rows over the segments
  // before) and the greatest tag number before it (0 without tags).
  std::int64_t rows_before = 0;
  std::int64_t highest_before = 0;
  // The reader's close marker (SegmentReader::marker).
  std::string_view marker;
};
using SegmentSink = std::function<void(const ScannedSegment&)>;

std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size = 0,
                                                  const SegmentSink& seen = {});

}  // namespace morva::core::formats::sheets::xlsx
