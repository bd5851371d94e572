// Four short messages hashed side by side, against one libsodium call each.
#include "morva/core/formats/sheets/xlsx/cells/blake2b_four.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

Digest16 one_call(const unsigned char* message, std::size_t size) {
  Digest16 out{};
  crypto_generichash(out.data(), out.size(), message, size, nullptr, 0);
  return out;
}

// Every length a block holds, in every lane, with one to four messages a
// call, and bytes of every value.
TEST(Blake2bFour, TheDigestsOfOneCallEach) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= BLAKE2B_BLOCK; ++length) {
    for (std::size_t count = 1; count <= 4; ++count) {
      std::array<Blake2bBlock, 4> blocks{};
      std::array<std::size_t, 4> sizes{};
      for (std::size_t i = 0; i < count; ++i) {
        // The lanes' lengths differ: the length is part of each lane's state.
        sizes[i] = (length + 37 * i) % (BLAKE2B_BLOCK + 1);
        for (std::size_t b = 0; b < sizes[i]; ++b)
          blocks[i][b] = static_cast<unsigned char>(random());
      }
      std::array<Digest16, 4> out{};
      blake2b16_four(blocks, sizes, count, out);
      for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(out[i], one_call(blocks[i].data(), sizes[i]))
            << length << " " << count << " " << i;
    }
  }
}

// The empty message and a full block of zeros differ only by their length.
TEST(Blake2bFour, LengthCounts) {
  const std::array<Blake2bBlock, 4> zeros{};
  std::array<Digest16, 4> out{};
  blake2b16_four(zeros, {0, BLAKE2B_BLOCK}, 2, out);
  EXPECT_EQ(out[0], one_call(zeros[0].data(), 0));
  EXPECT_EQ(out[1], one_call(zeros[0].data(), BLAKE2B_BLOCK));
  EXPECT_NE(out[0], out[1]);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
