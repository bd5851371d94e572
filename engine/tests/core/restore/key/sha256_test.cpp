/*
 * Runs Sha256 over known messages, once in a single update and once in pieces of growing size, and
 * compares the hex form of both digests with the published ones.
 */
#include "morva/core/restore/key/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    // High half first: 0xBA gives digits[11] and digits[10], "ba".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The standard's examples, fed whole and in uneven pieces.
TEST(Sha256Test, GivesTheStandardDigestsHoweverTheBytesArrive) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    Sha256 whole;
    whole.update(std::string_view(c.message));
    EXPECT_EQ(hex(whole.finish()), c.digest);
    Sha256 pieces;
    // Steps run 1, 4, 13, 40 and so on; `at` advances by the old step before it grows. The 56-byte
    // message is fed as 1, 4, 13 and 38, since substr clips the last piece. The empty message gets
    // no update.
    for (std::size_t at = 0, step = 1; at < c.message.size(); at += step, step = step * 3 + 1) {
      const std::string_view piece = std::string_view(c.message).substr(at, step);
      pieces.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    }
    EXPECT_EQ(hex(pieces.finish()), c.digest);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
