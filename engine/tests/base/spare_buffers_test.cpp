#include "morva/base/spare_buffers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morva::base {
namespace MORVA_TEST_FILE {

std::string buffer_of(std::size_t capacity) {
  std::string buffer;
  buffer.reserve(capacity);
  buffer.assign(capacity / 2, 'x');
  return buffer;
}

// The largest given are kept, each taken once and only where it fits; a
// buffer comes back empty, its memory the one given.
TEST(SpareBuffers, KeepTheLargestAndHandEachOutOnceWhereItFits) {
  SpareBuffers<2> spares;
  std::string small = buffer_of(1000);
  std::string large = buffer_of(3000);
  std::string middle = buffer_of(2000);
  const char* large_at = large.data();
  const char* middle_at = middle.data();
  spares.give(std::move(small));
  spares.give(std::move(large));
  spares.give(std::move(middle));  // the smallest goes

  EXPECT_EQ(spares.take(4000).capacity(), std::string().capacity());
  const std::string first = spares.take(2500);
  EXPECT_EQ(first.data(), large_at);
  EXPECT_TRUE(first.empty());
  const std::string second = spares.take();
  EXPECT_EQ(second.data(), middle_at);
  EXPECT_EQ(spares.take().capacity(), std::string().capacity());
}

// take_whole hands a buffer back as it was given, its length too: a reader
// writes over its wiped bytes without clearing fresh ones first.
TEST(SpareBuffers, TakeWholeKeepsTheLengthGiven) {
  SpareBuffers<1> spares;
  std::string wiped(4000, '\0');
  const char* at = wiped.data();
  spares.give(std::move(wiped));
  EXPECT_EQ(spares.take_whole(5000).capacity(), std::string().capacity());
  const std::string whole = spares.take_whole(3000);
  EXPECT_EQ(whole.data(), at);
  EXPECT_EQ(whole.size(), 4000u);
}

// Neither a smaller buffer than every kept one nor a string without memory
// of its own (an empty write's) takes a kept one's place.
TEST(SpareBuffers, NeitherASmallerBufferNorAnEmptyStringIsKept) {
  SpareBuffers<1> spares;
  std::string large = buffer_of(3000);
  const char* large_at = large.data();
  spares.give(std::move(large));
  spares.give(buffer_of(1000));
  EXPECT_EQ(spares.take().data(), large_at);

  SpareBuffers<2> two;
  std::string other = buffer_of(3000);
  const char* other_at = other.data();
  two.give(std::string());
  two.give(std::move(other));
  EXPECT_EQ(two.take().data(), other_at);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
