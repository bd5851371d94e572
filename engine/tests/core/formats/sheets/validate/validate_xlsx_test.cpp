/*
 * Checks validate_xlsx on workbooks built from package members. An Export writes the input, makes
 * the copy with write_xlsx and a rule that puts F before a text in a zone, and gathers the zone's
 * texts as originals; validate() judges that copy, while tampered() first changes its members and
 * writes a new package. Tests compare the failure codes, the member named in where, and the
 * warnings that replace failures once a residual code is accepted. Parameterised suites cover
 * changes to a good copy and residuals that mention an original.
 */
#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morva/core/formats/sheets/validate/mentions.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "tests/core/formats/sheets/validate/validate_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using testing::Export;
using testing::member;
using testing::Members;
using testing::replaced;
using testing::set_member;
using xlsx::testing::shared_strings;
using xlsx::testing::workbook;
using xlsx::testing::worksheet;
using xlsx::testing::zone;

constexpr const char* kSheet1 = "xl/worksheets/sheet1.xml";

// Names in column A below the header (a zone), a number, a formula and a
// shared-string city beside them (untouched), and a second sheet without zones.
Members names_workbook() {
  // Shared strings are numbered from zero: A1 uses 0 (Name), A2 uses 1 (Alice Smith) and B3 uses 2
  // (Rome). The table thus holds one text of the zone and two from outside it, while Bob Jones and
  // Carol King stand inline in their cells.
  return workbook(
      {worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                 "<c r=\"B1\" t=\"inlineStr\"><is><t>City</t></is></c></row>"
                 "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>5</v></c>"
                 "<c r=\"C2\"><f>B2*2</f><v>10</v></c></row>"
                 "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>"
                 "<c r=\"B3\" t=\"s\"><v>2</v></c></row>"
                 "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>Carol King</t></is></c></row>"),
       worksheet("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>")},
      std::vector<std::string>{"Name", "Alice Smith", "Rome"});
}

Export names_export() {
  // The zone runs from row 2, column 1 to row 1048576, column 1. That is the last row a worksheet
  // can have, and A1 stays out.
  return Export(names_workbook(), {{"s1", zone("s1", 2, 1, 1048576, 1)}});
}

TEST(ValidateXlsx, AFreshCopyIsOkWithFourTimingsInOrder) {
  Export e = names_export();
  const ValidationResult r = e.validate();
  EXPECT_TRUE(r.ok) << r;
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.where, std::nullopt);
  std::vector<std::string> steps;
  for (const auto& [step, ms] : r.timings) {
    steps.push_back(step);
    EXPECT_GE(ms, 0);
  }
  // The step names and their order are pinned, so adding or moving a step has to change this list.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"mentions", "sheets", "shared_strings", "other_parts"}));
}

// One change to a good copy, and exactly what validation answers.
struct Tampering {
  const char* name;
  std::function<void(Members&)> change;
  std::vector<std::string> failures;
  // Left empty for findings that name no single member, such as a changed sheet name or a lost
  // content type.
  std::optional<std::string> where = std::nullopt;
};

class TamperingTest : public ::testing::TestWithParam<Tampering> {};

TEST_P(TamperingTest, IsFound) {
  const Tampering& t = GetParam();
  // Each case exports anew, so one change cannot carry over into the next.
  Export e = names_export();
  const fs::path path = e.tampered("tampered.xlsx", t.change);
  const ValidationResult r = e.validate(path);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failures, t.failures);
  EXPECT_EQ(r.where, t.where);
  EXPECT_TRUE(r.warnings.empty());
}

// Edits the first occurrence only. A piece that is not there fails the test through replaced(), so
// a case cannot go on unnoticed with an unchanged member.
void in_member(Members& m, const std::string& name, const std::string& from,
               const std::string& to) {
  set_member(m, name, replaced(member(m, name), from, to));
}

