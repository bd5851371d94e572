/*
 * Checks the scan that walks a package's members, gives each a code by its name, and adds up items
 * and mentions per code. Most tests build a small package in memory, some with falsified ZIP
 * headers to show whether a member is read at all. A null matcher means that no originals are
 * known: items are still counted, but mentions are not looked for. The last tests run a fixture
 * workbook through scan_parts, then join its tallies with worksheet scans and caller counts in
 * findings, as the complete chain.
 */
#include "morva/core/formats/sheets/xlsx/residuals/part_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../../support/files.hpp"
#include "../../../../../support/morva_error.hpp"
#include "../test_support.hpp"
#include "morva/base/bytes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/findings.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::open_members;
using Members = std::vector<std::pair<std::string, std::string>>;
using Names = std::set<std::string, std::less<>>;

class Originals {
 public:
  explicit Originals(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) set_.add(replace::normalize(t));
  }
  // Returns a pointer, unlike a plain accessor, because scan_parts takes nullptr for "no
  // originals".
  const replace::LeakMatcher* get() const { return &matcher_; }

 private:
  SecretValueSet set_;
  // Declared after set_ because it is built from it; the constructor's body adds the texts only
  // afterwards.
  replace::LeakMatcher matcher_{set_};
};

// Rewrites the sizes the central directory records for `name` (the local
// header keeps the true ones): a member that is never read can claim any size.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size,
                               std::uint32_t packed) {
  // Steps through the central directory by its record signature, moving on four bytes at a time
  // past the last hit.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    // In a central directory record the name's length is at offset 28 and the name itself at 46;
    // the packed size is at 20 and the full size at 24. All are little-endian.
    const std::uint16_t len = base::load_le16(zip.data() + at + 28);
    if (zip.compare(at + 46, len, name) != 0) continue;
    base::store_le32(zip.data() + at + 20, packed);
    base::store_le32(zip.data() + at + 24, size);
  }
  return zip;
}

// Breaks the checksum that the local header and the directory record for
// `name`: the member opens, and fails when its last byte is read.
std::string with_bad_crc(std::string zip, const std::string& name) {
  // Both records are changed in the same way, so that they still agree with each other and only
  // the data contradicts them.
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    const bool central = sig[2] == '\x01';
    for (std::size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 4)) {
      // The two records hold the same fields at different offsets: in the local header the
      // checksum is at 14, the name's length at 26 and the name at 30; in the directory they are
      // at 16, 28 and 46.
      const std::size_t name_at = central ? at + 46 : at + 30;
      const std::uint16_t len = base::load_le16(zip.data() + at + (central ? 28 : 26));
      if (zip.compare(name_at, len, name) != 0) continue;
      char* crc = zip.data() + at + (central ? 16 : 14);
      // XOR with a nonzero constant always changes the value, so the checksum cannot turn out
      // right by chance.
      base::store_le32(crc, base::load_le32(crc) ^ 0x5A5A5A5Au);
    }
  }
  return zip;
}

const std::string kDecl = "<?xml version=\"1.0\"?>";

TEST(ScanParts, APlainWorkbookGivesOnlyTheNamesEntry) {
  const auto pkg = open_members({
      {"[Content_Types].xml", kDecl + "<Types/>"},
      {"_rels/.rels", kDecl + "<Relationships/>"},
      {"xl/workbook.xml", kDecl + "<workbook><sheets><sheet name=\"Data\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", kDecl + "<Relationships/>"},
      {"xl/worksheets/sheet1.xml", testing::worksheet("")},
      {"xl/styles.xml", kDecl + "<styleSheet/>"},
      {"xl/theme/theme1.xml", kDecl + "<a:theme/>"},
      {"xl/sharedStrings.xml", kDecl + "<sst/>"},
  });
  // The workbook part makes the "names" entry although nothing in it is counted: the number of
  // names comes from the caller, and the scan supplies only mentions.
  EXPECT_EQ(scan_parts(pkg, {"xl/worksheets/sheet1.xml"}, nullptr), (Tallies{{"names", {0, 0}}}));
}

TEST(ScanParts, SkipsFoldersListedSheetsAndUncodedSheets) {
  const auto pkg = open_members({
      {"xl/media/", ""},
      {"xl/comments1.xml", "<comments><commentList><comment/></commentList></comments>"},
      {"xl/macrosheets/sheet1.xml", "<comment/>"},
      {"xl/media/image1.png", "\x89PNG"},
  });
  // The comments part would count, but it is passed as a listed sheet and skipped. The macro
  // sheet's name has no code, so its comment element does not matter, and the folder entry must
  // not become a second image.
  EXPECT_EQ(scan_parts(pkg, {"xl/comments1.xml"}, nullptr), (Tallies{{"images", {1, 0}}}));
}

