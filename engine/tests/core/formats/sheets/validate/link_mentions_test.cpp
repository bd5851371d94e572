// Zone values in hyperlinks: a copy whose hyperlink targets or locations still
// name an original is refused, whatever form the link gives the name, and the
// hyperlink cleanup leaves a copy that passes, with every relationship its
// worksheet refers to still there.
#include <gtest/gtest.h>

#include <string>

#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"
#include "tests/core/formats/sheets/validate/validate_support.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using testing::Export;
using testing::member;
using testing::Members;
using xlsx::testing::workbook;
using xlsx::testing::zone;

constexpr const char* kLinkSheet = "xl/worksheets/sheet1.xml";
constexpr const char* kLinkRels = "xl/worksheets/_rels/sheet1.xml.rels";

struct LinkCase {
  const char* name;
  std::string target;                // the external target of A2's hyperlink, "" for none
  std::string location;              // A3's location, "" for none
  std::optional<std::string> where;  // the member named, when the refusal names one
};

class LinkLeaks : public ::testing::TestWithParam<LinkCase> {};

Members linked_workbook(const LinkCase& c) {
  std::string links = "<hyperlinks>";
  if (!c.target.empty()) links += "<hyperlink ref=\"A2\" r:id=\"rId7\"/>";
  if (!c.location.empty()) links += "<hyperlink ref=\"A3\" location=\"" + c.location + "\"/>";
  links += "</hyperlinks>";
  Members input = workbook(
      {std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + xlsx::testing::kMain +
       "\" xmlns:r=\"" + xlsx::testing::kRel +
       "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c></row>"
       "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c></row>"
       "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Carol King</t></is></c></row>"
       "</sheetData>" +
       links + "</worksheet>"});
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  if (!c.target.empty()) {
    rels += std::string("<Relationship Id=\"rId7\" Type=\"") + xlsx::testing::kRel +
            "/hyperlink\" Target=\"" + c.target + "\" TargetMode=\"External\"/>";
  }
  rels += "</Relationships>";
  input.emplace_back(kLinkRels, rels);
  return input;
}

TEST_P(LinkLeaks, AreRefusedAndCleaned) {
  const LinkCase& c = GetParam();
  const auto zones = std::map<std::string, SheetZones>{{"s1", zone("s1", 2, 1, 1048576, 1)}};
  Export kept(linked_workbook(c), zones);
  const ValidationResult refused = kept.validate();
  EXPECT_EQ(refused.failures, std::vector<std::string>{"leak_hyperlinks"}) << refused;
  if (c.where) {
    EXPECT_EQ(refused.where, c.where);
  }

  Export cleaned(linked_workbook(c), zones, {}, {"hyperlinks"});
  const ValidationResult passed = cleaned.validate();
  EXPECT_TRUE(passed.ok) << passed;
  const Members copy = testing::members_of(cleaned.out());
  // No hyperlink is left to refer to a relationship that went.
  EXPECT_EQ(member(copy, kLinkSheet).find("hyperlink"), std::string::npos);
  EXPECT_EQ(member(copy, kLinkRels).find("Relationship "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LinkLeaks,
    ::testing::Values(LinkCase{"path", "https://example.org/people/bob-jones", "",
                               std::string(kLinkRels)},
                      LinkCase{"mail", "mailto:bob.jones@example.org", "", std::string(kLinkRels)},
                      LinkCase{"query", "https://example.org/?who=Bob%20Jones&amp;x=1", "",
                               std::string(kLinkRels)},
                      LinkCase{"location", "", "Bob_Jones!A1", std::nullopt},
                      LinkCase{"quoted_location", "", "'Carol King'!B2", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkLeaksNone, OtherAddressesAreNoMention) {
  const LinkCase c{"other", "https://www.example.org/bobby", "Summary!A1", std::nullopt};
  Export e(linked_workbook(c), {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult result = e.validate();
  EXPECT_TRUE(result.ok) << result;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
