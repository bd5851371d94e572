// The element scanners: what counts as one element, empty elements with
// attributes, prefixes, and start tags without an end.
#include "morva/core/formats/sheets/restore/xml_items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

// Each element as "whole|content" ("-" for no content).
std::vector<std::string> found(std::string_view data, std::string_view name) {
  // Cutting the whole element out of data by its start and end offsets checks those offsets along
  // with the content. For "<si/><si>x</si>" and "si" the result is "<si/>|-", then "<si>x</si>|x".
  // An element whose content is literally "-" would print like an empty one, so no case uses that.
  std::vector<std::string> out;
  ElementScanner scanner(data, name);
  while (auto el = scanner.next()) {
    std::string text(data.substr(el->start, el->end - el->start));
    text += "|";
    text += el->content ? std::string(*el->content) : "-";
    out.push_back(text);
  }
  return out;
}

// The label becomes the suffix of the test name, so within a suite it must be unique and hold only
// letters, digits and underscores, as GoogleTest requires.
struct ScanCase {
  const char* label;
  const char* data;
  const char* name;
  std::vector<std::string> expected;
};

class ElementScannerTest : public ::testing::TestWithParam<ScanCase> {};

// Comparing the full list makes a missing, extra or reordered element fail, not just a wrong one.
TEST_P(ElementScannerTest, FindsExactlyTheElements) {
  EXPECT_EQ(found(GetParam().data, GetParam().name), GetParam().expected);
}

// A start tag that never closes is passed over without ending the scan: in no_end_tag the outer si
// yields nothing, yet the <si/> inside it is still found. In slash_not_closing the slash is not
// directly before ">", so that tag counts neither as empty nor as a start, and its "a</si>" is
// dropped with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementScannerTest,
    ::testing::Values(
        ScanCase{"plain",
                 "<si><t>a</t></si><si><t>b</t></si>",
                 "si",
                 {"<si><t>a</t></si>|<t>a</t>", "<si><t>b</t></si>|<t>b</t>"}},
        // An empty item with attributes is one item: the next one keeps its text.
        ScanCase{"empty_with_attrs",
                 "<si a=\"1\"/><si><t>b</t></si>",
                 "si",
                 {"<si a=\"1\"/>|-", "<si><t>b</t></si>|<t>b</t>"}},
        ScanCase{"empty_plain", "<si/><si>x</si>", "si", {"<si/>|-", "<si>x</si>|x"}},
        ScanCase{"empty_text_run",
                 "<r><t xml:space=\"preserve\"/></r><r><t>x</t></r>",
                 "t",
                 {"<t xml:space=\"preserve\"/>|-", "<t>x</t>|x"}},
        // A prefixed start tag and an end tag of another prefix still pair.
        ScanCase{"prefixes",
                 "<x:si><x:t>a</x:t></y:si>",
                 "si",
                 {"<x:si><x:t>a</x:t></y:si>|<x:t>a</x:t>"}},
        ScanCase{"longer_names_skipped",
                 "<sis>1</sis><si2>2</si2><sst><si>3</si>",
                 "si",
                 {"<si>3</si>|3"}},
        ScanCase{"attributes_with_whitespace",
                 "<t\txml:space=\"preserve\"> a </t>",
                 "t",
                 {"<t\txml:space=\"preserve\"> a </t>| a "}},
        ScanCase{"no_end_tag", "<si><t>a</t><si/>", "si", {"<si/>|-"}},
        ScanCase{"slash_not_closing", "<si/x>a</si><si>b</si>", "si", {"<si>b</si>|b"}},
        ScanCase{"unterminated_start_tag", "<si a=\"1\"", "si", {}},
        ScanCase{"end_tag_of_longer_name", "<t>a</tx></t>", "t", {"<t>a</tx></t>|a</tx>"}},
        ScanCase{"nothing", "plain text", "si", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ElementScannerTest, ManyStartTagsWithoutAnEndAreNoElements) {
  // Only the empty element at the end is one.
  std::string data;
  // This builds 800,000 bytes. A scanner that searched the rest of the data for an end tag from
  // each start tag would read about 80 billion bytes here.
  for (int i = 0; i < 200000; ++i) data += "<si>";
  data += "<si/>";
  EXPECT_EQ(found(data, "si"), std::vector<std::string>{"<si/>|-"});
}

TEST(ReplaceElementsTest, KeepsEveryOtherByte) {
  // The space and the newline between the elements belong to no element, so they show whether the
  // text in between is copied unchanged.
  const std::string data = "<a><si>1</si> <si/>\n<si>2</si></a>";
  // Returning nullopt keeps the element as it stands; a returned string replaces all of it, tags
  // included.
  auto out = replace_elements(data, "si", [](const XmlElement& el) -> std::optional<std::string> {
    // The empty <si/> has no content, so this must be tested before the dereference.
    if (!el.content || *el.content != "2") return std::nullopt;
    return "<si>two</si>";
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<a><si>1</si> <si/>\n<si>two</si></a>");
  // When the callback declines every element the result is empty, not an equal copy, so a caller
  // can tell that nothing changed.
  EXPECT_FALSE(
      replace_elements(data, "si", [](const XmlElement&) { return std::optional<std::string>(); }));
}

struct PhoneticCase {
  const char* label;
  const char* body;
  const char* expected;
};

class PhoneticTest : public ::testing::TestWithParam<PhoneticCase> {};

// The phoneticPr element and the bare text "rPh" must survive; only rPh elements go, with or
// without a prefix.
TEST_P(PhoneticTest, RemovesOnlyThePhoneticRuns) {
  EXPECT_EQ(without_phonetic_runs(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneticTest,
    ::testing::Values(
        PhoneticCase{
            "run",
            "<t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh><phoneticPr fontId=\"1\"/>",
            "<t>漢字</t><phoneticPr fontId=\"1\"/>"},
        // An empty phonetic run must not swallow the text after it.
        PhoneticCase{"empty_run", "<rPh sb=\"0\" eb=\"1\"/><t>after</t><rPh><t>x</t></rPh>",
                     "<t>after</t>"},
        PhoneticCase{"prefixed", "<x:t>a</x:t><x:rPh><x:t>b</x:t></x:rPh>", "<x:t>a</x:t>"},
        PhoneticCase{"none", "<t>rPh is just text</t>", "<t>rPh is just text</t>"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ElementTextTest, ResolvesReferencesAndRefusesBadBytes) {
  // Named and hexadecimal references are both resolved: &#x263A; becomes the one character U+263A.
  EXPECT_EQ(element_text("a&amp;b&#x263A;&lt;"), "a&b\u263A<");
  // The byte 0xFF can't occur anywhere in UTF-8.
  EXPECT_MORVA_ERROR(element_text("\xff"), ErrorCode::FILE_CORRUPT, "bad_utf8");
  // D800 is a surrogate, in the range D800 to DFFF, and XML allows no character there, even though
  // the reference is well formed.
  EXPECT_MORVA_ERROR(element_text("&#xD800;"), ErrorCode::FILE_CORRUPT, "bad_char_ref");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore
