// The cell digest.
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"
#include "tests/core/formats/sheets/xlsx/tokenizer_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::hex;
using testing::tok;

TEST(CellDigest, KnownValuesAndOrderIndependence) {
  CellDigest d;
  EXPECT_EQ(hex(d.digest()), std::string(32, '0'));
  d.add(tok("abc", std::nullopt));
  EXPECT_EQ(hex(d.digest()), "24a45d7f6fc8e00c024ab3cd13ca2766");
  d.add(tok("abc", "abc"));
  EXPECT_EQ(hex(d.digest()), "a45b0201a4bf300654132aed4738a9f1");

  CellDigest wrap(~CellDigest::Total{0});
  wrap.merge(1);
  EXPECT_EQ(hex(wrap.digest()), std::string(32, '0'));

  const std::string part = testing::generate_sheet("", 20000);
  io::StringSource src(part);
  std::vector<CellToken> all = iter_cell_tokens(src).collect();
  CellDigest forward, backward, left, right;
  for (const auto& t : all) forward.add(t);
  for (auto it = all.rbegin(); it != all.rend(); ++it) backward.add(*it);
  for (std::size_t i = 0; i < all.size(); ++i) (i % 3 ? left : right).add(all[i]);
  CellDigest merged;
  merged.merge(right.total());
  merged.merge(left.total());
  EXPECT_EQ(forward.digest(), backward.digest());
  EXPECT_EQ(forward.digest(), merged.digest());
  EXPECT_EQ(CellDigest::total_from_bytes(forward.digest()), forward.total());
}

TEST(CellDigest, WhatCountsInACell) {
  const auto value = [](const CellToken& t) {
    CellDigest d;
    d.add(t);
    return d.total();
  };
  EXPECT_EQ(value(tok(" r=\"A1\"", "")), value(tok(" r=\"A1\"", "", "x:")));
  EXPECT_EQ(value(tok(" r=\"A1\"", std::nullopt)), value(tok(" r=\"A1\"", "")));
  EXPECT_NE(value(tok(" r=\"A1\"", "<v>1</v>")), value(tok(" r=\"A2\"", "<v>1</v>")));
  EXPECT_NE(value(tok(" r=\"A1\"", "<v>1</v>")), value(tok(" r=\"A1\"", "<v>2</v>")));
  CellDigest twice;
  twice.add(tok("", "<v>1</v>"));
  twice.add(tok("", "<v>1</v>"));
  EXPECT_EQ(twice.total(), 2 * value(tok("", "<v>1</v>")));
}

// Short cells are copied on the stack and long ones elsewhere: on both sides
// of that bound, a cell's share is the hash of all its bytes.
TEST(CellDigest, EveryByteOfShortAndLongCellsCounts) {
  const std::string attrs = " r=\"B7\" t=\"s\"";
  for (const std::size_t size : {510, 511, 512, 513, 4000}) {
    const std::string body(size - attrs.size() - 1, 'x');
    std::string bytes = attrs;
    bytes += '\0';
    bytes += body;
    ASSERT_EQ(bytes.size(), size);
    unsigned char hash[crypto_shorthash_siphashx24_BYTES];
    const unsigned char key[crypto_shorthash_siphashx24_KEYBYTES] = {};
    crypto_shorthash_siphashx24(hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), key);
    CellDigest d;
    d.add(tok(attrs, body));
    EXPECT_EQ(d.digest(), std::string(reinterpret_cast<const char*>(hash), sizeof hash)) << size;
    std::string changed = body;
    changed.back() = 'y';
    CellDigest other;
    other.add(tok(attrs, changed));
    EXPECT_NE(other.total(), d.total()) << size;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
