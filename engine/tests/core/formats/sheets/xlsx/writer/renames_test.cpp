// A whole workbook exported with a sheet renamed: the fixture
// (../rename/fixtures/make_fixtures.py) names the sheet "Rossi" in every
// place a rename must reach and in places it must not, and python3-openpyxl
// reads the formulas of the renamed copy back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/container/zipwriter.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using Members = std::vector<std::pair<std::string, std::string>>;

// Holds the unpacked contents in the order of the archive's entries, so later comparisons are
// about member bytes and not about how they were compressed.
Members read_members(const std::filesystem::path& path) {
  container::ZipReader reader(io::FileSource::open(path));
  Members out;
  for (const container::ZipInfo& info : reader.entries())
    out.emplace_back(info.filename, reader.open(info)->read_all());
  return out;
}

// Returns a reference into the vector, valid as long as the vector is unchanged. A missing name
// throws, so a part lost from the copy fails the test instead of comparing as empty.
const std::string& member(const Members& members, std::string_view name) {
  for (const auto& [n, data] : members) {
    if (n == name) return data;
  }
  throw std::runtime_error("no member " + std::string(name));
}

// What python3-openpyxl reads from the package at `path`: its sheet names,
// the formulas of Data!A1:A8, the defined name Pick and the hyperlink of
// Data!B1. Exit status 77 when openpyxl is not installed.
struct Reading {
  // Stays -1 when the process could not be started or did not exit normally, which keeps that
  // apart from a script that ended with a code of its own.
  int status = -1;
  std::string out;
};

// The script goes to the shell between single quotes, so its Python text must use double quotes
// throughout. The workbook is loaded without data_only, so openpyxl gives the formulas and not
// their cached results.
Reading read_with_openpyxl(const std::filesystem::path& path) {
  const std::string script =
      "import json, sys\n"
      "try:\n"
      "    import openpyxl\n"
      "except ImportError:\n"
      "    sys.exit(77)\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb[\"Data\"]\n"
      "print(json.dumps({\"sheets\": wb.sheetnames,\n"
      "    \"formulas\": [ws.cell(r, 1).value for r in range(1, 9)],\n"
      "    \"pick\": wb.defined_names[\"Pick\"].attr_text,\n"
      "    \"location\": ws[\"B1\"].hyperlink.location}))\n";
  const std::string command = "/usr/bin/python3 -c '" + script + "' " + path.string();
  Reading r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  // Reads until the script closes its output, and only then calls pclose, which waits for the
  // process to end.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code: the 77 of a missing openpyxl has to be taken out
  // with WEXITSTATUS before it can be compared.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Reads the fixture, writes a renamed copy through write_xlsx and keeps the members of both.
// GoogleTest builds a new fixture object per test, so the export runs again for each of them.
class RenamedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto input = morva::testing::fixture("core/formats/sheets/xlsx/rename", "renames.xlsx");
    original_ = read_members(input);
    auto sf = testing::open_workbook(input);
    auto contexts = testing::contexts_of(*sf);
    // No zones are given to the contexts and the source is an empty table, so the rename is the
    // one change asked for.
    testing::TableSource none;
    // The new name has a space, so a reference that was a bare Rossi! must also gain quotes. The
    // object is passed by pointer and has to live until write_xlsx returns.
    const SheetRenames renames(std::map<std::string, std::string>{{"Rossi", "Sheet A"}});
    write_xlsx(*sf, contexts, none, out_, {.renames = &renames});
    copy_ = read_members(out_);
  }
  // Must be declared before out_, whose initialiser asks it for the path.
  morva::testing::ScratchDir dir_;
  std::filesystem::path out_ = dir_.path() / "renamed.xlsx";
  Members original_;
  Members copy_;
};

