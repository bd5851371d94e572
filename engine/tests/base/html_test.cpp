#include "morva/base/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morva::base {
namespace MORVA_TEST_FILE {

using namespace std::string_literals;

struct HtmlCase {
  std::string_view input;
  std::string_view expected;
};

#include "tables/html_cases_generated.inc"

// Every named reference with and without ";", the numeric edge values in each
// spelling, truncated references and mixed text, against the reference results.
TEST(HtmlUnescape, MatchesReferenceResults) {
  for (const auto& c : kHtmlCases) {
    EXPECT_EQ(html_unescape(c.input), c.expected) << "input: " << c.input;
  }
}

// The bound the header promises, reached exactly by the two names that grow.
TEST(HtmlUnescape, ResultIsAtMostAFifthLonger) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += i % 2 == 0 ? "&nGt;" : "&nLt;";
  const std::string out = html_unescape(text);
  EXPECT_EQ(out.size(), text.size() + text.size() / 5);
  for (const auto& c : kHtmlCases) {
    EXPECT_LE(c.expected.size(), c.input.size() + c.input.size() / 5) << "input: " << c.input;
  }
}

struct LongCase {
  const char* what;
  std::string input;
  std::string expected;
};

// Inputs too long for the generated table: the digits of a numeric reference
// all belong to it, and long runs of "&" or name characters stay as they are.
// The first two have more decimal digits than python3 will convert to an
// integer (it raises there); here the value alone decides the result.
const LongCase kLongCases[] = {
    {.what = "leading zeros", .input = "&#" + std::string(100000, '0') + "65;x", .expected = "Ax"},
    {.what = "decimal beyond Unicode",
     .input = "&#" + std::string(100000, '9') + "x",
     .expected = "\xEF\xBF\xBDx"},
    {.what = "hexadecimal beyond Unicode",
     .input = "&#x" + std::string(100000, 'F') + ";;",
     .expected = "\xEF\xBF\xBD;"},
    {.what = "hexadecimal leading zeros",
     .input = "&#x" + std::string(100000, '0') + "1F600",
     .expected = "\xF0\x9F\x98\x80"},
    {.what = "ampersands", .input = std::string(100000, '&'), .expected = std::string(100000, '&')},
    {.what = "ampersands before a name",
     .input = std::string(100000, '&') + "amp;",
     .expected = std::string(100000, '&')},
    {.what = "name characters",
     .input = "&" + std::string(100000, 'a') + ";",
     .expected = "&" + std::string(100000, 'a') + ";"},
    {.what = "legacy name before a long run",
     .input = "&amp" + std::string(100000, 'a') + ";",
     .expected = "&" + std::string(100000, 'a') + ";"},
    {.what = "numeric starts",
     .input =
         [] {
           std::string s;
           for (int i = 0; i < 10000; ++i) s += "&#&#x";
           return s;
         }(),
     .expected =
         [] {
           std::string s;
           for (int i = 0; i < 10000; ++i) s += "&#&#x";
           return s;
         }()},
};

TEST(HtmlUnescape, LongInputs) {
  for (const auto& c : kLongCases) {
    // Compared as a truth value: printing 100 kB on failure helps nobody.
    EXPECT_TRUE(html_unescape(c.input) == c.expected) << c.what;
  }
}

// Bytes outside references are not read as text: NUL bytes and every
// ill-formed UTF-8 byte come back unchanged, even right beside a reference.
TEST(HtmlUnescape, PassesEveryOtherByteThrough) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '&') all += static_cast<char>(b);
  }
  EXPECT_EQ(html_unescape(all), all);
  EXPECT_EQ(html_unescape(all + "&lt;" + all), all + "<" + all);
  EXPECT_EQ(html_unescape("\0&amp;\0"s), "\0&\0"s);
  EXPECT_EQ(html_unescape("&amp\xC3"), "&\xC3");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
