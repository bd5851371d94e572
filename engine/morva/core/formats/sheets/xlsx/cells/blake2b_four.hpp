// Unkeyed BLAKE2b with a 16-byte digest (RFC 7693) of up to four short
// messages at once: the cell digest's hash, for cells that fit in one block.
// Where the processor has AVX2 the four are compressed side by side, one
// 64-bit lane each; elsewhere one after another. Either way each digest is
// the one a single call over that message gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace morva::core::formats::sheets::xlsx {

// The most bytes a message may have: one block.
inline constexpr std::size_t BLAKE2B_BLOCK = 128;

// A message's bytes, then zeros to the block's end.
using Blake2bBlock = std::array<unsigned char, BLAKE2B_BLOCK>;
using Digest16 = std::array<unsigned char, 16>;

// The digests of the messages blocks[i][0, sizes[i]) for i in [0, count),
// count at most 4, into out[0, count). Blocks past `count` are read but not
// hashed: they must be initialised.
void blake2b16_four(const std::array<Blake2bBlock, 4>& blocks,
                    const std::array<std::size_t, 4>& sizes, std::size_t count,
                    std::array<Digest16, 4>& out);

}  // namespace morva::core::formats::sheets::xlsx
