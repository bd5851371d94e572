// Full calculation on load and the removal of the calculation chain.
#include "morva/core/formats/sheets/xlsx/writer/recalc.hpp"

#include <gtest/gtest.h>

#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// Handed to set_full_calc beside the XML text. The failure test below expects "xl" in the error,
// not this whole path.
constexpr const char* kPart = "xl/workbook.xml";

// One row of the table below: in is the workbook part before the edit, out the exact bytes wanted
// after it. The name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

class FullCalc : public ::testing::TestWithParam<Case> {};

// The second call gets the first one's result. That input already carries fullCalcOnLoad="1" as
// the last attribute, so removing and appending it again must give the same bytes, with no second
// attribute and no second element.
TEST_P(FullCalc, EditsOneElementAndIsIdempotent) {
  const Case& c = GetParam();
  const std::string once = set_full_calc(c.in, kPart);
  EXPECT_EQ(once, c.out);
  EXPECT_EQ(set_full_calc(once, kPart), once);
}

// Stops right after the sheets, with the root still open, so that a case can add a calcPr or later
// siblings and then the end tag. The "\r\n" after the declaration must survive the edit. The table
// below is built from this string while statics are initialised, which happens in order of
// definition, so it has to stay above the table.
const std::string kHead =
    "<?xml version=\"1.0\"?>\r\n<workbook xmlns=\"m\" xmlns:r=\"r\"><workbookPr/>"
    "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";

