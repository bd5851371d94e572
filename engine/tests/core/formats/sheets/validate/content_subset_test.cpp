// The quick proof of well-formed worksheet content: it takes what writers
// make, and never passes a piece that the XML parser refuses.
#include "morva/core/formats/sheets/validate/content_subset.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/validate/integrity.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

bool parser_takes(std::string_view segment) {
  XmlChecker checker;
  checker.feed("<r>");
  checker.feed(segment);
  checker.feed("</r>", true);
  return checker.ok();
}

constexpr std::string_view kRows =
    "<row r=\"2\" spans=\"1:3\" x14ac:dyDescent=\"0.25\"><c r=\"A2\" s=\"1\" t=\"s\"><v>12</v></c>"
    "<c r=\"B2\"><f>SUM(A1:A9)&amp;\"x\"</f><v>3.5E-7</v></c><c r='C2' t=\"inlineStr\"><is><t "
    "xml:space=\"preserve\"> Zoë &lt;&#233;&#x1F600;&gt; ]] &quot;</t></is></c><c "
    "r=\"D2\"/></row>\n"
    "<row r=\"3\"\t\r\n/><row r=\"4\" ><c r=\"A4\" ></c ></row>";

TEST(ContentSubset, TakesTheContentWritersMake) {
  for (const std::string_view segment :
       {std::string_view(""), std::string_view("just text > and ]>"), kRows,
        std::string_view("<a:b c:d=\"1\" e=''/>"),
        std::string_view("\xE4\xB8\xAD<x>\xF0\x9F\x98\x80</x>")}) {
    EXPECT_TRUE(content_in_subset(segment)) << segment;
    EXPECT_TRUE(parser_takes(segment)) << segment;
  }
}

TEST(ContentSubset, LeavesEverythingElseToTheParser) {
  // Malformed pieces, and well-formed ones outside the subset: neither is
  // passed here.
  for (const std::string_view segment : {
           "<row>",
           "</row>",
           "<a></b>",
           "<a><b></a></b>",
           "<c r=\"1\" r=\"2\"/>",
           "<c r=\"1\"s=\"2\"/>",
           "<c r=1/>",
           "<c r=\"<\"/>",
           "<c r=\"a&b\"/>",
           "a &nope; b",
           "&#0;",
           "&#x110000;",
           "a ]]> b",
           "a\x01z",
           "\xC0\xAF",
           "\xED\xA0\x80",
           "\xEF\xBF\xBE",
           "<!-- a comment -->",
           "<![CDATA[x]]>",
           "<?pi x?>",
           "< a/>",
           "<a/ >",
           "<a b=\"1\"",
           "<a",
           "<",
           "<\xC3\xA9l/>",
           "<a:b:c/>",
           "<a x=\"\x1F\"/>",
       }) {
    EXPECT_FALSE(content_in_subset(segment)) << segment;
  }
}

TEST(ContentSubset, NeverPassesWhatTheParserRefuses) {
  // Every piece the check passes, the parser takes: over mutations of real
  // rows, with the bytes that matter most to the grammar.
  static constexpr char kBytes[] = {'<', '>', '/', '"', '\'',   '&',    ';',    '=',  ' ', ']',
                                    '#', 'x', 'a', ':', '\x80', '\xC3', '\x00', '\r', '!', '?'};
  std::mt19937 draw(2026);
  std::size_t passed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s(kRows);
    const int edits = 1 + static_cast<int>(draw() % 3);
    for (int k = 0; k < edits && !s.empty(); ++k) {
      const std::size_t at = draw() % s.size();
      const char byte = kBytes[draw() % sizeof kBytes];
      switch (draw() % 3) {
        case 0:
          s[at] = byte;
          break;
        case 1:
          s.erase(at, 1 + draw() % 4);
          break;
        default:
          s.insert(at, 1, byte);
      }
    }
    if (!content_in_subset(s)) continue;
    ++passed;
    ASSERT_TRUE(parser_takes(s)) << s;
  }
  // Edits in text and values leave many pieces well-formed: the proof is
  // exercised, not only its refusals.
  EXPECT_GT(passed, 1000U);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
