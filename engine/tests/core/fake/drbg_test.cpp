#include "morva/core/fake/drbg.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/morva_error.hpp"

namespace morva::core::fake {
namespace MORVA_TEST_FILE {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

Digest from_hex(std::string_view hex) {
  Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i * 2, 2)), nullptr, 16));
  return d;
}

struct Golden {
  const char* name;
  const char* digest;
  double r1, r2;
  std::int64_t below_1000, between_pm50;
  int digit, digit_nonzero, letter_index;
  const char* shuffled;
  double after_shuffle;
};

// From tables/make_drbg_vectors.py (python3's random module seeded with the
// digest as a big-endian integer).
const Golden kGolden[] = {
    {"hmac:date_o", "62621b1bfa69f32d579a09fd8502bd5cc10048a4a12dce5c4d84efc0bd2d56a7",
     0.22872133286704321, 0.6769705146828705, 399, 30, 2, 6, 3, "0538417629", 0.6533550087102744},
    {"hmac:person", "b7a787ea79a3b42ccdb35f9bde4ccb3766216a41aa6d144f13d3d1177d5204b9",
     0.12092050350311845, 0.8168788069839507, 601, -38, 4, 5, 2, "3649258107", 0.36296789074257596},
    {"hmac:", "be9d499394f0e8634738ba09404eb28f27794ca4181d6af88daa16aebcffb372",
     0.49501032576973447, 0.13167944777360496, 9, 49, 4, 4, 23, "2340795168", 0.06934289497558532},
    {"four zero bytes", "000000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c",
     0.769145095787311, 0.9838588898119306, 337, -45, 8, 6, 25, "8754623910", 0.5243828324941834},
    {"all zero", "0000000000000000000000000000000000000000000000000000000000000000",
     0.8444218515250481, 0.7579544029403025, 420, -24, 5, 4, 20, "2038619574", 0.7558042041572239},
};

TEST(DrbgTest, DrawsMatchTheReferenceGenerator) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.name);
    Drbg r(from_hex(g.digest));
    EXPECT_EQ(r.random(), g.r1);
    EXPECT_EQ(r.random(), g.r2);
    EXPECT_EQ(r.below(1000), g.below_1000);
    EXPECT_EQ(r.between(-50, 50), g.between_pm50);
    EXPECT_EQ(r.digit(), '0' + g.digit);
    EXPECT_EQ(r.digit(true), '0' + g.digit_nonzero);
    EXPECT_EQ(r.letter(), UPPER[static_cast<std::size_t>(g.letter_index)]);
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 0);
    std::string order;
    for (int v : r.shuffled(items)) order += static_cast<char>('0' + v);
    EXPECT_EQ(order, g.shuffled);
    EXPECT_EQ(r.random(), g.after_shuffle);
  }
}

// Generators seeded side by side are the ones seeded alone: every output
// over more than one state's length, for keys whose zero-trimmed word counts
// differ from lane to lane, in batches of the narrow width and of the wide
// one that fill the lanes, leave some idle, and span several batches.
TEST(DrbgTest, ManyEqualsOneByOne) {
  std::vector<Digest> seeds;
  for (const auto& g : kGolden) seeds.push_back(from_hex(g.digest));
  for (int i = 0; i < 14; ++i) {
    Digest d{};
    // Leading zero bytes trim the key to fewer words, by lane.
    for (std::size_t b = static_cast<std::size_t>(i) * 2; b < d.size(); ++b)
      d[b] = static_cast<std::uint8_t>(37 * i + 11 * static_cast<int>(b) + 1);
    seeds.push_back(d);
  }
  while (seeds.size() < 80) {
    Digest d{};
    const auto i = static_cast<int>(seeds.size());
    for (std::size_t b = 0; b < d.size(); ++b)
      d[b] = static_cast<std::uint8_t>(29 * i + 13 * static_cast<int>(b) + 5);
    seeds.push_back(d);
  }
  for (const std::size_t count : {1, 5, 8, 9, 31, 32, 33, 41, 80}) {
    SCOPED_TRACE(count);
    const std::span<const Digest> some(seeds.data(), count);
    std::vector<Drbg> many = Drbg::many(some);
    ASSERT_EQ(many.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      Drbg alone(some[i]);
      for (int k = 0; k < 1500; ++k)
        ASSERT_EQ(many[i].next_u32(), alone.next_u32()) << i << " " << k;
    }
  }
  EXPECT_TRUE(Drbg::many({}).empty());

  // Whole batches, wide and narrow, of keys of one shorter length: seven
  // words, or one.
  for (const std::size_t zero_bytes : {std::size_t{4}, std::size_t{28}}) {
    SCOPED_TRACE(zero_bytes);
    std::vector<Digest> same_length;
    for (int i = 0; i < 40; ++i) {
      Digest d{};
      for (std::size_t b = zero_bytes; b < d.size(); ++b)
        d[b] = static_cast<std::uint8_t>(53 * i + 7 * static_cast<int>(b) + 3);
      same_length.push_back(d);
    }
    std::vector<Drbg> many = Drbg::many(same_length);
    for (std::size_t i = 0; i < same_length.size(); ++i) {
      Drbg alone(same_length[i]);
      for (int k = 0; k < 700; ++k)
        ASSERT_EQ(many[i].next_u32(), alone.next_u32()) << i << " " << k;
    }
  }
}