// The originals are Alice Smith, Bob Jones and Carol King, and the copy holds them with an F in
// front; taking the F away brings one back. The copy's formula cell has no cached value, so a v
// element put after its f element is a finding in itself.
INSTANTIATE_TEST_SUITE_P(
    GoodCopy, TamperingTest,
    ::testing::Values(
        Tampering{"original_back_in_zone_inline_cell",
                  [](Members& m) { in_member(m, kSheet1, "FBob Jones", "Bob Jones"); },
                  {"leak_in_zone"},
                  kSheet1},
        Tampering{"original_back_in_other_case_and_spacing",
                  [](Members& m) { in_member(m, kSheet1, "FBob Jones", "  bob   JONES "); },
                  {"leak_in_zone"},
                  kSheet1},
        Tampering{"untouched_cell_changed",
                  [](Members& m) {
                    in_member(m, kSheet1, "<c r=\"B2\"><v>5</v>", "<c r=\"B2\"><v>6</v>");
                  },
                  {"non_target_changed"},
                  kSheet1},
        Tampering{"formula_cache_put_back",
                  [](Members& m) { in_member(m, kSheet1, "<f>B2*2</f>", "<f>B2*2</f><v>1</v>"); },
                  {"formula_cache_left"},
                  kSheet1},
        Tampering{"unused_shared_string_appended",
                  [](Members& m) {
                    // The new entry goes at the end, so the indexes the cells use keep their
                    // meaning and the only finding is a string no cell refers to.
                    in_member(m, "xl/sharedStrings.xml", "</sst>", "<si><t>stray</t></si></sst>");
                  },
                  {"orphan_shared_string"}},
        Tampering{"original_back_in_a_zone_shared_string",
                  [](Members& m) {
                    // A2 still refers to this entry, so the original shows in a zone cell although
                    // the worksheet part is unchanged.
                    in_member(m, "xl/sharedStrings.xml", "<t>FAlice Smith</t>",
                              "<t>Alice Smith</t>");
                  },
                  {"leak_in_zone"}},
        // The writer always cleans the document properties; an original put
        // back there is found and named.
        Tampering{"original_in_document_properties",
                  [](Members& m) {
                    set_member(m, "docProps/core.xml",
                               "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:creator>"
                               "Bob Jones</dc:creator></cp:coreProperties>");
                  },
                  {"leak_doc_properties"},
                  "docProps/core.xml"},
        Tampering{"doctype_in_styles",
                  [](Members& m) {
                    // A document type put in front gets the same code as broken markup.
                    set_member(m, "xl/styles.xml", "<!DOCTYPE x>" + member(m, "xl/styles.xml"));
                  },
                  {"xml_not_well_formed"},
                  "xl/styles.xml"},
        Tampering{"worksheet_broken",
                  [](Members& m) { in_member(m, kSheet1, "</sheetData>", "</sheetDat>"); },
                  {"xml_not_well_formed"},
                  kSheet1},
        Tampering{"sheet_renamed",
                  [](Members& m) {
                    // No rename is passed to validate(), so the sheet must keep the input's name.
                    in_member(m, "xl/workbook.xml", "name=\"Sheet1\"", "name=\"Other\"");
                  },
                  {"structure_changed"}},
        Tampering{"sheet_hidden",
                  [](Members& m) {
                    in_member(m, "xl/workbook.xml", "name=\"Sheet2\"",
                              "name=\"Sheet2\" state=\"hidden\"");
                  },
                  {"structure_changed"}},
        Tampering{"content_type_lost",
                  [](Members& m) {
                    // Parts typed only by their extension lose their type with this entry.
                    in_member(m, "[Content_Types].xml",
                              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>", "");
                  },
                  {"content_types"}},
        Tampering{"relationship_target_lost",
                  [](Members& m) {
                    in_member(m, "xl/_rels/workbook.xml.rels", "Target=\"styles.xml\"",
                              "Target=\"gone.xml\"");
                  },
                  {"broken_relationship"}},
        Tampering{"several_findings_in_order",
                  [](Members& m) {
                    // The codes do not come back in the order of these edits: styles are changed
                    // before the worksheet here, yet leak_in_zone stands before
                    // xml_not_well_formed in the result.
                    in_member(m, "xl/workbook.xml", "name=\"Sheet1\"", "name=\"Other\"");
                    set_member(m, "xl/styles.xml", "<!DOCTYPE x>" + member(m, "xl/styles.xml"));
                    in_member(m, kSheet1, "FBob Jones", "Bob Jones");
                  },
                  {"structure_changed", "leak_in_zone", "xml_not_well_formed"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateXlsx, TheUsersRenamesAreTheExpectedNames) {
  Export e = names_export();
  const fs::path path = e.tampered("renamed.xlsx", [](Members& m) {
    set_member(m, "xl/workbook.xml",
               replaced(member(m, "xl/workbook.xml"), "name=\"Sheet1\"", "name=\"Other\""));
  });
  // Maps the input's name to the user's; without it the same copy fails, as the sheet_renamed case
  // shows.
  const SheetRenameMap renamed{{"Sheet1", "Other"}};
  EXPECT_TRUE(e.validate(path, {}, &renamed).ok);
}

TEST(ValidateXlsx, ACopyThatIsNoPackageOrIsMissingEndsAtOnce) {
  Export e = names_export();
  const std::string bytes = morva::testing::read_file(e.out());
  const fs::path truncated = e.path("truncated.xlsx");
  {
    std::ofstream out(truncated, std::ios::binary);
    // A zip archive keeps its directory at the end, so the first half of the bytes cannot be
    // opened as a package.
    out << bytes.substr(0, bytes.size() / 2);
  }
  EXPECT_EQ(e.validate(truncated), (ValidationResult{false, {"package_invalid"}}));
  EXPECT_EQ(e.validate(e.path("nothing_here.xlsx")), (ValidationResult{false, {"output_missing"}}));
  EXPECT_EQ(e.validate(e.path("")), (ValidationResult{false, {"output_missing"}}));
  fs::remove(e.out());
  EXPECT_EQ(e.validate(e.out()), (ValidationResult{false, {"output_missing"}}));
}

TEST(ValidateXlsx, AListedWorksheetMissingFromTheCopyIsAStructureChangeOnce) {
  Export e = names_export();
  std::vector<XlsxSheet> sheets = e.sheets();
  // Neither of these two parts is in the copy. Together they give one code, and the progress
  // shares still end at 1.0.
  sheets.push_back({"s8", "xl/worksheets/gone1.xml", std::nullopt});
  sheets.push_back({"s9", "xl/worksheets/gone2.xml", std::nullopt});
  std::vector<double> shares;
  const ValidationResult r =
      validate_xlsx(e.file().structure(), e.out(), sheets, e.originals(), e.file().digests, {},
                    &e.file().package(), nullptr, [&](double s) { shares.push_back(s); });
  EXPECT_EQ(r.failures, std::vector<std::string>{"structure_changed"});
  ASSERT_FALSE(shares.empty());
  EXPECT_DOUBLE_EQ(shares.back(), 1.0);
}

TEST(ValidateXlsx, WithoutTheWritersDigestUntouchedCellsAreNotCompared) {
  Export e = names_export();
  const fs::path path = e.tampered("changed.xlsx", [](Members& m) {
    set_member(m, kSheet1,
               replaced(member(m, kSheet1), "<c r=\"B2\"><v>5</v>", "<c r=\"B2\"><v>6</v>"));
  });
  // The empty braces after the originals take the place of the writer's digests. The same change
  // to B2 gives non_target_changed in the tampering suite; here there is nothing to compare the
  // cell with.
  const ValidationResult r = validate_xlsx(e.file().structure(), path, e.sheets(), e.originals(),
                                           {}, {}, &e.file().package());
  EXPECT_TRUE(r.ok) << r;
}

TEST(ValidateXlsx, ProgressRisesByPartSizeToTheFullShare) {
  Export e = names_export();
  std::vector<double> shares;
  const ValidationResult r =
      e.validate(e.out(), {}, nullptr, [&](double s) { shares.push_back(s); });
  ASSERT_TRUE(r.ok) << r;
  ASSERT_FALSE(shares.empty());
  // Reports come at least 0.004 apart, the first one counted from zero. The last is exempt below,
  // since it has to reach 1.0 whatever remains.
  EXPECT_GE(shares.front(), 0.004);
  EXPECT_DOUBLE_EQ(shares.back(), 1.0);
  for (std::size_t i = 1; i < shares.size(); ++i) {
    EXPECT_GE(shares[i], shares[i - 1]);
    if (shares[i] < 1.0) {
      EXPECT_GE(shares[i] - shares[i - 1], 0.004);
    }
  }
}

// A picture pasted in some applications leaves a relationship to "NULL", and
// a .jpeg without a Default: the copy keeps both and is not blamed for them.
TEST(ValidateXlsx, DefectsTheInputHadAreForgiven) {
  Members input = names_workbook();
  // The drawing gets its type here; the jpeg added below gets none, which is one of the two
  // defects.
  set_member(input, "[Content_Types].xml",
             replaced(member(input, "[Content_Types].xml"), "</Types>",
                      "<Override PartName=\"/xl/drawings/drawing1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
                      "</Types>"));
  input.emplace_back("xl/drawings/drawing1.xml",
                     "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
                     "spreadsheetDrawing\"/>");
  // rId1 points at NULL, a name no member has, and is the other defect. rId2 finds its picture
  // until the copy is tampered with below.
  input.emplace_back("xl/drawings/_rels/drawing1.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                     "schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                     "Target=\"NULL\"/><Relationship Id=\"rId2\" Type=\"http://"
                     "schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                     "Target=\"../media/image1.jpeg\"/></Relationships>");
  input.emplace_back("xl/media/image1.jpeg", "\xff\xd8\xff\xe0 not really a picture");
  // The sheet reaches the drawing: relationships nothing reaches are not read.
  input.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                     "schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
                     "Target=\"../drawings/drawing1.xml\"/></Relationships>");
  Export e(input, {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult r = e.validate();
  EXPECT_TRUE(r.ok) << r;

  // The same defects new in the copy fail it.
  const fs::path path = e.tampered("new_defects.xlsx", [](Members& m) {
    // Now rId2 leads nowhere as well, and the added gif has no type. Both old defects are still in
    // the copy, so forgiveness goes by the single defect and not by the kind of failure.
    set_member(m, "xl/drawings/_rels/drawing1.xml.rels",
               replaced(member(m, "xl/drawings/_rels/drawing1.xml.rels"),
                        "Target=\"../media/image1.jpeg\"", "Target=\"../media/image2.jpeg\""));
    m.emplace_back("xl/media/image3.gif", "GIF89a");
  });
  EXPECT_EQ(e.validate(path).failures,
            (std::vector<std::string>{"content_types", "broken_relationship"}));
}

// Members no relationship reaches (an archiver's forks, named like parts but
// no XML) are copied byte for byte and never parsed; an original standing in
// one as plain text still fails the copy, with the member named.
TEST(ValidateXlsx, MembersNoRelationshipReachesAreCopiedAndSearchedAsText) {
  // The length is given because the text holds zero bytes, and without it the string would end at
  // the first one. The lone < and the reference &#xZZ; would stop an XML parser.
  const std::string fork("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X  <\x01\xff&#xZZ;\"", 28);
  // The names resemble the content types, relationship and worksheet parts, so code that picked
  // parts by the end of their name would take these up.
  const std::vector<std::string> forks = {
      "__MACOSX/._[Content_Types].xml", "__MACOSX/_rels/._.rels", "__MACOSX/.__rels",
      "__MACOSX/xl/_rels/._workbook.xml.rels", "__MACOSX/xl/worksheets/._sheet1.xml"};
  Members input = names_workbook();
  for (const std::string& name : forks) input.emplace_back(name, fork);
  Export e(input, {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult r = e.validate();
  EXPECT_TRUE(r.ok) << r;
  const Members copy = testing::members_of(e.out());
  for (const std::string& name : forks) EXPECT_EQ(member(copy, name), fork) << name;

  // An original of the zone, as plain text between binary bytes, in other
  // case and split by a character reference.
  Members leaky = names_workbook();
  // The length of 31 counts the zero bytes. &#74; is the letter J, so the text reads BOB Jones,
  // which normalises to the same as the Bob Jones of the zone.
  leaky.emplace_back("__MACOSX/xl/._notes.xml",
                     std::string("\x00\x07 paid to BOB &#74;ones\x00 twice", 31));
  Export l(leaky, {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult bad = l.validate();
  EXPECT_EQ(bad.failures, std::vector<std::string>{"leak_unreached_member"});
  EXPECT_EQ(bad.where, "__MACOSX/xl/._notes.xml");
}

// The plain-text search sees the same texts at every read size, a long run
// without any cut included.
TEST(ValidateXlsx, PlainTextSearchDoesNotDependOnTheReadSize) {
  SecretValueSet originals{replace::normalize("Bob Jones")};
  const replace::LeakMatcher matcher(originals);
  // Ten characters over PLAIN_RUN, with nothing in it at which the text could be cut.
  const std::string run(PLAIN_RUN + 10, 'x');
  const std::string data = "a<b>Bob Jones\x01" + run + " Bob Jones " + run + "\"none\"";
  // At sizes 1 and 7 the nine characters of Bob Jones cannot fit in one read, so the search has to
  // join reads to find the name.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, PLAIN_CHUNK}) {
    SCOPED_TRACE(chunk);
    io::StringSource src(data);
    const std::vector<std::string> found = plain_mentions(src, matcher, chunk);
    // Only the first text is checked word for word: a tag before it and a control character after
    // it set it apart, while the second name stands between the long runs.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found.front(), "Bob Jones");
  }
}

TEST(ValidateXlsx, AMalformedPartTheInputHadMalformedIsNoFailure) {
  Members input = names_workbook();
  // The b element is never closed. The part goes into the copy as it is, and the validator is
  // given the input package to see that the defect is not new.
  input.emplace_back("xl/custom.xml", "<a><b></a>");
  Export e(input, {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult r = e.validate();
  EXPECT_TRUE(r.ok) << r;
}

TEST(ValidateXlsx, PartsInASingleByteCodePageAreWellFormed) {
  Members input = names_workbook();
  // In this code page the bytes E9 and 80 are an accented e and the euro sign; as they stand they
  // are not valid UTF-8, so the part can be read only by its declared encoding.
  input.emplace_back("xl/custom.xml",
                     "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>caf\xe9 \x80</a>");
  Export e(input, {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult r = e.validate();
  EXPECT_TRUE(r.ok) << r;
}

// Every copy the writer's own tests make, from their committed fixtures,
// validates as it stands.
TEST(ValidateXlsx, TheWriterFixturesCopiesValidate) {
  for (const char* name : {"shared.xlsx", "dates1904.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string bytes =
        morva::testing::read_file(morva::testing::fixture("core/formats/sheets/xlsx/writer", name));
    auto src = io::MemorySource::borrow(bytes);
    xlsx::OoxmlPackage pkg(src);
    Members members;
    for (const std::string& n : pkg.names()) {
      // A name ending in a slash is a folder entry and goes in with no content, without a read.
      members.emplace_back(n, n.ends_with('/') ? std::string() : pkg.read(n));
    }
    // Each fixture runs twice, with the zone below the header in column A and then in column B, so
    // either column is once in the zone and once compared as untouched.
    for (std::int64_t col : {1, 2}) {
      Export e(members, {{"s1", zone("s1", 2, col, 1048576, col)}});
      const ValidationResult r = e.validate();
      EXPECT_TRUE(r.ok) << r << " zone column " << col;
    }
  }
}

// Amounts and dates in column B below the header (a zone), a count in C
// (untouched), and a pivot cache over them that still holds its items.
Members pivot_workbook(const std::string& definition_items, const std::string& records) {
  // B4 repeats the 7 that stands untouched in C2, while 1234.5 and 98765 are in the zone alone. B5
  // is a date through its style: 45306 is 15 January 2024.
  Members members = workbook(
      {worksheet("<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>Amount</t></is></c></row>"
                 "<row r=\"2\"><c r=\"B2\"><v>1234.5</v></c><c r=\"C2\"><v>7</v></c></row>"
                 "<row r=\"3\"><c r=\"B3\"><v>98765</v></c><c r=\"C3\"><v>8</v></c></row>"
                 "<row r=\"4\"><c r=\"B4\"><v>7</v></c></row>"
                 "<row r=\"5\"><c r=\"B5\" s=\"1\"><v>45306</v></c></row>")});
  // The items go in unescaped between the sharedItems tags, so a case can close that element and
  // open another with attributes of its own, as range_bound does.
  members.emplace_back("xl/pivotCache/pivotCacheDefinition1.xml",
                       std::string("<pivotCacheDefinition xmlns=\"") + xlsx::testing::kMain +
                           "\"><cacheFields count=\"1\"><cacheField name=\"Amount\"><sharedItems>" +
                           definition_items +
                           "</sharedItems></cacheField></cacheFields></pivotCacheDefinition>");
  members.emplace_back("xl/pivotCache/pivotCacheRecords1.xml",
                       std::string("<pivotCacheRecords xmlns=\"") + xlsx::testing::kMain + "\">" +
                           records + "</pivotCacheRecords>");
  return members;
}

TEST(ValidateXlsx, ZoneNumbersAndDatesLeftInAPivotCache) {
  struct Case {
    const char* name;
    std::string items;
    std::string records;
    std::vector<std::string> failures;
    std::optional<std::string> where;
  };
  const std::string records = "xl/pivotCache/pivotCacheRecords1.xml";
  // A date is looked for as a date: 2024-01-15 is B5's value and leaks, while the plain number
  // 45306 passes. 7 and 8 pass because untouched cells in column C hold them, and 1234.25 is close
  // to 1234.5 but not equal.
  const std::vector<Case> cases = {
      {"none", "", "<r><x v=\"0\"/></r>", {}, std::nullopt},
      {"number_in_the_records", "", "<r><n v=\"1234.5\"/></r>", {"leak_pivot_cache"}, records},
      {"number_in_the_shared_items",
       "<n v=\"98765\"/>",
       "",
       {"leak_pivot_cache"},
       "xl/pivotCache/pivotCacheDefinition1.xml"},
      {"range_bound",
       "<s v=\"x\"/></sharedItems><sharedItems minValue=\"98765\" maxValue=\"1\">",
       "",
       {"leak_pivot_cache"},
       "xl/pivotCache/pivotCacheDefinition1.xml"},
      {"date", "", "<r><d v=\"2024-01-15T00:00:00\"/></r>", {"leak_pivot_cache"}, records},
      {"number_an_untouched_cell_holds", "", "<r><n v=\"7\"/><n v=\"8\"/></r>", {}, std::nullopt},
      {"other_numbers", "", "<r><n v=\"1234.25\"/><n v=\"45306\"/></r>", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The zone's cells hold no text, so Export collects no originals; the numbers and the date
    // have to be found without that set.
    Export e(pivot_workbook(c.items, c.records), {{"s1", zone("s1", 2, 2, 1048576, 2)}});
    const ValidationResult r = e.validate();
    EXPECT_EQ(r.failures, c.failures) << c.name;
    EXPECT_EQ(r.where, c.where) << c.name;
    if (!c.failures.empty()) {
      // Keeping pivot_cache turns the same finding into a warning, and the copy passes.
      const ValidationResult kept = e.validate(e.out(), {"pivot_cache"});
      EXPECT_TRUE(kept.ok) << c.name;
      EXPECT_EQ(kept.warnings, std::vector<std::string>{"leak_pivot_cache"}) << c.name;
    }
  }
}

// Residual parts and worksheet tails that mention an original.
struct Residual {
  const char* name;
  Members extra;         // members added to the input
  std::string tail;      // what follows the cell data of sheet 1
  std::string accepted;  // the residual code the user keeps
  // Serves twice: as the failures while the residual is not kept, and as the warnings once it is.
  std::vector<std::string> failures;
  std::optional<std::string> where;
};

class ResidualTest : public ::testing::TestWithParam<Residual> {};

// The zone cell A2 holds Bob Jones; untouched_original puts the same name in B2 too, outside the
// zone. The tail follows sheetData, so it belongs to the worksheet part itself and not to a
// separate member.
Members residual_workbook(const Residual& r, bool untouched_original) {
  Members input = workbook(
      {std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + xlsx::testing::kMain +
       "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c></row>"
       "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>" +
       (untouched_original ? "<c r=\"B2\" t=\"inlineStr\"><is><t>Bob Jones</t></is></c>" : "") +
       "</row></sheetData>" + r.tail + "</worksheet>"});
  for (const auto& m : r.extra) input.push_back(m);
  return input;
}

TEST_P(ResidualTest, MentionsAreFoundUnlessKept) {
  const Residual& r = GetParam();
  Export e(residual_workbook(r, false), {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult found = e.validate();
  EXPECT_EQ(found.failures, r.failures);
  EXPECT_EQ(found.where, r.where);
  const ValidationResult kept = e.validate(e.out(), {r.accepted});
  EXPECT_TRUE(kept.ok) << kept;
  EXPECT_EQ(kept.warnings, r.failures);
}

// A part that only repeats what untouched cells hold records nothing, not
// even a warning; a worksheet's own tail is judged without that allowance.
TEST_P(ResidualTest, UntouchedCellsHoldingTheOriginalForgiveOtherPartsOnly) {
  const Residual& r = GetParam();
  Export e(residual_workbook(r, true), {{"s1", zone("s1", 2, 1, 1048576, 1)}});
  const ValidationResult result = e.validate();
  // The comment, hyperlink and VML cases take the first branch, the header and list validation
  // cases the second.
  if (r.tail.empty()) {
    EXPECT_TRUE(result.ok) << result;
    EXPECT_TRUE(result.warnings.empty()) << result;
  } else {
    EXPECT_EQ(result.failures, r.failures);
  }
}

// The name stands inside a longer text, in other case and after two spaces, so comparing whole
// texts would miss it.
const std::string kComment =
    std::string("<comments xmlns=\"") + xlsx::testing::kMain +
    "\"><commentList><comment ref=\"A2\"><text><t>Ask  bob JONES</t></text></comment>"
    "</commentList></comments>";

// The mentions take different forms: a relationship's target, a div in a VML shape that is never
// closed, text after the header's position and font codes, one item of a quoted list. The comment
// and VML members have no relationship leading to them and still get their own codes, not
// leak_unreached_member.
INSTANTIATE_TEST_SUITE_P(
    Mentions, ResidualTest,
    ::testing::Values(
        Residual{"comment",
                 {{"xl/comments1.xml", kComment}},
                 "",
                 "comments",
                 {"leak_comments"},
                 "xl/comments1.xml"},
        Residual{"hyperlink_target",
                 {{"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                   "relationships\"><Relationship Id=\"rId1\" Type=\"x/hyperlink\" "
                   "Target=\"Bob Jones\" TargetMode=\"External\"/></Relationships>"}},
                 "",
                 "hyperlinks",
                 {"leak_hyperlinks"},
                 "xl/worksheets/_rels/sheet1.xml.rels"},
        Residual{"drawing_text_in_vml",
                 {{"xl/drawings/vmlDrawing1.vml", "<xml><v:shape><div>Bob Jones</div></xml>"}},
                 "",
                 "drawing_text",
                 {"leak_drawing_text"},
                 "xl/drawings/vmlDrawing1.vml"},
        Residual{"header",
                 {},
                 "<headerFooter><oddHeader>&amp;L&amp;\"Arial,Bold\"Bob Jones</oddHeader>"
                 "</headerFooter>",
                 "header_footer",
                 {"leak_header_footer"},
                 kSheet1},
        Residual{"list_validation",
                 {},
                 "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"C1\">"
                 "<formula1>\"Ann,Bob Jones\"</formula1></dataValidation></dataValidations>",
                 "data_validation_list",
                 {"leak_data_validation_list"},
                 kSheet1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateXlsx, WithoutOriginalsNothingIsSearched) {
  Residual r{"comment", {{"xl/comments1.xml", kComment}}, "", "", {}, std::nullopt};
  // With no zones and no extra texts the constructor leaves the originals empty, so the comment's
  // Bob Jones is a name like any other.
  Export e(residual_workbook(r, false), {});
  const ValidationResult result = e.validate();
  EXPECT_TRUE(result.ok) << result;
  EXPECT_TRUE(result.warnings.empty());
}

// The residual scan's fixture, every kind of residual data in it, exported
// with its header cell as the zone: each residual that mentions an original
// fails the copy, and passes as a warning once the user keeps it.
TEST(ValidateXlsx, TheResidualFixturesCopyFailsUntilItsResidualsAreKept) {
  const std::string bytes = morva::testing::read_file(
      morva::testing::fixture("core/formats/sheets/xlsx/residuals", "residuals.xlsm"));
  auto src = io::MemorySource::borrow(bytes);
  xlsx::OoxmlPackage pkg(src);
  Members members;
  for (const std::string& n : pkg.names()) members.emplace_back(n, pkg.read(n));
  // The zone is A1 alone, and the two texts given here join whatever it holds as originals.
  Export e(members, {{"s1", zone("s1", 1, 1, 1, 1)}}, {"Harbour Street", "North Quay"});

  const ValidationResult found = e.validate();
  EXPECT_FALSE(found.ok);
  // The whole list is pinned, so a kind of residual that is no longer searched shows up as a
  // missing code.
  EXPECT_EQ(found.failures,
            (std::vector<std::string>{
                "leak_header_footer", "leak_data_validation_list", "leak_hyperlinks", "leak_names",
                "leak_comments", "leak_drawing_text", "leak_chart_cache", "leak_pivot_cache"}));
  EXPECT_EQ(found.where, kSheet1);  // the first comes from a worksheet's tail

  // Accepts each code in ORDER at once; the warnings must then be the former failures in the same
  // order.
  std::vector<std::string> kept(xlsx::ORDER.begin(), xlsx::ORDER.end());
  const ValidationResult accepted = e.validate(e.out(), kept);
  EXPECT_TRUE(accepted.ok) << accepted;
  EXPECT_EQ(accepted.warnings, found.failures);
}

// A table whose header row is a zone: its column names, and the structured
// references to them in its column formula, must be its header cells' fakes.
Members table_workbook() {
  // The second column name contains square brackets, which a structured reference escapes with an
  // apostrophe each: Citta [Natale] is written Citta '[Natale'] in the formula.
  Members m = workbook(
      {worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Cognome Cliente</t></is></c>"
                 "<c r=\"B1\" t=\"inlineStr\"><is><t>Citta [Natale]</t></is></c></row>"
                 "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>")});
  set_member(m, "xl/worksheets/_rels/sheet1.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
             "officeDocument/2006/relationships/table\" Target=\"../tables/table1.xml\"/>"
             "</Relationships>");
  set_member(m, "xl/tables/table1.xml",
             "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
             "name=\"Clienti\" displayName=\"Clienti\" ref=\"A1:B2\"><autoFilter ref=\"A1:B2\"/>"
             "<tableColumns count=\"2\"><tableColumn id=\"1\" name=\"Cognome Cliente\"/>"
             "<tableColumn id=\"2\" name=\"Citta [Natale]\"><calculatedColumnFormula>"
             "Clienti[[#This Row],[Cognome Cliente]]&amp;Clienti[[#This Row],[Citta '[Natale']]]"
             "</calculatedColumnFormula></tableColumn></tableColumns></table>");
  return m;
}

TEST(ValidateXlsx, ATableWhoseHeaderRowIsAZoneTakesItsHeaderCellsFakes) {
  // The zone is A1 to B1, the header cells alone, so the numbers in A2 and B2 stay as they are.
  Export e(table_workbook(), {{"s1", zone("s1", 1, 1, 1, 2)}});
  const std::string table = member(testing::members_of(e.out()), "xl/tables/table1.xml");
  EXPECT_NE(table.find("<tableColumn id=\"1\" name=\"FCognome Cliente\"/>"), std::string::npos)
      << table;
  EXPECT_NE(table.find("<tableColumn id=\"2\" name=\"FCitta [Natale]\">"), std::string::npos);
  // The formula has to follow the new names and keep the brackets inside the fake escaped.
  EXPECT_NE(table.find("Clienti[[#This Row],[FCognome Cliente]]&amp;"
                       "Clienti[[#This Row],[FCitta '[Natale']]]"),
            std::string::npos);
  // The opening quote matters: without it the search would hit the fake FCognome Cliente, which
  // contains the original.
  EXPECT_EQ(table.find("\"Cognome Cliente"), std::string::npos);
  const ValidationResult r = e.validate();
  EXPECT_TRUE(r.ok) << r;
  EXPECT_TRUE(r.warnings.empty()) << r;

  // An original left in a table is refused even where names are accepted:
  // it is a header cell the copy failed to fake.
  const fs::path path = e.tampered("table.xlsx", [](Members& m) {
    // Changes the column name only, so the table no longer agrees with header cell A1, which still
    // holds the fake.
    in_member(m, "xl/tables/table1.xml", "name=\"FCognome Cliente\"", "name=\"Cognome Cliente\"");
  });
  // Accepting names turns leak_names into a warning for the residual fixture above; for a table's
  // column name it stays a failure.
  const ValidationResult left = e.validate(path, {std::string(xlsx::code::NAMES)});
  EXPECT_FALSE(left.ok);
  EXPECT_EQ(left.failures, std::vector<std::string>{"leak_names"});
  EXPECT_EQ(left.where, std::optional<std::string>("xl/tables/table1.xml"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
