/*
 * Runs XML fragments through the functions that strip personal and cached text from workbook
 * parts, and compares the results byte for byte. Each table entry pairs a cleaner with an input
 * and the output it must give, and the parameterised suite turns each entry into a test of its
 * own. Most of an input is markup that must survive, so a cleaner that removes too much fails as
 * surely as one that removes too little. A separate test feeds the cleaners very long runs of
 * unclosed tags, which must come back unchanged.
 */
#include "morva/core/formats/sheets/xlsx/residuals/cleanups.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// Declared outside the test because the fixture, the test body and the instantiation all use it.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Wraps cleaners of one shape so that a single table can hold them all. The argument is a view
  // into the entry's own input, which lives on through the call.
  std::function<std::string(std::string_view)> clean;
  std::string in;
  // Because empty already means unchanged, an entry cannot ask for an empty result; an input
  // should keep at least its outer element.
  std::string out;  // empty: the input comes back byte-identical
};

// Holds no state; it only ties the entries to the test body through GetParam.
class CleanupTest : public ::testing::TestWithParam<Case> {};

TEST_P(CleanupTest, ChangesOnlyWhatItCleans) {
  const Case& c = GetParam();
  // For header_footer_empty the expected text is empty, so the result is compared with the input,
  // </sheetData><headerFooter/>.
  EXPECT_EQ(c.clean(c.in), c.out.empty() ? c.in : c.out);
}

// An em dash in UTF-8, put where a comment's text was. Legacy comments get it inside a single t
// element that replaces all their runs, even when the text element was empty; threaded comments
// hold it directly in text.
const std::string kDash = "\xE2\x80\x94";

