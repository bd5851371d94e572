// Copies of zone data outside the cells — pivot caches and list validations —
// written through the whole writer: they must hold exactly the fakes the
// cells of the same column get.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using namespace testing;

// Fakes that name the group they were made for, so a copy asked under another
// column or target would show it: a text t becomes "F" + t + "|" + group, a
// number n 2n + 1, a date the next day.
class GroupSource final : public ReplacementSource {
 public:
  // Gives the same answer as fake_for, so a fake written to a cell and one written to a copy of it
  // can be compared as plain text.
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    return fake_for(located);
  }
  // Rossi asked under group s1:2 gives "FRossi|s1:2". Other kinds of value go to the rule source,
  // which makes 42 into 85, and these carry no group.
  std::optional<Value> fake_for(const LocatedValue& located) override {
    const Value& v = located.value();
    if (const auto* t = std::get_if<std::string>(&v.raw()))
      return Value("F" + *t + "|" + located.group(), v.kind());
    return rule_.fake_for(located);
  }
  void repeat(const std::string&, bool) override {}

 private:
  RuleSource rule_;
};

const std::string kMainNs = testing::kMain;
const std::string kRelNs = testing::kRel;

// Ids follow the position in the list, from rId1 upwards. The XML in these tests refers to rId1,
// so the target it means has to be listed first.
std::string rels(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string out =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 0;
  for (const auto& [type, target] : targets)
    out += "<Relationship Id=\"rId" + std::to_string(++n) + "\" Type=\"" + kRelNs + "/" + type +
           "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

// Sheet "Data": ids in A, names in B (a zone from row 2), amounts in C.
const std::vector<std::string> kStrings = {"Id", "Name", "Amount", "Rossi", "Bianchi"};
// The cells with t="s" hold indexes into kStrings: B2 has 3, which is Rossi, and B3 has 4, which
// is Bianchi. Reordering the strings changes what the cells say.
const std::string kCells =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
    "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>3</v></c><c r=\"C2\"><v>10</v>"
    "</c></row><row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\" t=\"s\"><v>4</v></c>"
    "<c r=\"C3\"><v>20</v></c></row>";

// Puts the tail just before the closing tag, after the cell data, where list validations and table
// parts belong. An empty tail leaves the sheet as it was.
std::string sheet_with_tail(const std::string& tail) {
  std::string xml = worksheet(kCells);
  xml.insert(xml.rfind("</worksheet>"), tail);
  return xml;
}

// The Id and Amount fields lie outside the zone. Their bounds are real values of unprotected
// columns, so a cache tied to the sheet must keep these two fragments byte for byte.
const std::string kField0 =
    "<cacheField name=\"Id\" numFmtId=\"0\"><sharedItems containsSemiMixedTypes=\"0\" "
    "containsString=\"0\" containsNumber=\"1\" containsInteger=\"1\" minValue=\"1\" "
    "maxValue=\"2\"/></cacheField>";
const std::string kField2 =
    "<cacheField name=\"Amount\" numFmtId=\"0\"><sharedItems containsSemiMixedTypes=\"0\" "
    "containsString=\"0\" containsNumber=\"1\" minValue=\"10\" maxValue=\"20\"/></cacheField>";

// Plants what the cleanup has to deal with: a user name in refreshedBy, date bounds on the zone's
// field, and shared items of three kinds, text, number and date. The source element is a parameter
// because it decides which sheet the cache is tied to.
std::string cache_definition(const std::string& source) {
  return "<pivotCacheDefinition xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
         "\" r:id=\"rId1\" refreshedBy=\"Mario Rossi\" refreshOnLoad=\"0\" recordCount=\"3\">"
         "<cacheSource type=\"worksheet\">" +
         source + "</cacheSource><cacheFields count=\"3\">" + kField0 +
         "<cacheField name=\"Name\" numFmtId=\"0\"><sharedItems count=\"4\" minDate=\"2020-01-01"
         "T00:00:00\" maxDate=\"2020-01-01T00:00:00\"><s v=\"Rossi\"/><s v=\"Bianchi\"/>"
         "<n v=\"42\"/><d v=\"2020-01-01T00:00:00\"/></sharedItems></cacheField>" +
         kField2 + "</cacheFields></pivotCacheDefinition>";
}

// A record has one child per cache field, in field order. The first uses x, an index into the
// shared items, and so holds no text itself. The second has Verdi inline, a value found neither in
// the cells nor in the shared items, so it needs a fake of its own.
const std::string kRecords =
    "<pivotCacheRecords xmlns=\"" + kMainNs +
    "\" count=\"3\"><r><n v=\"1\"/><x v=\"0\"/>"
    "<n v=\"10\"/></r><r><n v=\"2\"/><s v=\"Verdi\"/><n v=\"20\"/></r></pivotCacheRecords>";

// Holds the name twice as a caption, once on the field and once on an item. Such captions would
// still show Rossi after the cache itself was changed.
const std::string kTable =
    "<pivotTableDefinition xmlns=\"" + kMainNs +
    "\" name=\"P\" cacheId=\"1\"><location ref=\"A3:B6\" firstHeaderRow=\"1\" "
    "firstDataRow=\"1\" firstDataCol=\"1\"/><pivotFields count=\"3\">"
    "<pivotField showAll=\"0\"/><pivotField axis=\"axisRow\" name=\"Rossi\" "
    "showAll=\"0\"><items count=\"3\"><item n=\"Rossi\" x=\"0\"/><item "
    "x=\"1\"/><item t=\"default\"/></items></pivotField><pivotField "
    "dataField=\"1\" showAll=\"0\"/></pivotFields></pivotTableDefinition>";

// The workbook with the pivot members, its first sheet named "Data".
Members pivot_workbook(const std::string& source, const std::string& sheet_tail = "",
                       const Members& more = {}) {
  // The first sheet has the source cells and the second is empty and carries the pivot table, as
  // its relationships below say.
  Members parts = workbook({sheet_with_tail(sheet_tail), worksheet("")}, kStrings);
  for (auto& [name, data] : parts) {
    if (name == "xl/workbook.xml") {
      // The 13 characters are the whole of name="Sheet1", quotes included. The cache sources name
      // the sheet "Data", so without this change they would tie to nothing.
      const std::size_t at = data.find("name=\"Sheet1\"");
      data.replace(at, 13, "name=\"Data\"");
    }
  }
  parts.emplace_back("xl/pivotCache/pivotCacheDefinition1.xml", cache_definition(source));
  // The definition's r:id="rId1" leads to the records through this part.
  parts.emplace_back("xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels",
                     rels({{"pivotCacheRecords", "pivotCacheRecords1.xml"}}));
  parts.emplace_back("xl/pivotCache/pivotCacheRecords1.xml", kRecords);
  parts.emplace_back("xl/worksheets/_rels/sheet2.xml.rels",
                     rels({{"pivotTable", "../pivotTables/pivotTable1.xml"}}));
  parts.emplace_back("xl/pivotTables/pivotTable1.xml", kTable);
  parts.emplace_back("xl/pivotTables/_rels/pivotTable1.xml.rels",
                     rels({{"pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}}));
  // Appended as they are, so extra members must not reuse a name from above.
  parts.insert(parts.end(), more.begin(), more.end());
  return parts;
}

// Every question a writer asks, of either kind, in order, answered by a
// GroupSource.
class AskedSource final : public ReplacementSource {
 public:
  // Compared member by member, and the vectors in order. Two logs are equal only if the same
  // questions came in the same sequence and through the same one of the two methods.
  struct Asked {
    bool counted;  // replacement_for, not fake_for
    std::string target;
    Where where;
    Raw raw;
    friend bool operator==(const Asked&, const Asked&) = default;
  };
  std::vector<Asked> asked;

  // Logged before it is answered, so a question that gets no fake is in the list as well.
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    asked.push_back({true, located.target_id(), located.where(), located.value().raw()});
    return inner_.replacement_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    asked.push_back({false, located.target_id(), located.where(), located.value().raw()});
    return inner_.fake_for(located);
  }
  void repeat(const std::string&, bool) override {}

 private:
  GroupSource inner_;
};

// Writes a package built in memory to disk, exports it through write_xlsx and reads the result
// back. The one zone, s1, covers column B down to the last row of the format.
class ResidualCopies : public ::testing::Test {
 protected:
  ReadBack write(const Members& members, const std::vector<std::string>& cleanups,
                 std::int64_t zone_from = 2, ReplacementSource* source = nullptr,
                 bool decisions_only = false) {
    // Numbers the files, so a test can call write several times in one scratch folder without
    // reusing a path.
    const std::string n = std::to_string(++written_);
    write_package(dir_.path() / ("in" + n + ".xlsx"), members);
    auto sf = open_workbook(dir_.path() / ("in" + n + ".xlsx"));
    std::vector<SheetContext> contexts =
        contexts_of(*sf, {{"s1", zone("s1", zone_from, 2, 1048576, 2)}});
    XlsxWriteOptions options;
    options.cleanups = cleanups;
    options.decisions_only = decisions_only;
    const fs::path out = dir_.path() / ("out" + n + ".xlsx");
    // Holds the cleanups that the last write reported. A further call replaces the set, so it has
    // to be checked before the next write.
    applied_ = write_xlsx(*sf, contexts, source ? *source : source_, out, options);
    // Deciding alone must leave no file behind. There is nothing to read back, so the result is
    // empty.
    if (decisions_only) {
      EXPECT_FALSE(fs::exists(out));
      return {};
    }
    return read_package(out);
  }

  morva::testing::ScratchDir dir_;
  GroupSource source_;
  std::set<std::string> applied_;
  int written_ = 0;
};

// What the zone field of the cache becomes when the cache is tied to sheet
// "Data": the cells' fakes, the bounds gone, the count written anew.
const std::string kCleanedField1 =
    "<cacheField name=\"Name\" numFmtId=\"0\"><sharedItems count=\"4\"><s v=\"FRossi|s1:2\"/>"
    "<s v=\"FBianchi|s1:2\"/><n v=\"85\"/><d v=\"2020-01-02T00:00:00\"/></sharedItems>"
    "</cacheField>";

// Differs from cache_definition in three places: refreshedBy is gone, refreshOnLoad has turned
// from 0 to 1 and moved to the end, and the zone's field is replaced. The source and the two other
// fields must come through unchanged.
std::string cleaned_definition(const std::string& source) {
  return "<pivotCacheDefinition xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
         "\" r:id=\"rId1\" recordCount=\"3\" refreshOnLoad=\"1\"><cacheSource "
         "type=\"worksheet\">" +
         source + "</cacheSource><cacheFields count=\"3\">" + kField0 + kCleanedField1 + kField2 +
         "</cacheFields></pivotCacheDefinition>";
}

// Follows one value through its copies: the shared strings, the cache's shared items, the records
// and the table's captions.
TEST_F(ResidualCopies, APivotCacheGetsTheFakesOfTheCells) {
  // The absolute range runs to row 100 though the data ends at row 3. Its columns A to C line up
  // with cache fields 0 to 2, which puts field 1 on the zone's column B.
  const std::string source = "<worksheetSource ref=\"$A$1:$C$100\" sheet=\"Data\"/>";
  const ReadBack back = write(pivot_workbook(source), {"pivot_cache"});
  // The cells of column B got these very fakes.
  const std::string& sst = back.members.at("xl/sharedStrings.xml");
  EXPECT_NE(sst.find("<t>FRossi|s1:2</t>"), std::string::npos);
  EXPECT_NE(sst.find("<t>FBianchi|s1:2</t>"), std::string::npos);
  EXPECT_EQ(back.members.at("xl/pivotCache/pivotCacheDefinition1.xml"), cleaned_definition(source));
  // Records: the inline text of field 1 faked, indexes and other fields kept.
  std::string records = kRecords;
  // The 14 characters are the whole Verdi element. The index x v="0" stays, because it now points
  // at a shared item that is itself a fake.
  records.replace(records.find("<s v=\"Verdi\"/>"), 14, "<s v=\"FVerdi|s1:2\"/>");
  EXPECT_EQ(back.members.at("xl/pivotCache/pivotCacheRecords1.xml"), records);
  // The table shows the cache's values, not its own captions of them.
  const std::string& table = back.members.at("xl/pivotTables/pivotTable1.xml");
  // Neither caption may be left. The next check shows that the field and its first item keep their
  // other attributes.
  EXPECT_EQ(table.find("Rossi"), std::string::npos);
  EXPECT_NE(table.find("<pivotField axis=\"axisRow\" showAll=\"0\"><items count=\"3\"><item "
                       "x=\"0\"/>"),
            std::string::npos);
  EXPECT_TRUE(applied_.contains("pivot_cache"));
}

// The source gives just a table name. To reach the zone, Sales has to be found through the first
// sheet's relationships and its ref A1:C3 laid over the cache fields, which again puts field 1 on
// column B.
TEST_F(ResidualCopies, ACacheOnATableIsTiedToTheTablesSheet) {
  const std::string table_part = "<table xmlns=\"" + kMainNs +
                                 "\" id=\"1\" name=\"Sales\" displayName=\"Sales\" ref=\"A1:C3\">"
                                 "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"Id\"/>"
                                 "<tableColumn id=\"2\" name=\"Name\"/><tableColumn id=\"3\" "
                                 "name=\"Amount\"/></tableColumns></table>";
  const Members more = {
      {"xl/worksheets/_rels/sheet1.xml.rels", rels({{"table", "../tables/table1.xml"}})},
      {"xl/tables/table1.xml", table_part},
  };
  const std::string source = "<worksheetSource name=\"Sales\"/>";
  // The tablePart's rId1 is looked up in the sheet's own relationships, the first entry of the
  // extra members above.
  const ReadBack back =
      write(pivot_workbook(source,
                           "<tableParts count=\"1\"><tablePart r:id=\"rId1\" xmlns:r=\"" + kRelNs +
                               "\"/></tableParts>",
                           more),
            {"pivot_cache"});
  EXPECT_EQ(back.members.at("xl/pivotCache/pivotCacheDefinition1.xml"), cleaned_definition(source));
}

// A:D has no row numbers, so the header is taken to be in row 1. It also spans four columns for
// three fields, and the fields still line up from the left.
TEST_F(ResidualCopies, ACacheOnWholeColumnsIsTiedFromRowOne) {
  const std::string source = "<worksheetSource ref=\"A:D\" sheet=\"Data\"/>";
  const ReadBack back = write(pivot_workbook(source), {"pivot_cache"});
  EXPECT_EQ(back.members.at("xl/pivotCache/pivotCacheDefinition1.xml"), cleaned_definition(source));
}

// The r:id on the source marks another workbook. Its sheet is also called Data, but matching by
// that name would tie the cache to the wrong cells, so no group fits and neutral values go in.
TEST_F(ResidualCopies, ACacheOfAnotherWorkbookKeepsNoValue) {
  const std::string source = "<worksheetSource ref=\"A1:C9\" sheet=\"Data\" r:id=\"rId9\"/>";
  const ReadBack back = write(pivot_workbook(source), {"pivot_cache"});
  const std::string& def = back.members.at("xl/pivotCache/pivotCacheDefinition1.xml");
  // Texts are numbered, Item_0001 and Item_0002, so that distinct items stay distinct. The number
  // becomes 1 and the date 2000-01-01.
  EXPECT_NE(def.find("<s v=\"Item_0001\"/><s v=\"Item_0002\"/><n v=\"1\"/><d "
                     "v=\"2000-01-01T00:00:00\"/>"),
            std::string::npos);
  // Numbers are searched with their quotes, so that they match whole attribute values. The 10 and
  // 20 are the bounds of the Amount field: a cache tied to the sheet keeps them, this one may not.
  for (const char* real : {"Rossi", "Bianchi", "\"42\"", "2020-01-01", "\"10\"", "\"20\""})
    EXPECT_EQ(def.find(real), std::string::npos) << real;
  EXPECT_EQ(back.members.at("xl/pivotCache/pivotCacheRecords1.xml").find("Verdi"),
            std::string::npos);
}

// With no cleanup chosen, the definition, records, table and their relationships must keep their
// bytes, even though the cells of the zone are still replaced.
TEST_F(ResidualCopies, APivotCacheNotChosenStaysAsItIs) {
  const Members in = pivot_workbook("<worksheetSource ref=\"A1:C100\" sheet=\"Data\"/>");
  const ReadBack back = write(in, {});
  for (const auto& [name, data] : in) {
    if (name.starts_with("xl/pivot")) {
      EXPECT_EQ(back.members.at(name), data) << name;
    }
  }
}

// The first validation holds its items as literal text and so copies the column's values. The
// second just refers to a range, which has no items to fake.
const std::string kLists =
    "<dataValidations count=\"2\"><dataValidation type=\"list\" allowBlank=\"1\" "
    "sqref=\"B2:B50\"><formula1>\"Rossi,Bianchi\"</formula1></dataValidation><dataValidation "
    "type=\"list\" sqref=\"B2:B50\"><formula1>$D$1:$D$5</formula1></dataValidation>"
    "</dataValidations>";

// The list applies to B2:B50. With the zone from row 5, the range starts above the zone and the
// two names in B2 and B3 lie outside it, yet the items must get the same fakes.
TEST_F(ResidualCopies, ListItemsGetTheFakesOfTheCells) {
  for (std::int64_t zone_from : {2, 5}) {
    const ReadBack back =
        write(workbook({sheet_with_tail(kLists)}, kStrings), {"data_validation_list"}, zone_from);
    std::string expected = kLists;
    // Replaces the 15 characters of the quoted list. The search below is for the whole block, so
    // it also shows that the validation by range stayed as it was.
    expected.replace(expected.find("\"Rossi,Bianchi\""), 15, "\"FRossi|s1:2,FBianchi|s1:2\"");
    const std::string& sheet = back.members.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(expected), std::string::npos) << zone_from;
    EXPECT_TRUE(applied_.contains("data_validation_list"));
  }
}

// The replay of an export decides without writing: the copies outside the
// cells ask their fakes exactly where and in the order the write asks them.
TEST_F(ResidualCopies, DecidingAloneAsksWhatTheWriteAsks) {
  const std::string source = "<worksheetSource ref=\"$A$1:$C$100\" sheet=\"Data\"/>";
  struct Case {
    const char* label;
    Members members;
    std::vector<std::string> cleanups;
  };
  // Covers each kind of copy alone and both together, where the order between the two kinds counts
  // as well.
  const std::vector<Case> cases = {
      {"pivot cache", pivot_workbook(source), {"pivot_cache"}},
      {"pivot cache and lists",
       pivot_workbook(source, kLists),
       {"pivot_cache", "data_validation_list"}},
      {"lists", workbook({sheet_with_tail(kLists)}, kStrings), {"data_validation_list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Two separate logs, since one shared between the runs would mix their questions.
    AskedSource written;
    AskedSource decided;
    write(c.members, c.cleanups, 2, &written);
    write(c.members, c.cleanups, 2, &decided, true);
    EXPECT_TRUE(decided.asked == written.asked);
    // Guards the comparison above: two logs with questions from the cells alone could be equal
    // too. At least one question must have come through fake_for, the call used for copies outside
    // the cells.
    EXPECT_TRUE(std::any_of(written.asked.begin(), written.asked.end(),
                            [](const AskedSource::Asked& a) { return !a.counted; }))
        << "the copies outside the cells asked nothing";
  }
}

// Another cleanup is chosen, so this shows that the lists depend on their own entry and not on
// whether any cleanup runs.
TEST_F(ResidualCopies, ListsNotChosenStayAsTheyAre) {
  const ReadBack back = write(workbook({sheet_with_tail(kLists)}, kStrings), {"hyperlinks"});
  EXPECT_NE(back.members.at("xl/worksheets/sheet1.xml").find(kLists), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
