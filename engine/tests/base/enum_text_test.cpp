#include "morva/base/enum_text.hpp"

#include <gtest/gtest.h>

namespace morva::base {
namespace MORVA_TEST_FILE {

enum class Colour { RED, GREEN, BLUE };
constexpr auto kColourTexts = enum_texts<Colour::BLUE>({"red", "green", "blue"});

TEST(EnumTexts, BothDirections) {
  static_assert(kColourTexts.text(Colour::GREEN) == "green");
  static_assert(kColourTexts.parse("blue") == Colour::BLUE);
  for (Colour c : {Colour::RED, Colour::GREEN, Colour::BLUE}) {
    EXPECT_EQ(kColourTexts.parse(kColourTexts.text(c)), c);
  }
  // Texts are matched exactly: no case folding, no trimming, no prefixes.
  for (std::string_view other : {"RED", " red", "re", "", "redd"}) {
    EXPECT_EQ(kColourTexts.parse(other), std::nullopt) << other;
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