TEST(ScanParts, ItemsPerKindOfPart) {
  std::string chart = "<c:chartSpace>";
  for (int i = 0; i < 3; ++i) chart += "<c:numCache/>";
  // Together with the three numCache elements this makes five caches: a prefix is optional, and an
  // element with content counts like an empty one. numCaches only begins with a counted name and
  // must not be included.
  chart += "<c:strCache></c:strCache><strCache/><c:numCaches/></c:chartSpace>";
  const auto pkg = open_members({
      {"xl/pivotCache/pivotCacheDefinition1.xml", "<pivotCacheDefinition/>"},
      {"xl/pivotCache/pivotCacheRecords1.xml", "<pivotCacheRecords/>"},
      {"xl/pivotTables/pivotTable1.xml", "<pivotTableDefinition/>"},
      {"xl/charts/chart1.xml", chart},
      {"xl/charts/colors1.xml", "<cs:colorStyle/>"},
      {"xl/comments1.xml",
       "<comments><commentList><comment/><comment/><comment>x</comment><comment a=\"1\"/>"
       "</commentList></comments>"},
      {"xl/persons/person.xml", "<personList><person/></personList>"},
      {"xl/drawings/drawing1.xml", "<a:t>a</a:t><a:t>b</a:t><a:t xml:space=\"preserve\">c</a:t>"},
      {"docProps/core.xml", "<cp/>"},
      {"docProps/app.xml", "<Properties/>"},
      {"docProps/custom.xml", "<Properties/>"},
      {"docProps/thumbnail.jpeg", "\xFF\xD8"},
      {"xl/externalLinks/externalLink1.xml", "<externalLink/>"},
      {"xl/externalLinks/_rels/externalLink1.xml.rels", "<Relationships/>"},
      {"xl/model/item.data", "blob"},
      {"xl/embeddings/oleObject1.bin", "ole"},
      {"xl/vbaProject.bin", "vba"},
      {"xl/tables/table1.xml", "<table/>"},
  });
  // Comments count elements, here four, and the person part adds none. Document properties count
  // parts, thumbnail included. The three pivot parts make one item between them. Drawing text
  // counts two of three runs, since the one with an attribute is not counted. The external link's
  // relationships part has no code and leaves that count at 1.
  const Tallies expected = {{"pivot_cache", {1, 0}},    {"chart_cache", {5, 0}},
                            {"comments", {4, 0}},       {"drawing_text", {2, 0}},
                            {"doc_properties", {4, 0}}, {"external_links", {1, 0}},
                            {"data_model", {1, 0}},     {"embedded_objects", {1, 0}},
                            {"vba_code", {1, 0}},       {"names", {0, 0}}};
  EXPECT_EQ(scan_parts(pkg, {}, nullptr), expected);
}

TEST(ScanParts, ACodeIsPresentOnceAPartOfItsKindWasVisitedEvenAtZero) {
  const Originals originals{"Harbour Street"};
  const auto pkg = open_members({{"xl/pivotTables/pivotTable1.xml", "<pivotTableDefinition/>"},
                                 {"xl/charts/style1.xml", "<cs:chartStyle/>"}});
  // Zero entries are kept apart from missing ones, and with or without a matcher the result is the
  // same. It is findings that later drops them.
  const Tallies expected = {{"pivot_cache", {0, 0}}, {"chart_cache", {0, 0}}};
  EXPECT_EQ(scan_parts(pkg, {}, nullptr), expected);
  EXPECT_EQ(scan_parts(pkg, {}, originals.get()), expected);
}

