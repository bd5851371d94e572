// Little-endian fields: high bytes never sign-extend whatever the byte type,
// and loads, in-place stores and appends agree on the layout.
#include "morva/base/bytes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace morva::base {
namespace MORVA_TEST_FILE {

// All eight bytes have their top bit set, so a load that widened a signed byte would spread ones
// over the higher bits and miss its expected value.
constexpr std::uint64_t kValue = 0xF1E2D3C4B5A69788;
const std::string kBytes = "\x88\x97\xA6\xB5\xC4\xD3\xE2\xF1";

TEST(Bytes, LoadsReadHighBytesUnsignedFromEveryByteType) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(kBytes.data());
  const auto* b = reinterpret_cast<const std::byte*>(kBytes.data());
  EXPECT_EQ(load_le16(kBytes.data()), 0x9788);
  EXPECT_EQ(load_le32(kBytes.data()), 0xB5A69788u);
  EXPECT_EQ(load_le64(kBytes.data()), kValue);
  EXPECT_EQ(load_le16(u + 6), 0xF1E2);
  EXPECT_EQ(load_le32(b + 4), 0xF1E2D3C4u);
  EXPECT_EQ(load_le64(u), kValue);
}

TEST(Bytes, StoresAndAppendsWriteTheLayoutLoadsRead) {
  // The leading "x" shows that appends add behind existing content. A narrowed value keeps its low
  // bytes, which come first in memory, so its layout is a prefix of kBytes.
  std::string appended = "x";
  append_le16(appended, static_cast<std::uint16_t>(kValue));
  append_le32(appended, static_cast<std::uint32_t>(kValue));
  append_le64(appended, kValue);
  EXPECT_EQ(appended, "x" + kBytes.substr(0, 2) + kBytes.substr(0, 4) + kBytes);

  // Fields of 2, 4 and 8 bytes packed without padding: the wider stores start at offsets 2 and 6,
  // which are not multiples of their size.
  std::vector<std::uint8_t> stored(14, 0);
  store_le16(stored.data(), static_cast<std::uint16_t>(kValue));
  store_le32(stored.data() + 2, static_cast<std::uint32_t>(kValue));
  store_le64(stored.data() + 6, kValue);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), appended.substr(1));

  std::vector<std::uint8_t> grown;
  append_le64(grown, kValue);
  EXPECT_EQ(std::string(grown.begin(), grown.end()), kBytes);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
