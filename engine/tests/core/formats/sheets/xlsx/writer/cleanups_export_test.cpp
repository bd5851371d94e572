// Exports with residual cleanups: the writer applies the cleanup plan member
// by member (fixtures/make_writer_fixtures.py makes the workbooks).
#include <gtest/gtest.h>

#include <cstdlib>

#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/placeholders.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using namespace testing;

struct Export {
  ReadBack in;
  ReadBack out;
  std::set<std::string> applied;
};

Export export_with(const std::string& fixture, const std::vector<std::string>& cleanups,
                   const fs::path& out) {
  const fs::path input = morva::testing::fixture("core/formats/sheets/xlsx/writer", fixture);
  auto sf = open_workbook(input);
  auto contexts = contexts_of(*sf);
  TableSource none;
  Export e;
  e.applied = write_xlsx(*sf, contexts, none, out, {.cleanups = cleanups});
  e.in = read_package(input);
  e.out = read_package(out);
  return e;
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

TEST(CleanupsExportTest, DocumentPropertiesAreCleanedWhateverWasChosen) {
  morva::testing::ScratchDir dir;
  const Export e = export_with("cleanups.xlsx", {}, dir.path() / "out.xlsx");
  EXPECT_EQ(e.applied, (std::set<std::string>{"doc_properties"}));
  const std::string& core = e.out.members.at("docProps/core.xml");
  EXPECT_TRUE(has(core, "<dc:creator/><cp:lastModifiedBy/>"));
  EXPECT_FALSE(has(core, "Rossi"));
  EXPECT_TRUE(has(core, "2024-01-02T03:04:05Z"));
  const std::string& app = e.out.members.at("docProps/app.xml");
  EXPECT_FALSE(has(app, "HeadingPairs"));
  EXPECT_FALSE(has(app, "TitlesOfParts"));
  EXPECT_TRUE(has(app, "<Company/>"));
  EXPECT_FALSE(has(e.out.members.at("docProps/custom.xml"), "property"));
  const std::string& thumbnail = e.out.members.at("docProps/thumbnail.jpeg");
  EXPECT_EQ(thumbnail, placeholder_for("thumbnail.jpeg"));
  EXPECT_LT(thumbnail.size(), 1024u);
  EXPECT_TRUE(thumbnail.starts_with("\xFF\xD8") && thumbnail.ends_with("\xFF\xD9"));
  // What was not chosen keeps its bytes.
  for (const char* same : {"xl/comments1.xml", "xl/persons/person.xml", "xl/media/image1.jpeg",
                           "xl/drawings/drawing1.xml"}) {
    EXPECT_EQ(e.out.members.at(same), e.in.members.at(same)) << same;
  }
}

TEST(CleanupsExportTest, CommentsPersonsAndPictures) {
  morva::testing::ScratchDir dir;
  const Export e = export_with("cleanups.xlsx", {"comments", "images"}, dir.path() / "out.xlsx");
  EXPECT_EQ(e.applied, (std::set<std::string>{"comments", "doc_properties", "images"}));
  const std::string dash = "\xE2\x80\x94";
  const std::string& comments = e.out.members.at("xl/comments1.xml");
  EXPECT_TRUE(has(comments,
                  "<authors><author>Author 1</author><author>Author 2</author>"
                  "<author>Author 3</author></authors>"));
  EXPECT_TRUE(
      has(comments, "<comment ref=\"A1\" authorId=\"0\"><text><t>" + dash +
                        "</t></text></comment><comment ref=\"A2\" authorId=\"2\"><text><t>" + dash +
                        "</t></text></comment>"));
  EXPECT_FALSE(has(comments, "Rossi"));
  EXPECT_TRUE(has(e.out.members.at("xl/threadedComments/threadedComment1.xml"),
                  "<text>" + dash + "</text>"));
  EXPECT_TRUE(has(e.out.members.at("xl/persons/person.xml"),
                  "<person id=\"{11111111-1111-1111-1111-111111111111}\" displayName=\"Person 1\" "
                  "userId=\"person1\" providerId=\"None\"/>"));
  const std::string& image = e.out.members.at("xl/media/image1.jpeg");
  EXPECT_EQ(image, placeholder_for("image1.jpeg"));
  const std::string& drawing = e.out.members.at("xl/drawings/drawing1.xml");
  EXPECT_TRUE(has(drawing, "<xdr:cNvPr id=\"4\" name=\"Picture 4\"/>"));
  EXPECT_FALSE(has(drawing, "descr="));
  EXPECT_EQ(e.out.members.at("xl/drawings/_rels/drawing1.xml.rels"),
            e.in.members.at("xl/drawings/_rels/drawing1.xml.rels"));
}

TEST(CleanupsExportTest, MacrosRemovedMakeAPlainWorkbook) {
  morva::testing::ScratchDir dir;
  const fs::path out = dir.path() / "out.xlsx";
  const Export e = export_with("macro.xlsm", {"vba_code"}, out);
  EXPECT_TRUE(e.applied.contains("vba_code"));
  for (const auto& [name, bytes] : e.out.members) {
    EXPECT_FALSE(has(name, "vba")) << name;
    EXPECT_FALSE(has(bytes, "macro=\"")) << name;
    EXPECT_FALSE(has(bytes, "fmlaMacro")) << name;
  }
  const std::string& types = e.out.members.at("[Content_Types].xml");
  EXPECT_TRUE(has(types, "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"));
  EXPECT_FALSE(has(types, "macroEnabled"));
  EXPECT_FALSE(has(types, "vbaProject"));
  EXPECT_TRUE(has(types,
                  "<Override PartName=\"/xl/printerSettings/printerSettings1.bin\" "
                  "ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"));
  EXPECT_FALSE(has(e.out.members.at("xl/_rels/workbook.xml.rels"), "vbaProject"));
  EXPECT_EQ(e.out.members.at("xl/printerSettings/printerSettings1.bin"),
            e.in.members.at("xl/printerSettings/printerSettings1.bin"));

  // An independent reader opens the copy as a plain workbook.
  const std::string command =
      "/usr/bin/python3 -c 'import sys\ntry:\n import openpyxl\nexcept ImportError:\n "
      "sys.exit(77)\nwb = openpyxl.load_workbook(sys.argv[1])\nsys.exit(0 if not wb.vba_archive "
      "and wb.sheetnames == [\"Sheet1\"] else 1)' '" +
      out.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no python3-openpyxl";
  EXPECT_EQ(status, 0);
}

TEST(CleanupsExportTest, NothingToCleanIsNotReportedAsCleaned) {
  morva::testing::ScratchDir dir;
  // No macros, hyperlinks, headers, pictures, comments, nor even document
  // properties.
  const Export e = export_with("dates1904.xlsx",
                               {"vba_code", "hyperlinks", "header_footer", "images", "comments"},
                               dir.path() / "out.xlsx");
  EXPECT_TRUE(e.applied.empty());
  for (const auto& [name, bytes] : e.in.members) {
    if (name != "xl/workbook.xml" && name != "xl/worksheets/sheet1.xml") {
      EXPECT_EQ(e.out.members.at(name), bytes) << name;
    }
  }
}

TEST(CleanupsExportTest, WorksheetTailsAndTheirRelationships) {
  morva::testing::ScratchDir dir;
  std::string sheet = worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  sheet.replace(
      sheet.find("</worksheet>"), 12,
      "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\" tooltip=\"Rossi\"/></hyperlinks>"
      "<headerFooter><oddHeader>&amp;LMario Rossi</oddHeader></headerFooter></worksheet>");
  Members parts = workbook({sheet});
  parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                     std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                                 "2006/relationships\"><Relationship Id=\"rId1\" Type=\"") +
                         kRel +
                         "/hyperlink\" Target=\"mailto:mario@example.com\" "
                         "TargetMode=\"External\"/></Relationships>");
  write_package(dir.path() / "in.xlsx", parts);
  auto sf = open_workbook(dir.path() / "in.xlsx");
  auto contexts = contexts_of(*sf);
  TableSource none;
  const auto applied = write_xlsx(*sf, contexts, none, dir.path() / "out.xlsx",
                                  {.cleanups = {"hyperlinks", "header_footer"}});
  EXPECT_EQ(applied, (std::set<std::string>{"header_footer", "hyperlinks"}));
  const ReadBack out = read_package(dir.path() / "out.xlsx");
  const std::string& written = out.members.at("xl/worksheets/sheet1.xml");
  EXPECT_FALSE(has(written, "Rossi"));
  EXPECT_FALSE(has(written, "<hyperlinks>"));
  EXPECT_TRUE(has(written, "<headerFooter></headerFooter>"));
  EXPECT_FALSE(has(out.members.at("xl/worksheets/_rels/sheet1.xml.rels"), "mailto"));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