// The first five cases edit a calcPr that is there: the old attribute goes and the new one is put
// last, after one space. In attributes_keep_their_text_and_order the two spaces before the old
// attribute stay and the one after it goes. The later cases mostly insert the element, which the
// schema puts before oleSize, pivotCaches and extLst. With extLst ahead of oleSize in the file,
// the place is still before oleSize, the earlier of the two in the schema.
const Case kCases[] = {
    {.name = "self_closing_with_another_value",
     .in = kHead + "<calcPr calcId=\"1\" fullCalcOnLoad=\"0\"/></workbook>",
     .out = kHead + "<calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/></workbook>"},
    {.name = "with_content_stays_open",
     .in = kHead + "<calcPr calcId=\"1\" ><x/></calcPr></workbook>",
     .out = kHead + "<calcPr calcId=\"1\" fullCalcOnLoad=\"1\"><x/></calcPr></workbook>"},
    {.name = "over_several_lines_only_the_attribute",
     .in = kHead + "<calcPr\n  fullCalcOnLoad=\"0\"\n/></workbook>",
     .out = kHead + "<calcPr fullCalcOnLoad=\"1\"/></workbook>"},
    {.name = "prefixed_element_keeps_its_prefix",
     .in = "<x:workbook xmlns:x=\"m\"><x:calcPr/></x:workbook>",
     .out = "<x:workbook xmlns:x=\"m\"><x:calcPr fullCalcOnLoad=\"1\"/></x:workbook>"},
    {.name = "attributes_keep_their_text_and_order",
     .in = kHead + "<calcPr\tcalcId=\"1\"  fullCalcOnLoad=\"1\" refMode=\"R1C1\"/></workbook>",
     .out = kHead + "<calcPr\tcalcId=\"1\"  refMode=\"R1C1\" fullCalcOnLoad=\"1\"/></workbook>"},
    {.name = "longer_names_are_not_calc_properties",
     .in = kHead + "<calcPrX/></workbook>",
     .out = kHead + "<calcPrX/><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
    {.name = "inserted_before_pivot_caches",
     .in = kHead + "\n<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId2\"/></pivotCaches>"
                   "<extLst/></workbook>",
     .out = kHead + "\n<calcPr fullCalcOnLoad=\"1\"/><pivotCaches><pivotCache cacheId=\"1\" "
                    "r:id=\"rId2\"/></pivotCaches><extLst/></workbook>"},
    {.name = "earlier_schema_name_wins_over_file_order",
     .in = kHead + "<extLst/><oleSize ref=\"A1\"/></workbook>",
     .out = kHead + "<extLst/><calcPr fullCalcOnLoad=\"1\"/><oleSize ref=\"A1\"/></workbook>"},
    {.name = "extension_list_inside_a_workbook_view_is_not_the_workbooks",
     .in = "<workbook xmlns=\"m\"><bookViews><workbookView><extLst><ext uri=\"u\"/></extLst>"
           "</workbookView></bookViews><sheets/><extLst><ext uri=\"v\"/></extLst></workbook>",
     .out = "<workbook xmlns=\"m\"><bookViews><workbookView><extLst><ext uri=\"u\"/></extLst>"
            "</workbookView></bookViews><sheets/><calcPr fullCalcOnLoad=\"1\"/><extLst><ext "
            "uri=\"v\"/></extLst></workbook>"},
    {.name = "names_in_comments_and_values_are_no_children",
     .in = "<workbook a=\"<extLst>\"><!-- <extLst/> --><sheets/><![CDATA[<extLst/>]]>"
           "<?pi <extLst/>?></workbook>",
     .out = "<workbook a=\"<extLst>\"><!-- <extLst/> --><sheets/><![CDATA[<extLst/>]]>"
            "<?pi <extLst/>?><calcPr fullCalcOnLoad=\"1\"/></workbook>"},
    {.name = "prefixed_part_without_followers_before_the_end_tag",
     .in = "<x:workbook xmlns:x=\"m\"><x:sheets/></x:workbook>\n",
     .out = "<x:workbook xmlns:x=\"m\"><x:sheets/><x:calcPr fullCalcOnLoad=\"1\"/></x:workbook>\n"},
    {.name = "a_follower_with_another_prefix_is_not_one",
     .in = "<x:workbook xmlns:x=\"m\"><y:extLst/></x:workbook>",
     .out = "<x:workbook xmlns:x=\"m\"><y:extLst/><x:calcPr fullCalcOnLoad=\"1\"/></x:workbook>"},
    {.name = "truncated_part_with_calc_properties_is_edited",
     .in = "<workbook><calcPr calcId=\"1\"/><sheets>",
     .out = "<workbook><calcPr calcId=\"1\" fullCalcOnLoad=\"1\"/><sheets>"},
};

// Uses the row's own name as the suffix, so a failure shows which case broke and not just an
// index.
INSTANTIATE_TEST_SUITE_P(Cases, FullCalc, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a calcPr to edit, the element needs a later sibling or the root's end tag to go in front
// of. A part that has neither is an error and is not returned unchanged.
TEST(FullCalcFailure, NoPlaceForTheElement) {
  // In order: no end tag, an empty part, a root closed in its own start tag, and an end tag whose
  // prefix differs from the root's. The truncated case in the table above passes because its
  // calcPr already exists.
  const char* parts[] = {"<workbook><sheets/>", "", "<workbook/>",
                         "<x:workbook><x:sheets/></workbook>"};
  for (const char* part : parts) {
    EXPECT_MORVA_ERROR(set_full_calc(part, kPart), ErrorCode::FILE_CORRUPT, "bad_workbook_xml",
                       "xl")
        << part;
  }
}

// One function serves both the content types and the relationships, so both kinds of part go
// through it here.
TEST(DropCalcChain, RemovesTheOverrideAndTheRelationshipOnly) {
  const std::string types =
      "<Types xmlns=\"t\">\n  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
      "  <Override PartName=\"/xl/workbook.xml\" ContentType=\"w\"/>\n"
      "  <Override PartName=\"/xl/calcChain.xml\" ContentType=\"c\"/>\n</Types>";
  // The element alone is cut. The line break and indent around it stay, which leaves a line of two
  // spaces.
  EXPECT_EQ(drop_calc_chain(types, "xl/calcChain.xml"),
            "<Types xmlns=\"t\">\n  <Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "\n  <Override PartName=\"/xl/workbook.xml\" ContentType=\"w\"/>\n  \n</Types>");

  // rId1 points elsewhere and stays. The chain is named twice, once relative to the workbook's
  // folder and once as an absolute path with Type after Target, and both elements must go.
  const std::string rels =
      "<Relationships xmlns=\"r\"><Relationship Id=\"rId1\" Type=\"ws\" "
      "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId9\" Type=\"cc\" "
      "Target=\"calcChain.xml\"/><Relationship Id=\"rId3\" Target=\"/xl/calcChain.xml\" "
      "Type=\"cc\"/></Relationships>";
  EXPECT_EQ(drop_calc_chain(rels, "xl/calcChain.xml"),
            "<Relationships xmlns=\"r\"><Relationship Id=\"rId1\" Type=\"ws\" "
            "Target=\"worksheets/sheet1.xml\"/></Relationships>");

  // Nothing to remove: the same bytes back.
  const std::string other =
      "<Types><Override PartName=\"/xl/calcChain.xml.bak\"/><Overrides PartName=\"/calcChain.xml\""
      "/><Override PartName=\"/xl/calcChain.xml\"></Override><Relationship "
      "Target=\"calcChainXxml\"/></Types>";
  // Near misses: a longer part name, a longer element name, an Override with a separate end tag,
  // and a target with another character where the dot belongs, which a pattern with an unescaped
  // dot would take.
  EXPECT_EQ(drop_calc_chain(other, "xl/calcChain.xml"), other);
  // A path that ends in a slash has an empty file name, which must not match any target.
  EXPECT_EQ(drop_calc_chain(types, "xl/"), types);
  // A part name without a folder; a value that holds ">".
  EXPECT_EQ(drop_calc_chain("<Override PartName=\"/a>b/c.xml\" />x", "c.xml"), "x");
  // A value with ">" before the name ends the search within that tag.
  const std::string early = "<Override A=\"a>b\" PartName=\"/c.xml\"/>";
  EXPECT_EQ(drop_calc_chain(early, "c.xml"), early);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