// Links between elements must outlive the cleaning. Authors are numbered by position and not by
// name, so the equal first and third entries become Author 1 and Author 3, and authorId="2" still
// finds the third. Persons keep their id, while their display name, user id and provider are
// replaced or added. Names match whole: cp:revision is emptied and cp:versionX stays. Chart caches
// go, but the formula beside them and literal values in c:numLit stay, since those literals have
// no cells to be read from again.
INSTANTIATE_TEST_SUITE_P(
    Cleanups, CleanupTest,
    ::testing::Values(
        Case{"core_fields_emptied", clean_core,
             "<cp:coreProperties><dc:creator>Mario Rossi</dc:creator>\r\n<dc:title xml:lang=\"it\">"
             "Conti</dc:title><cp:keywords/><dc:subject />"
             "<dcterms:modified xsi:type=\"W3CDTF\">2024-01-02T03:04:05Z</dcterms:modified>"
             "<cp:revision>3</cp:revision><cp:versionX>1</cp:versionX></cp:coreProperties>",
             "<cp:coreProperties><dc:creator/>\r\n<dc:title xml:lang=\"it\"/><cp:keywords/>"
             "<dc:subject /><dcterms:modified xsi:type=\"W3CDTF\">2024-01-02T03:04:05Z"
             "</dcterms:modified><cp:revision/><cp:versionX>1</cp:versionX></cp:coreProperties>"},
        Case{"core_without_fields", clean_core,
             "<cp:coreProperties><dcterms:created>2024</dcterms:created></cp:coreProperties>", ""},
        Case{"app_lists_go_company_emptied", clean_app,
             "<Properties><Application>Microsoft Excel</Application><HeadingPairs><vt:vector "
             "size=\"2\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant></vt:vector>"
             "</HeadingPairs><TitlesOfParts><vt:vector size=\"1\"><vt:lpstr>Rossi</vt:lpstr>"
             "</vt:vector></TitlesOfParts><Company>ACME SpA</Company><Manager/></Properties>",
             "<Properties><Application>Microsoft Excel</Application><Company/><Manager/>"
             "</Properties>"},
        Case{"custom_properties_go", clean_custom,
             "<Properties xmlns=\"x\">\n <property fmtid=\"{D5}\" pid=\"2\" name=\"Client\">"
             "<vt:lpwstr>Rossi</vt:lpwstr></property>\n <property pid=\"3\" name=\"N\"><vt:i4>1"
             "</vt:i4></property>\n</Properties>",
             "<Properties xmlns=\"x\">\n \n \n</Properties>"},
        Case{"custom_without_properties", clean_custom, "<Properties xmlns=\"x\"/>", ""},
        Case{
            "legacy_comments", clean_comments,
            "<comments><authors><author>Rossi</author><author>Bianchi</author><author>Rossi"
            "</author></authors><commentList><comment ref=\"A1\" authorId=\"2\"><text><r><rPr>"
            "<b/></rPr><t>Mario:</t></r><r><t xml:space=\"preserve\"> call</t></r></text>"
            "</comment><comment ref=\"B1\" authorId=\"0\"><text/></comment></commentList>"
            "</comments>",
            "<comments><authors><author>Author 1</author><author>Author 2</author><author>"
            "Author 3</author></authors><commentList><comment ref=\"A1\" authorId=\"2\"><text><t>" +
                kDash + "</t></text></comment><comment ref=\"B1\" authorId=\"0\"><text><t>" +
                kDash + "</t></text></comment></commentList></comments>"},
        Case{"prefixed_comments", clean_comments,
             "<x:comments><x:authors><x:author a=\"1\">R</x:author><x:author/></x:authors>"
             "<x:text><x:t>secret</x:t></x:text></x:comments>",
             "<x:comments><x:authors><x:author>Author 1</x:author><x:author>Author 2</x:author>"
             "</x:authors><x:text><x:t>" +
                 kDash + "</x:t></x:text></x:comments>"},
        Case{"threaded_comments", clean_comments,
             "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"A1\" personId=\"{1}\" "
             "id=\"{2}\"><text xml:space=\"preserve\">Ask Rossi</text><mentions/>"
             "</threadedComment></ThreadedComments>",
             "<ThreadedComments xmlns=\"t\"><threadedComment ref=\"A1\" personId=\"{1}\" "
             "id=\"{2}\"><text>" +
                 kDash + "</text><mentions/></threadedComment></ThreadedComments>"},
        Case{"comments_without_texts", clean_comments, "<comments><commentList/></comments>", ""},
        Case{"persons", clean_persons,
             "<personList xmlns=\"p\"><person displayName=\"Mario Rossi\" id=\"{A}\" "
             "userId=\"mario@x.it\" providerId=\"AD\"/><person id=\"{B}\"><extLst/></person>"
             "</personList>",
             "<personList xmlns=\"p\"><person id=\"{A}\" displayName=\"Person 1\" "
             "userId=\"person1\" providerId=\"None\"/><person id=\"{B}\" displayName=\"Person 2\" "
             "userId=\"person2\" providerId=\"None\"><extLst/></person></personList>"},
        Case{"chart_caches", clean_chart,
             "<c:ser><c:tx><c:strRef><c:f>S!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt "
             "idx=\"0\"><c:v>Rossi</c:v></c:pt></c:strCache></c:strRef></c:tx><c:val><c:numRef>"
             "<c:f>S!$B$2:$B$3</c:f><c:numCache/></c:numRef></c:val><c:cat><c:multiLvlStrRef>"
             "<c:multiLvlStrCache><c:lvl/></c:multiLvlStrCache></c:multiLvlStrRef></c:cat>"
             "<c:numLit><c:pt><c:v>1</c:v></c:pt></c:numLit></c:ser>",
             "<c:ser><c:tx><c:strRef><c:f>S!$B$1</c:f></c:strRef></c:tx><c:val><c:numRef>"
             "<c:f>S!$B$2:$B$3</c:f></c:numRef></c:val><c:cat><c:multiLvlStrRef>"
             "</c:multiLvlStrRef></c:cat><c:numLit><c:pt><c:v>1</c:v></c:pt></c:numLit>"
             "</c:ser>"},
        Case{"external_link_cache", clean_external_link,
             "<externalLink><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Rossi\"/>"
             "</sheetNames><sheetDataSet><sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"A1\">"
             "<v>9</v></cell></row></sheetData></sheetDataSet></externalBook></externalLink>",
             "<externalLink><externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Rossi\"/>"
             "</sheetNames></externalBook></externalLink>"},
        Case{"header_footer", clean_header_footer,
             "</sheetData><headerFooter differentFirst=\"1\">\n<oddHeader>&amp;LRossi</oddHeader>\n"
             "<oddFooter>p</oddFooter><evenHeader/><firstFooter>&amp;CConti</firstFooter>"
             "</headerFooter><drawing r:id=\"rId1\"/>",
             "</sheetData><headerFooter differentFirst=\"1\">\n\n<evenHeader/></headerFooter>"
             "<drawing r:id=\"rId1\"/>"},
        Case{"header_footer_empty", clean_header_footer, "</sheetData><headerFooter/>", ""},
        Case{"hyperlinks", clean_hyperlinks,
             "</sheetData><hyperlinks><hyperlink ref=\"A1\" r:id=\"rId2\" tooltip=\"Rossi\"/>"
             "</hyperlinks><pageMargins/>",
             "</sheetData><pageMargins/>"},
        Case{"tail_without_hyperlinks", clean_hyperlinks,
             "</sheetData><hyperlink ref=\"A1\"/><pageMargins/>", ""},
        Case{"hyperlink_rels", clean_hyperlink_rels,
             "<Relationships xmlns=\"r\"><Relationship Id=\"rId1\" Type=\"http://x/drawing\" "
             "Target=\"../drawings/drawing1.xml\"/><Relationship Id=\"rId2\" "
             "Type=\"http://x/hyperlink\" Target=\"mailto:mario@x.it\" TargetMode=\"External\"/>"
             "</Relationships>",
             "<Relationships xmlns=\"r\"><Relationship Id=\"rId1\" Type=\"http://x/drawing\" "
             "Target=\"../drawings/drawing1.xml\"/></Relationships>"},
        Case{"only_a_hyperlink_rel", clean_hyperlink_rels,
             "<Relationships xmlns=\"r\"><Relationship Id=\"rId2\" Type=\"http://x/hyperlink\" "
             "Target=\"http://a\"/></Relationships>",
             "<Relationships xmlns=\"r\"></Relationships>"},
        Case{"written_out_hyperlink_rel", clean_hyperlink_rels,
             "<Relationships xmlns=\"r\"><Relationship Id=\"rId2\" Type=\"http://x/hyperlink\" "
             "Target=\"http://a/rossi\" TargetMode=\"External\"></Relationship><Relationship "
             "Id=\"rId3\" Type=\"http://x/drawing\" Target=\"d.xml\"></Relationship>"
             "</Relationships>",
             "<Relationships xmlns=\"r\"><Relationship Id=\"rId3\" Type=\"http://x/drawing\" "
             "Target=\"d.xml\"></Relationship></Relationships>"},
        // Unclosed elements are no matches: the bytes stay.
        Case{"unclosed", clean_chart, "<c:strCache><c:pt><c:v>Rossi</c:v>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// No time is measured; a scan that restarted at every tag would show as a very slow run. The first
// input is 200,000 tags of 12 bytes, or 2.4 million bytes, and searching from each tag to the end
// would read about 240 billion.
TEST(CleanupScanTest, UnclosedElementsAreLeftInPlace) {
  // Many start tags and no end tag: nothing matches, and the scans read the
  // input a bounded number of times whatever the number of tags.
  const std::string text(400'000, 'x');
  std::string many;
  // Each start tag is complete, so each is a candidate whose end tag has to be looked for in vain.
  for (int i = 0; i < 200'000; ++i) many += "<c:numCache>";
  EXPECT_EQ(clean_chart(many), many);
  std::string rels;
  // These tags lack even their closing >, so the search fails inside the start tag, before an end
  // tag comes into question.
  for (int i = 0; i < 200'000; ++i) rels += "<Relationship Type=\"a/hyperlink\"";
  EXPECT_EQ(clean_hyperlink_rels(rels), rels);
  std::string open_tags;
  // Here the start tags are complete and name a hyperlink type, so the failure moves on to the
  // missing end tag. Removing on the start tag alone would drop the whole input.
  for (int i = 0; i < 200'000; ++i) open_tags += "<Relationship Type=\"a/hyperlink\">";
  EXPECT_EQ(clean_hyperlink_rels(open_tags), open_tags);
  // A single start tag before 400,000 bytes of plain text: with no end tag the element has no
  // known extent, so none of it may be cut.
  EXPECT_EQ(clean_header_footer("<headerFooter>" + text), "<headerFooter>" + text);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
