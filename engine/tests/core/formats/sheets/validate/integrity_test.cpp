#include "morva/core/formats/sheets/validate/integrity.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/container/zipwriter.hpp"
#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

using xlsx::testing::Members;

bool checks(std::string_view xml, std::size_t piece) {
  XmlChecker checker;
  for (std::size_t i = 0; i < xml.size(); i += piece) checker.feed(xml.substr(i, piece));
  checker.feed({}, true);
  return checker.ok();
}

TEST(XmlChecker, WellFormedDocumentsInAnyPieces) {
  struct Case {
    const char* name;
    std::string xml;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain", "<?xml version=\"1.0\"?><a x=\"1\"><b>t&amp;&#x41;</b></a>", true},
      {"undeclared_prefix", "<x:a><y:b/></x:a>", true},
      {"empty", "", false},
      {"doctype", "<!DOCTYPE a><a/>", false},
      {"doctype_late", "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"x\"><a/>", false},
      {"entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
      {"undefined_entity", "<a>&nope;</a>", false},
      {"mismatched", "<a><b></a></b>", false},
      {"unclosed", "<a><b/>", false},
      {"after_root", "<a/><b/>", false},
      {"bad_char", std::string("<a>\x01</a>"), false},
      {"cp1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xe9\x80</a>", true},
      {"cp1252_undefined", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>", false},
      {"unknown_encoding", "<?xml version=\"1.0\" encoding=\"x-nothing\"?><a/>", false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      EXPECT_EQ(checks(c.xml, piece), c.ok) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(XmlChecker, StaysFailedOrFinished) {
  XmlChecker failed;
  failed.feed("<a></b>");
  EXPECT_FALSE(failed.ok());
  failed.feed("<a/>", true);  // ignored: not even the end is taken
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(failed.done());

  XmlChecker finished;
  finished.feed("<a/>", true);
  EXPECT_TRUE(finished.ok());
  finished.feed("<<<");
  finished.feed("", true);
  EXPECT_TRUE(finished.ok());
  EXPECT_TRUE(finished.done());
}

TEST(WellFormed, ReadsTheWholeStream) {
  io::StringSource good("<a>" + std::string(10'000'000, 'x') + "</a>");
  EXPECT_TRUE(well_formed(good));
  io::StringSource empty("");
  EXPECT_FALSE(well_formed(empty));
}

TEST(CheckedSource, ChecksWhatItsConsumerReads) {
  const std::string xml = "<root><row>1</row><row>2</row></root>";
  io::StringSource src(xml);
  XmlChecker checker;
  std::size_t counted = 0;
  CheckedSource tee(src, checker, [&](std::size_t n) { counted += n; });
  std::string read;
  for (std::string piece = tee.read(5); !piece.empty(); piece = tee.read(5)) read += piece;
  EXPECT_EQ(read, xml);
  EXPECT_EQ(counted, xml.size());
  EXPECT_TRUE(checker.done());
  EXPECT_TRUE(checker.ok());
  checker.feed({}, true);  // a caller's own final feed after the tee's does nothing
  EXPECT_TRUE(checker.ok());
}

// A package of the given members over a memory source.
class Pkg {
 public:
  explicit Pkg(const Members& members) {
    morva::testing::ScratchDir dir;
    xlsx::testing::write_package(dir.path("p.zip"), members);
    bytes_ = morva::testing::read_file(dir.path("p.zip"));
    pkg_.emplace(io::MemorySource::borrow(bytes_));
  }
  const xlsx::OoxmlPackage& operator*() const { return *pkg_; }
  const xlsx::OoxmlPackage* get() const { return &*pkg_; }

 private:
  std::string bytes_;
  std::optional<xlsx::OoxmlPackage> pkg_;
};

constexpr const char* kTypesHead =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"rels\" ContentType=\"r\"/>";

TEST(ContentTypes, DefectsOfAPackage) {
  const Pkg pkg(
      {{"[Content_Types].xml", std::string(kTypesHead) +
                                   "<Override PartName=\"/xl/Extra.xml\" ContentType=\"x\"/>"
                                   "<Override ContentType=\"x\"/><!-- a comment -->"
                                   "<Override PartName=\"/xl/a.xml\" ContentType=\"x\"/></Types>"},
       {"xl/a.xml", "<a/>"},
       {"xl/media/", ""},
       {"xl/media/image1.jpeg", "jpeg"},
       {"xl/media/IMAGE2.PNG", "png"}});
  EXPECT_EQ(untyped_parts(*pkg),
            (std::set<std::string>{"override:xl/extra.xml", "override:", "xl/media/image1.jpeg",
                                   "xl/media/IMAGE2.PNG"}));
  EXPECT_FALSE(content_types_ok(*pkg));
  EXPECT_TRUE(content_types_ok(*pkg, pkg.get()));
}

TEST(ContentTypes, OnlyNewDefectsFail) {
  const Pkg input({{"[Content_Types].xml", std::string(kTypesHead) + "</Types>"},
                   {"xl/media/image1.jpeg", "jpeg"}});
  const Pkg same({{"[Content_Types].xml", std::string(kTypesHead) + "</Types>"},
                  {"xl/media/image1.jpeg", "jpeg"}});
  const Pkg more({{"[Content_Types].xml", std::string(kTypesHead) + "</Types>"},
                  {"xl/media/image1.jpeg", "jpeg"},
                  {"xl/media/image2.gif", "gif"}});
  const Pkg none(Members{{"xl/a.xml", "<a/>"}});
  EXPECT_TRUE(content_types_ok(*same, input.get()));
  EXPECT_FALSE(content_types_ok(*more, input.get()));
  EXPECT_EQ(untyped_parts(*none), std::nullopt);
  EXPECT_FALSE(content_types_ok(*none, none.get()));
}

std::string rels(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         body + "</Relationships>";
}

std::string rel(const std::string& id, const std::string& target, bool external = false) {
  return "<Relationship Id=\"" + id + "\" Type=\"http://x/image\" Target=\"" + target + "\"" +
         (external ? " TargetMode=\"External\"" : "") + "/>";
}

// Only relationships parts that relationships reach are read: an archiver's
// fork named like one ("._workbook.xml.rels", not XML) is no part.
TEST(Relationships, BrokenTargetsByTheirSourcePart) {
  const Pkg pkg({{"_rels/.rels", rels(rel("r1", "/xl/workbook.xml") + rel("r2", "docProps/x.xml"))},
                 {"xl/workbook.xml", "<w/>"},
                 {"xl/_rels/workbook.xml.rels", rels(rel("r1", "drawings/drawing1.xml"))},
                 {"__MACOSX/xl/_rels/._workbook.xml.rels", std::string("\0\5\x16\7<\xff", 6)},
                 {"__MACOSX/xl/._workbook.xml", "fork"},
                 {"xl/orphan.xml", "<o/>"},
                 {"xl/_rels/orphan.xml.rels", rels(rel("r1", "gone.xml"))},
                 {"xl/drawings/drawing1.xml", "<d/>"},
                 {"xl/drawings/_rels/drawing1.xml.rels",
                  rels(rel("r1", "NULL") + rel("r2", "../media/image1.png") +
                       rel("r3", "http://example.invalid/x", true) + rel("r4", "a.xml#frag"))},
                 {"xl/media/image1.png", "png"}});
  EXPECT_EQ(broken_relationships(*pkg),
            (std::set<std::pair<std::string, std::string>>{
                {"", "docProps/x.xml"},
                {"xl/drawings/drawing1.xml", "xl/drawings/NULL"},
                {"xl/drawings/drawing1.xml", "xl/drawings/a.xml#frag"}}));
}

TEST(Relationships, ANullTargetTheInputHadPasses) {
  const std::string root = rels(rel("r1", "xl/drawings/drawing1.xml"));
  const Members with_null = {{"_rels/.rels", root},
                             {"xl/drawings/drawing1.xml", "<d/>"},
                             {"xl/drawings/_rels/drawing1.xml.rels", rels(rel("r1", "NULL"))}};
  const Members healthy = {{"_rels/.rels", root},
                           {"xl/drawings/drawing1.xml", "<d/>"},
                           {"xl/drawings/_rels/drawing1.xml.rels", rels("")}};
  const Pkg input(with_null);
  const Pkg copy(with_null);
  const Pkg clean_input(healthy);
  EXPECT_TRUE(relationships_ok(*copy, input.get()));
  EXPECT_FALSE(relationships_ok(*copy, clean_input.get()));
  EXPECT_FALSE(relationships_ok(*copy));
}

TEST(MalformedBefore, OnlyWhenTheInputHasThePartMalformed) {
  const Pkg input({{"a.xml", "<a>"}, {"b.xml", "<b/>"}});
  EXPECT_TRUE(malformed_before(input.get(), "a.xml"));
  EXPECT_FALSE(malformed_before(input.get(), "b.xml"));
  EXPECT_FALSE(malformed_before(input.get(), "c.xml"));
  EXPECT_FALSE(malformed_before(nullptr, "a.xml"));
}

xlsx::WorkbookStructure structure(
    std::vector<std::tuple<std::string, std::string, std::string>> sheets) {
  xlsx::WorkbookStructure s;
  std::int64_t i = 0;
  for (auto& [name, state, kind] : sheets) {
    xlsx::SheetPart p;
    p.index = ++i;
    p.name = name;
    p.state = state;
    p.kind = kind;
    p.part = "xl/worksheets/sheet" + std::to_string(i) + ".xml";
    s.sheets.push_back(p);
  }
  return s;
}

TEST(StructureSame, SheetsAfterTheRenames) {
  const auto input = structure({{"Data", "visible", "worksheet"},
                                {"Notes", "hidden", "worksheet"},
                                {"Chart", "visible", "chartsheet"}});
  const SheetRenameMap renamed{{"Data", "Sheet A"}, {"Nowhere", "X"}};
  struct Case {
    const char* name;
    xlsx::WorkbookStructure output;
    bool same;
  };
  const std::vector<Case> cases = {
      {"renamed_as_asked",
       structure({{"Sheet A", "visible", "worksheet"},
                  {"Notes", "hidden", "worksheet"},
                  {"Chart", "visible", "chartsheet"}}),
       true},
      {"old_name_kept",
       structure({{"Data", "visible", "worksheet"},
                  {"Notes", "hidden", "worksheet"},
                  {"Chart", "visible", "chartsheet"}}),
       false},
      {"order_changed",
       structure({{"Notes", "hidden", "worksheet"},
                  {"Sheet A", "visible", "worksheet"},
                  {"Chart", "visible", "chartsheet"}}),
       false},
      {"hidden_made_visible",
       structure({{"Sheet A", "visible", "worksheet"},
                  {"Notes", "visible", "worksheet"},
                  {"Chart", "visible", "chartsheet"}}),
       false},
      {"kind_changed",
       structure({{"Sheet A", "visible", "worksheet"},
                  {"Notes", "hidden", "macrosheet"},
                  {"Chart", "visible", "chartsheet"}}),
       false},
      {"sheet_removed",
       structure({{"Sheet A", "visible", "worksheet"}, {"Notes", "hidden", "worksheet"}}), false},
      {"case_differs",
       structure({{"sheet a", "visible", "worksheet"},
                  {"Notes", "hidden", "worksheet"},
                  {"Chart", "visible", "chartsheet"}}),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(structure_same(input, c.output, &renamed), c.same) << c.name;
  }
  EXPECT_TRUE(structure_same(input, input));
  EXPECT_TRUE(structure_same(input, input, nullptr));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
