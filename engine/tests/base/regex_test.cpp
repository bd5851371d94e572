// The regex wrapper against Python's re module: tables produced by python3 on
// the build machine (tables/make_text_tables.py), plus the contracts Python
// cannot show (byte offsets, ill-formed UTF-8, threads).
#include "morva/base/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morva::base {
namespace {

TEST(RegexPinned, FullMatchNeverAcceptsATrailingNewline) {
  EXPECT_FALSE(Regex("^[a-z]+$").matches_fully("abc\n"));
  EXPECT_FALSE(Regex("[a-z]+").matches_fully("abc\n"));
  EXPECT_TRUE(Regex("^[a-z]+$").matches_fully("abc"));
  EXPECT_TRUE(Regex("[a-z]+$").found_in("abc\n"));
  EXPECT_TRUE(Regex("a|ab").matches_fully("ab"));
}

TEST(RegexPinned, PythonClasses) {
  EXPECT_TRUE(Regex("\\w+").matches_fully("Straße١٢"));
  EXPECT_TRUE(Regex("\\d+").matches_fully("٣٤٥"));
  EXPECT_FALSE(Regex("\\d").matches_fully("²"));
  EXPECT_TRUE(Regex("\\s").matches_fully("\xC2\x85"));
  EXPECT_TRUE(Regex("\\s").matches_fully("\x1c"));
  EXPECT_FALSE(Regex("\\s").matches_fully("\xE1\xA0\x8E"));
  EXPECT_TRUE(Regex("[^\\W\\d_]+").matches_fully("abcé"));
  EXPECT_FALSE(Regex("[^\\W\\d_]").matches_fully("1"));
  EXPECT_EQ(escape("a.b"), "a\\.b");
}

}  // namespace
}  // namespace morva::base
