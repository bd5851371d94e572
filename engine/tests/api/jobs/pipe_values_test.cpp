// The pipe messages: every value kind survives the round trip in order, and a
// broken or hostile byte string is refused whole with the one error.
#include "morva/api/jobs/pipe_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

TEST(PipeValuesTest, EveryKindRoundTrips) {
  Value map = Value::object();
  // "z" goes in before "a" so that a codec sorting its keys would be caught by the check on the
  // first key below.
  map["z"] = 1;
  map["a"] = Value::array({nullptr, true, false});
  const Value message = Value::array({
      nullptr,
      true,
      false,
      std::int64_t{-5},
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      -0.0,
      std::string("caf\xc3\xa9"),
      std::string(),
      Value::binary({0, 255, 10}),
      Value::binary({}),
      Value::array(),
      Value::object(),
      map,
  });
  const Value back = decode_message(encode_message(message));
  EXPECT_EQ(back, message);
  // Map keys keep their order, kinds stay apart (bytes are not a list).
  EXPECT_EQ(back[14].begin().key(), "z");
  EXPECT_TRUE(back[10].is_binary());
  // -0.0 equals 0.0 in the comparison above, so the sign needs its own check. NaN differs even
  // from itself, so it travels in a separate message and is tested with isnan.
  EXPECT_TRUE(std::signbit(back[7].get<double>()));
  const Value nan = decode_message(encode_message(Value::array({std::nan("")})));
  EXPECT_TRUE(std::isnan(nan[0].get<double>()));
}

TEST(PipeValuesTest, OnlyListsAreMessages) {
  EXPECT_MORVA_ERROR(encode_message(Value(3)), ErrorCode::INTERNAL, "bad_message");
  Value deep = Value::array();
  // The loop wraps an empty list MAX_VALUE_DEPTH + 2 times, so encoding refuses too deep a value
  // by itself, just as decoding does in the "too_deep" case.
  for (int i = 0; i < MAX_VALUE_DEPTH + 2; ++i) deep = Value::array({deep});
  EXPECT_MORVA_ERROR(encode_message(deep), ErrorCode::INTERNAL, "bad_message");
}

struct BadCase {
  // Doubles as the test's name suffix, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string bytes;
};

class PipeValuesBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(PipeValuesBadTest, BrokenBytesAreRefused) {
  EXPECT_MORVA_ERROR(decode_message(GetParam().bytes), ErrorCode::INTERNAL, "bad_message");
}

std::string u32(std::uint32_t v) {
  std::string s;
  // Lowest byte first: 1 becomes 01 00 00 00. The zero bytes survive because they are pushed into
  // a std::string, not read from a C string.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

std::string nested(int depth) {
  std::string s;
  // Each level is a list of one element; the innermost holds a null, so depth is the only thing
  // wrong with the result.
  for (int i = 0; i < depth; ++i) s += "l" + u32(1);
  return s + "n";
}

// A list is "l", a count, then its values; a map is "m", a count, then pairs whose key is a length
// and bytes without a tag. So in "duplicate_key" each u32(1) + "an" is the key "a" with a null
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeValuesBadTest,
    ::testing::Values(BadCase{"empty", ""}, BadCase{"not_a_list", "t"},
                      BadCase{"unknown_tag", "l" + u32(1) + "?"},
                      BadCase{"trailing", "l" + u32(0) + "n"},
                      BadCase{"short_int", "l" + u32(1) + "i123"},
                      BadCase{"text_past_end", "l" + u32(1) + "s" + u32(100) + "abc"},
                      // A count that the bytes left cannot hold is refused before
                      // anything is sized by it.
                      BadCase{"huge_list", "l" + u32(0xffffffffu)},
                      BadCase{"huge_map", "l" + u32(1) + "m" + u32(0x7fffffffu)},
                      BadCase{"duplicate_key",
                              "l" + u32(1) + "m" + u32(2) + u32(1) + "an" + u32(1) + "an"},
                      BadCase{"too_deep", nested(MAX_VALUE_DEPTH + 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipeValuesTest, PipeCarriesMessagesAndTellsTheEnd) {
  auto [a, b] = MessagePipe::pair();
  a.send(Value::array({"one", 1}));
  a.send(Value::array({"two", Value::binary({7})}));
  EXPECT_TRUE(b.poll(1000));
  EXPECT_EQ(b.receive(), Value::array({"one", 1}));
  EXPECT_EQ(b.receive(), Value::array({"two", Value::binary({7})}));
  EXPECT_FALSE(b.poll(0));
  a.close();
  // Closing the other end makes poll() true although no message is left: the end itself is
  // readable, and receive() reports it as an empty optional instead of an error.
  EXPECT_TRUE(b.poll(1000));
  EXPECT_FALSE(b.receive().has_value());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
