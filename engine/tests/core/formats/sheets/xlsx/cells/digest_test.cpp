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
  // The digest is never reset between the two adds, so the second expected value covers both
  // cells: the body-less one and the one whose body is "abc".
  d.add(tok("abc", std::nullopt));
  EXPECT_EQ(hex(d.digest()), "08b20ce0f8293e830a6ad67b716d29ff");
  d.add(tok("abc", "abc"));
  EXPECT_EQ(hex(d.digest()), "227068fcb61f893fac0d600fda0bf351");

  // The total starts with all bits set, so merging 1 carries out of the top bit and leaves zero:
  // sums wrap instead of saturating.
  CellDigest wrap(~CellDigest::Total{0});
  wrap.merge(1);
  EXPECT_EQ(hex(wrap.digest()), std::string(32, '0'));

  const std::string part = testing::generate_sheet("", 20000);
  io::StringSource src(part);
  std::vector<CellToken> all = iter_cell_tokens(src).collect();
  CellDigest forward, backward, left, right;
  for (const auto& t : all) forward.add(t);
  for (auto it = all.rbegin(); it != all.rend(); ++it) backward.add(*it);
  // Cells at indexes 0, 3, 6 and so on go to right, the others to left, so neither part is a
  // contiguous run of the sheet.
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
  // A namespace prefix leaves the value alone, and so does a missing body against an empty one;
  // attributes and body text both change it.
  EXPECT_EQ(value(tok(" r=\"A1\"", "")), value(tok(" r=\"A1\"", "", "x:")));
  EXPECT_EQ(value(tok(" r=\"A1\"", std::nullopt)), value(tok(" r=\"A1\"", "")));
  EXPECT_NE(value(tok(" r=\"A1\"", "<v>1</v>")), value(tok(" r=\"A2\"", "<v>1</v>")));
  EXPECT_NE(value(tok(" r=\"A1\"", "<v>1</v>")), value(tok(" r=\"A1\"", "<v>2</v>")));
  CellDigest twice;
  twice.add(tok("", "<v>1</v>"));
  twice.add(tok("", "<v>1</v>"));
  // Equal cells add up rather than cancel, as they would under XOR.
  EXPECT_EQ(twice.total(), 2 * value(tok("", "<v>1</v>")));
}

// Cells of one block wait to be hashed four at a time, longer ones are
// hashed at once: on both sides of each bound, and with any number left
// waiting, the total is the sum of one BLAKE2b call per cell.
TEST(CellDigest, EveryCellCountsWhateverItsLengthAndWhenever) {
  // sodium_init returns 1 if the library is already initialised and -1 on failure, so any
  // non-negative result will do.
  ASSERT_GE(sodium_init(), 0);
  const std::string attrs = " r=\"B7\" t=\"s\"";
  CellDigest d;
  CellDigest::Total expected = 0;
  int n = 0;
  for (const std::size_t size : {18, 127, 128, 129, 511, 512, 513, 4000, 60, 61, 62}) {
    // The attributes take 13 bytes and the separator one, so size 18 leaves a body of four
    // letters; n gives each cell its own letter.
    const std::string body(size - attrs.size() - 1, static_cast<char>('a' + n++));
    std::string bytes = attrs;
    // The zero byte marks where attributes end and body begins, so moving text across that
    // boundary changes the hashed bytes.
    bytes += '\0';
    bytes += body;
    ASSERT_EQ(bytes.size(), size);
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    CellDigest::Total value = 0;
    // The first hash byte ends up most significant: 0x01 then 0x02 gives 0x0102.
    for (const unsigned char b : hash) value = (value << 8) | b;
    expected += value;
    d.add(tok(attrs, body));
    // Reading the total after each add checks it at every step, not just once all cells are in.
    EXPECT_EQ(d.total(), expected) << size;
  }
  const CellDigest copy = d;
  EXPECT_EQ(copy.total(), expected);
  EXPECT_EQ(CellDigest::total_from_bytes(d.digest()), expected);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