TEST(DrbgTest, SeedsWithHmacSha256OfKeyAndLabel) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> label;
    const char* digest;
  };
  std::vector<std::uint8_t> counting(32);
  std::iota(counting.begin(), counting.end(), 0);
  const Case cases[] = {
      {std::vector<std::uint8_t>(32, 'k'), bytes(std::string("date_offset\0\0\0\0\0\0", 17)),
       kGolden[0].digest},
      {counting, bytes(std::string("person\0mario rossi\0\0\0\0\x01", 23)), kGolden[1].digest},
      {bytes("short-but-16-byte"), {}, kGolden[2].digest},
  };
  for (const auto& c : cases) {
    const KeyedMac mac = keyed(c.key);
    EXPECT_EQ(mac.digest(c.label), from_hex(c.digest));
    Drbg from_bytes(c.key, c.label);
    Drbg from_state(mac, c.label);
    Drbg again(mac, c.label);  // the keyed state is reusable
    Drbg from_digest(from_hex(c.digest));
    for (int i = 0; i < 5; ++i) {
      const double expected = from_digest.random();
      EXPECT_EQ(from_bytes.random(), expected);
      EXPECT_EQ(from_state.random(), expected);
      EXPECT_EQ(again.random(), expected);
    }
  }
}

// The published HMAC-SHA256 vectors (RFC 4231) for the key lengths the
// seeding cases above do not reach: shorter than the digest, empty, and
// longer than the hash's block (hashed first); and a state copied, assigned
// and moved digests as its source does.
TEST(DrbgTest, KeyedMacMatchesPublishedVectorsForEveryKeyLength) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> message;
    const char* digest;
  };
  const Case cases[] = {
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<std::uint8_t>(131, 0xaa),
       bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {{}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    const KeyedMac mac = keyed(c.key);
    EXPECT_EQ(mac.digest(c.message), from_hex(c.digest));
    EXPECT_EQ(mac.digest(c.message), from_hex(c.digest));  // the state is not used up
    const KeyedMac copied(mac);
    KeyedMac assigned = keyed(bytes("another key"));
    assigned = mac;
    KeyedMac moved(std::move(assigned));
    EXPECT_EQ(copied.digest(c.message), from_hex(c.digest));
    EXPECT_EQ(moved.digest(c.message), from_hex(c.digest));
    // A message in two parts, cut anywhere, digests as the whole one.
    const std::span<const std::uint8_t> whole(c.message);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      EXPECT_EQ(mac.digest(whole.first(cut), whole.subspan(cut)), from_hex(c.digest)) << cut;
    }
  }
}

TEST(DrbgTest, LabelsDifferingInOneByteAreUnrelated) {
  const auto key = bytes("0123456789abcdef0123456789abcdef");
  Drbg a(key, bytes("label-a"));
  Drbg b(key, bytes("label-b"));
  EXPECT_NE(a.random(), b.random());
}

TEST(DrbgTest, RefusedBelowDrawsNothing) {
  Drbg a(from_hex(kGolden[0].digest));
  EXPECT_MORVA_ERROR(a.below(0), ErrorCode::INTERNAL, "empty_range");
  EXPECT_MORVA_ERROR(a.below(-3), ErrorCode::INTERNAL, "empty_range");
  EXPECT_EQ(a.below(1), 0);
  EXPECT_EQ(a.random(), kGolden[0].r2);  // below(1) took exactly the first draw
}

TEST(DrbgTest, SmallCasesDrawAsStated) {
  Drbg a(from_hex(kGolden[0].digest));
  EXPECT_EQ(a.between(5, 5), 5);
  EXPECT_EQ(a.shuffled(std::vector<int>{}), std::vector<int>{});
  EXPECT_EQ(a.shuffled(std::vector<int>{7}), std::vector<int>{7});
  EXPECT_EQ(a.random(), kGolden[0].r2);  // between took one draw, the shuffles none
  for (int i = 0; i < 200; ++i) {
    EXPECT_NE(a.digit(true), '0');
    const char c = a.letter(false);
    EXPECT_TRUE(c >= 'a' && c <= 'z');
  }
}

TEST(DrbgTest, ChoiceIndexesCodePoints) {
  Drbg a(from_hex(kGolden[3].digest));  // first draw 0.769… → index 2 of 3
  EXPECT_EQ(a.choice(std::string_view("\xc3\xa9"
                                      "a\xe2\x82\xac")),
            "\xe2\x82\xac");
  Drbg b(from_hex(kGolden[3].digest));
  EXPECT_EQ(b.choice(std::vector<std::string>{"x", "y", "z"}), "z");
  Drbg c(from_hex(kGolden[3].digest));
  EXPECT_MORVA_ERROR(c.choice(std::vector<int>{}), ErrorCode::INTERNAL, "empty_choice");
  EXPECT_EQ(c.random(), kGolden[3].r2);  // the empty choice consumed its draw
  Drbg d(from_hex(kGolden[3].digest));
  EXPECT_MORVA_ERROR(d.choice(std::string_view()), ErrorCode::INTERNAL, "empty_choice");
  EXPECT_EQ(d.random(), kGolden[3].r2);
}

TEST(DrbgTest, PrintsNoState) {
  Drbg a(from_hex(kGolden[0].digest));
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "Drbg(<keyed>)");
  EXPECT_EQ(to_string(a), "Drbg(<keyed>)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::fake
