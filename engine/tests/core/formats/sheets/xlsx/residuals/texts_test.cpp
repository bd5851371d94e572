#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using Texts = std::vector<std::string>;

struct DecodeCase {
  const char* raw;
  const char* text;
};

class DecodeValue : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeValue, DecodesResolvesAndTrims) {
  EXPECT_EQ(decode_value(GetParam().raw), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeValue,
    ::testing::Values(DecodeCase{"  plain  ", "plain"}, DecodeCase{"a &amp; b", "a & b"},
                      DecodeCase{"&lt;x&gt;", "<x>"}, DecodeCase{"caf&eacute;", "caf\u00e9"},
                      DecodeCase{"&#233;&#xE9;", "\u00e9\u00e9"},
                      // The no-break space is a named reference beyond XML's five, and white
                      // space of str.isspace is trimmed (U+00A0, U+3000, U+001C).
                      DecodeCase{"&nbsp;x&nbsp;", "x"}, DecodeCase{"\u3000x\x1c", "x"},
                      // The HTML replacement table and the dropped code points.
                      DecodeCase{"&#0;", "\uFFFD"}, DecodeCase{"a&#x80;", "a\u20AC"},
                      DecodeCase{"a&#1;b", "ab"}, DecodeCase{"a&#xFFFF;b", "ab"},
                      DecodeCase{"&#xD800;", "\uFFFD"}, DecodeCase{"&#x110000;", "\uFFFD"},
                      // Invalid UTF-8 becomes U+FFFD by maximal subparts.
                      DecodeCase{"a\xE2\x82z", "a\uFFFDz"}, DecodeCase{"\xFF\xFE", "\uFFFD\uFFFD"},
                      // An unknown reference stays as written.
                      DecodeCase{"&nosuch; &", "&nosuch; &"}));

Texts collect(base::Pull<std::string> texts) {
  return texts.collect();
}

TEST(TextsOf, GivesTextNodesThenAttributeValuesWithoutNamespaceNames) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<a xmlns=\"http://schemas.openxmlformats.org/x\" "
      "xmlns:o=\"urn:schemas-microsoft-com:office\" b=\"HTTP://schemas.x\" e=\"\" r=\"A1\">"
      "\n  <t>one</t> <t> two &amp; three </t><u v=\"four\"/>tail";
  EXPECT_EQ(collect(texts_of(xml)),
            (Texts{"one", "two & three", "tail", "1.0", "HTTP://schemas.x", "A1", "four"}));
}

TEST(TextsOf, SingleQuotedAttributesAndWhiteSpaceNodesAreNotTexts) {
  EXPECT_EQ(collect(texts_of("<a b='x'>\n \t</a>")), Texts{});
}

std::string sample_part() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root xmlns=\"http://schemas.x\">";
  for (int i = 0; i < 40; ++i)
    xml += "<item id=\"" + std::to_string(i) + "\" note=\"caf&eacute; " + std::to_string(i) +
           "\">text \xC3\xA9 " + std::to_string(i) + "</item>\n";
  return xml + "</root>";
}

class StreamTexts : public ::testing::TestWithParam<std::size_t> {};

// Texts come fragment by fragment (each fragment's text nodes before its
// attribute values), so their order follows the cuts; the texts do not.
Texts sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST_P(StreamTexts, EveryChunkSizeGivesTheSameTexts) {
  const std::string xml = sample_part();
  io::StringSource whole(xml);
  const Texts expected = collect(stream_texts(whole));
  // One fragment: 40 text nodes, then the declaration's two values and two
  // values per item; the namespace name is dropped.
  ASSERT_EQ(expected.size(), 40u + 2u + 80u);
  EXPECT_EQ(expected.front(), "text \u00e9 0");
  EXPECT_EQ(expected[40], "1.0");
  io::StringSource src(xml);
  EXPECT_EQ(sorted(collect(stream_texts(src, GetParam()))), sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(Chunks, StreamTexts, ::testing::Values(1, 2, 4, 7, 64, 4096, 0));

TEST(StreamTextsOf, OneElementReadFourBytesAtATime) {
  io::StringSource src("<a>xyz</a>");
  EXPECT_EQ(collect(stream_texts(src, 4)), Texts{"xyz"});
}

TEST(StreamTextsOf, APartWithoutMarkupIsOneText) {
  io::StringSource src(" just text ");
  EXPECT_EQ(collect(stream_texts(src, 3)), Texts{});  // no ">" before it: not a text node
  io::StringSource empty("");
  EXPECT_EQ(collect(stream_texts(empty)), Texts{});
}

TEST(CountMentions, CountsTextsNotOccurrences) {
  const SecretValueSet originals{replace::normalize("Harbour Street")};
  const replace::LeakMatcher matcher(originals);
  const std::string xml =
      "<a v=\"harbour street\"><t>Harbour Street and harbour street</t><t>Harbour</t></a>";
  EXPECT_EQ(count_mentions(matcher, texts_of(xml)), 2);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