// Looks for exact fragments of the written XML, so quoting and the text around each name are
// checked too.
TEST_F(RenamedPackage, EveryReferenceToTheSheetFollowsIt) {
  // Only the name changes: sheetId and r:id stay, since other parts find the sheet by them.
  EXPECT_NE(member(copy_, "xl/workbook.xml")
                .find("<sheet name=\"Sheet A\" sheetId=\"1\" r:id=\"rId1\"/>"
                      "<sheet name=\"Data\" sheetId=\"2\" r:id=\"rId2\"/>"),
            std::string::npos);
  EXPECT_NE(member(copy_, "xl/workbook.xml")
                .find("<definedName name=\"Pick\">'Sheet A'!$A$1</definedName>"),
            std::string::npos);
  const std::string& data = member(copy_, "xl/worksheets/sheet2.xml");
  // Two pieces must keep the old name: "Rossi!A1" is a text literal, and [1]Rossi!A1 means a sheet
  // of another workbook. In the range over several sheets one pair of quotes holds both names,
  // 'Sheet A:Data'. The hyperlink's location follows the rename while its display text stays.
  for (const char* piece :
       {"<f>'Sheet A'!A1</f>", "<f>'Sheet A'!A1+1</f>", "<f>\"Rossi!A1\"</f>", "<f>[1]Rossi!A1</f>",
        "<f>SUM('Sheet A'!A1:'Sheet A'!B2)</f>", "<f>SUM('Sheet A:Data'!A1)</f>",
        "location=\"'Sheet A'!A1\" display=\"Rossi\""}) {
    EXPECT_NE(data.find(piece), std::string::npos) << piece;
  }
  EXPECT_NE(member(copy_, "xl/charts/chart1.xml").find("<c:f>'Sheet A'!$B$2</c:f>"),
            std::string::npos);
  EXPECT_NE(member(copy_, "xl/ctrlProps/ctrlProp1.xml").find("fmlaLink=\"'Sheet A'!$A$1\""),
            std::string::npos);
  EXPECT_NE(
      member(copy_, "xl/drawings/vmlDrawing1.vml").find("<x:FmlaLink>'Sheet A'!$A$1</x:FmlaLink>"),
      std::string::npos);
}

// Content types and relationships address parts by path and id, so a new sheet name gives no
// reason to touch them. The external link describes another workbook's sheets.
TEST_F(RenamedPackage, PartsThatNameNoRenamedSheetKeepTheirBytes) {
  for (const char* name :
       {"[Content_Types].xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
        "xl/externalLinks/externalLink1.xml", "xl/externalLinks/_rels/externalLink1.xml.rels"}) {
    EXPECT_EQ(member(copy_, name), member(original_, name)) << name;
  }
}

// Checks by an independent reader that the copy is still a workbook that opens, which the searches
// for fragments above cannot show.
TEST_F(RenamedPackage, OpenpyxlReadsTheRenamedFormulas) {
  const Reading reading = read_with_openpyxl(out_);
  if (reading.status == 77) GTEST_SKIP() << "python3-openpyxl is not installed";
  // Stops here on a failed script, because its output would not be JSON and the parse below would
  // throw.
  ASSERT_EQ(reading.status, 0) << reading.out;
  const nlohmann::json got = nlohmann::json::parse(reading.out);
  EXPECT_EQ(got["sheets"], nlohmann::json({"Sheet A", "Data"}));
  // A1 to A8 in order, with the leading "=" that openpyxl puts before a formula. The last two, on
  // B2 and B3, are checked only here.
  EXPECT_EQ(got["formulas"],
            nlohmann::json({"='Sheet A'!A1", "='Sheet A'!A1+1", "=\"Rossi!A1\"", "=[1]Rossi!A1",
                            "=SUM('Sheet A'!A1:'Sheet A'!B2)", "=SUM('Sheet A:Data'!A1)",
                            "='Sheet A'!B2*2", "='Sheet A'!B3*2"}));
  EXPECT_EQ(got["pick"], "'Sheet A'!$A$1");
  EXPECT_EQ(got["location"], "'Sheet A'!A1");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