TEST(ScanParts, APartAboveTheCountingLimitIsOneItemUnread) {
  // The directory claims 64 MiB + 1 byte, which the member does not hold:
  // reading it would fail.
  std::string zip = testing::make_zip({{"xl/charts/chart1.xml", "<c:numCache/><c:numCache/>"}});
  // 67,108,865 is 64 x 1024 x 1024 + 1, the first size above the limit. The member really holds
  // two caches, so a count of 1 shows that it was taken as one item without being read.
  zip = with_declared_size(zip, "xl/charts/chart1.xml", 67'108'865, 300'000);
  const auto pkg = testing::open_bytes(zip);
  EXPECT_EQ(scan_parts(pkg, {}, nullptr), (Tallies{{"chart_cache", {1, 0}}}));
}

TEST(ScanParts, MentionsCountTextsOnceEachAndNeverInBinaryParts) {
  const Originals originals{"Harbour Street"};
  const auto pkg = open_members({
      {"xl/drawings/drawing1.xml",
       "<a:p v=\"Harbour Street\"><a:t>Harbour Street, Harbour Street</a:t><a:t>Elm</a:t></a:p>"},
      {"xl/media/image1.png", "<a:t>Harbour Street</a:t>"},
      {"xl/workbook.xml", "<definedName>\"harbour street\"</definedName>"},
  });
  // The attribute value and the first run are one mention each, although the run holds the
  // original twice; the run "Elm" adds none. The image contains the same text but is binary and is
  // not searched. The defined name matches despite its quotes and lower case.
  const Tallies expected = {{"drawing_text", {2, 2}}, {"images", {1, 0}}, {"names", {0, 1}}};
  EXPECT_EQ(scan_parts(pkg, {}, originals.get()), expected);
  // A matcher without originals leaves the counts alone and finds no mentions.
  const Originals none{};
  EXPECT_EQ(scan_parts(pkg, {}, none.get()),
            (Tallies{{"drawing_text", {2, 0}}, {"images", {1, 0}}, {"names", {0, 0}}}));
}

TEST(ScanParts, WorksheetRelationshipTargetsGiveHyperlinkMentions) {
  const Originals originals{"Harbour Street"};
  const std::string rels =
      "<Relationships>"
      "<Relationship Id=\"rId1\" Type=\"http://x/relationships/hyperlink\" "
      "Target=\"https://example.com/?a=1&amp;b=Harbour Street\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/relationships/hyperlink\" "
      "Target=\"https://example.com/Harbour%20Street\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/relationships/drawing\" "
      "Target=\"../drawings/Harbour Street.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://x/relationships/hyperlink\" "
      "Target='Harbour Street'/>"
      "<Relationship Id=\"rId5\" Type=\"http://x/relationships/hyperlink\" "
      "Target=\"Harbour Street\"></Relationship>"
      "</Relationships>";
  // The same bytes are stored under four names, so only the name can make a difference. The
  // upper-case one counts as a worksheet's too, which gives 2 parts x 3 mentions = 6.
  const auto pkg = open_members({
      {"xl/worksheets/_rels/sheet1.xml.rels", rels},
      {"XL/WORKSHEETS/_RELS/SHEET2.XML.RELS", rels},
      {"xl/chartsheets/_rels/sheet1.xml.rels", rels},
      {"xl/drawings/_rels/drawing1.xml.rels", rels},
  });
  // Per worksheet relationships part: the query target, the percent-encoded
  // one (read decoded) and the written-out relationship's target, which the
  // output validator reads as any other text of the part; not the drawing's
  // path nor the single-quoted value. The other parts are no worksheet's.
  EXPECT_EQ(scan_parts(pkg, {}, originals.get()), (Tallies{{"hyperlinks", {0, 6}}}));
  // With no originals these parts are passed over, and not even a zero entry is made.
  EXPECT_EQ(scan_parts(pkg, {}, nullptr), Tallies{});
}

TEST(ScanParts, AnEmptyHyperlinkTargetStillMakesTheEntry) {
  const Originals originals{"Harbour Street"};
  const auto pkg = open_members({{"xl/worksheets/_rels/sheet1.xml.rels",
                                  "<Relationships><Relationship Id=\"rId1\" "
                                  "Type=\"http://x/hyperlink\" Target=\"\"/></Relationships>"}});
  // Present at zero, because a hyperlink was seen even though it has no text to search.
  EXPECT_EQ(scan_parts(pkg, {}, originals.get()), (Tallies{{"hyperlinks", {0, 0}}}));
}

TEST(ScanParts, ReaderFailuresReachTheCaller) {
  const Originals originals{"Harbour Street"};
  const auto damaged = testing::open_bytes(
      with_bad_crc(testing::make_zip({{"xl/comments1.xml", "<comment>Harbour Street</comment>"}}),
                   "xl/comments1.xml"));
  // The checksum is verified only at the end of the member, after the mention has been read. The
  // failure must still reach the caller rather than leave a partial tally. The error names the
  // part's folder, not the part.
  EXPECT_MORVA_ERROR(scan_parts(damaged, {}, originals.get()), ErrorCode::FILE_CORRUPT, "bad_part",
                     "xl");
  // Without originals the worksheet relationship part is not read at all.
  const std::string rels = "<Relationships/>";
  // The declared 40,000,000 bytes lie below the 64 MiB counting limit, yet are too many for the
  // whole-part read used on relationships. The error thus tells whether a read was attempted.
  const auto unread = testing::open_bytes(
      with_declared_size(testing::make_zip({{"xl/worksheets/_rels/sheet1.xml.rels", rels}}),
                         "xl/worksheets/_rels/sheet1.xml.rels", 40'000'000, 200'000));
  EXPECT_EQ(scan_parts(unread, {}, nullptr), Tallies{});
  EXPECT_MORVA_ERROR(scan_parts(unread, {}, originals.get()), ErrorCode::INTERNAL,
                     "part_too_large_for_read", "xl/worksheets/_rels");
}

// ---- the fixture workbook -------------------------------------------------

OoxmlPackage fixture() {
  // Binary mode matters: newline translation would damage the archive on platforms that do it.
  std::ifstream in(morva::testing::fixture("core/formats/sheets/xlsx/residuals", "residuals.xlsm"),
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return testing::open_bytes(bytes.str());
}

// Passed to scan_parts as the sheets to skip, since scan_worksheet reads these two itself and
// would otherwise overlap with it.
const Names kSheets = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"};

TEST(Fixture, PackageTalliesPerCode) {
  const Originals originals{"Ada Lovelace", "Harbour Street", "North Quay"};
  const OoxmlPackage pkg = fixture();
  const Tallies expected = {{"doc_properties", {3, 2}}, {"names", {0, 1}},
                            {"hyperlinks", {0, 1}},     {"comments", {3, 3}},
                            {"drawing_text", {2, 1}},   {"chart_cache", {3, 1}},
                            {"pivot_cache", {1, 1}},    {"vba_code", {1, 0}}};
  EXPECT_EQ(scan_parts(pkg, kSheets, originals.get()), expected);
  // Cut four bytes at a time, the parts give the same texts.
  EXPECT_EQ(scan_parts(pkg, kSheets, originals.get(), 4), expected);

  // Without a matcher the counts stay and the mentions fall to zero. The hyperlinks entry goes
  // altogether, because only relationship parts make it and they are not read then.
  Tallies unmatched = expected;
  unmatched.erase("hyperlinks");
  for (auto& [code, tally] : unmatched) tally.mentions = 0;
  EXPECT_EQ(scan_parts(pkg, kSheets, nullptr), unmatched);
}

// Streams one worksheet through its scanner. The id is what the example cells carry later, as in
// {"s1", "B2"}.
SheetScan scan_part(const OoxmlPackage& pkg, const std::string& name,
                    const replace::LeakMatcher* matcher, const std::string& id) {
  container::MemberSource src(pkg.open(name));
  return scan_worksheet(src, matcher, id);
}

TEST(Fixture, FindingsPerCode) {
  const Originals originals{"Ada Lovelace", "Harbour Street", "North Quay"};
  const OoxmlPackage pkg = fixture();
  const std::vector<SheetScan> sheets = {
      scan_part(pkg, "xl/worksheets/sheet1.xml", originals.get(), "s1"),
      scan_part(pkg, "xl/worksheets/sheet2.xml", originals.get(), "s2")};
  const CallerCounts counts{.names = 4, .names_mentions = 0, .hidden_sheets = 1, .outside = 0};
  // Some lines join several sources. "names" takes its 4 from the caller and its mention from the
  // package. "hyperlinks" has 2 mentions, of which the package tally supplies one and the sheets
  // the rest. "literal_constant_formula" counts 2 but shows one cell, as only one formula has a
  // mention. `outside` is 0 and gives no finding.
  const std::vector<Finding> expected = {
      {"formula_cached_values", 4, false, true, true, 0, {}},
      {"doc_properties", 3, true, true, true, 2, {}},
      {"pivot_cache", 1, true, true, false, 1, {}},
      {"chart_cache", 3, true, true, false, 1, {}},
      {"comments", 3, true, true, false, 3, {}},
      {"header_footer", 2, true, true, false, 1, {}},
      {"data_validation_list", 1, true, true, false, 1, {}},
      {"hyperlinks", 2, true, true, false, 2, {}},
      {"literal_constant_formula", 2, false, false, false, 1, {{"s1", "B2"}}},
      {"names", 4, false, false, false, 1, {}},
      {"hidden_sheet", 1, false, false, false, 0, {}},
      {"hidden_rows_columns", 2, false, false, false, 0, {}},
      {"drawing_text", 2, false, false, false, 1, {}},
      {"vba_code", 1, true, false, false, 0, {}},
  };
  EXPECT_EQ(findings(scan_parts(pkg, kSheets, originals.get()), sheets, counts), expected);

  // Without originals: every mention 0, hyperlinks no longer recommended.
  const std::vector<SheetScan> plain = {scan_part(pkg, "xl/worksheets/sheet1.xml", nullptr, "s1"),
                                        scan_part(pkg, "xl/worksheets/sheet2.xml", nullptr, "s2")};
  for (const Finding& f : findings(scan_parts(pkg, kSheets, nullptr), plain, counts)) {
    EXPECT_EQ(f.mentions, 0) << f;
    // Example cells are recorded only for formulas with a mention, so without a matcher there are
    // none to show.
    EXPECT_TRUE(f.cells.empty()) << f;
    if (f.code == "hyperlinks") {
      EXPECT_FALSE(f.recommended);
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
