/*
 * Drives the package reader from raw archive bytes up to parsed relationships, checking what each
 * layer returns and which MorvaError it raises. Tests build small archives in memory or load
 * prepared ones through `open_fixture`, then call the package and compare results. An expected
 * error names a code, a reason and usually a folder such as `xl`, never the full member name;
 * `NO_PART` marks failures that belong to the archive as a whole. Later sections rely on earlier
 * ones: XML, content types and relationships all go through member reading.
 */
#include "morva/core/formats/sheets/xlsx/package.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;
using testing::make_zip;
using testing::open_bytes;
using testing::open_members;

// Names are relative to this format's own fixture folder, so callers pass paths such as
// `zip/zip64.zip`.
std::filesystem::path fixture_path(std::string_view name) {
  return morva::testing::fixture("core/formats/sheets/xlsx", name);
}

// Reads the whole file first and opens the bytes, so every fixture test runs on a memory source;
// only the comparison with `FileSource` reads from disk.
OoxmlPackage open_fixture(const std::string& name) {
  return open_bytes(morva::testing::read_file(fixture_path(name)));
}

// ---- opening and the expansion check ----------------------------------------

struct LimitCase {
  // Doubles as the trace label, so a failure inside the loop names the archive that caused it.
  const char* fixture;
  // True when opening itself must throw. False asks only that opening succeeds; no member is read
  // afterwards.
  bool refused;
};

// Both limits are exclusive and each is tried on either side of its edge. The ratio counts only
// for a member above 64 MiB and only when it exceeds 250, while the total may reach exactly 4 GiB.
TEST(PackageLimits, DeclaredSizesAreJudgedAtOpening) {
  const LimitCase cases[] = {
      {"limits/ratio_251.zip", true},             // 64 MiB + 1 at ratio 251
      {"limits/ratio_1000_at_64mib.zip", false},  // exactly 64 MiB: ratio not applied
      {"limits/ratio_250_1gib.zip", false},       // ratio exactly 250
      {"limits/compressed_zero.zip", false},      // compressed size 0: no ratio
      {"limits/total_4gib.zip", false},
      {"limits/total_4gib_plus_1.zip", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    if (c.refused) {
      EXPECT_MORVA_ERROR(open_fixture(c.fixture), ErrorCode::FILE_CORRUPT, "suspicious_compression",
                         NO_PART);
    } else {
      EXPECT_NO_THROW(open_fixture(c.fixture));
    }
  }
}

TEST(PackageOpen, NonArchivesAreBadZip) {
  // The last two inputs are cut from a valid archive, so each differs from a readable one by a
  // single kind of damage.
  const std::string real = make_zip({{"a.xml", "<a/>"}});
  // The offsets follow from the zip layout. The end record is 22 bytes, so dropping 30 removes it
  // and the last 8 bytes of the directory. The only directory entry is 46 fixed bytes plus the 5
  // of `a.xml`, 51 in all, so the overwrite lands on its four-byte signature.
  const std::string inputs[] = {
      "", "not a zip archive at all, just some text that is long enough",
      real.substr(0, real.size() - 30),                             // end record cut
      std::string(real).replace(real.size() - 22 - 51, 4, "XXXX"),  // directory damaged
  };
  for (const auto& bytes : inputs) {
    // The length is enough to tell the inputs apart without printing binary data.
    EXPECT_MORVA_ERROR(open_bytes(bytes), ErrorCode::FILE_CORRUPT, "bad_zip", NO_PART)
        << bytes.size();
  }
}

TEST(PackageOpen, FileAndMemorySourcesReadAlike) {
  OoxmlPackage from_file(io::FileSource::open(fixture_path("structure.xlsx")));
  OoxmlPackage from_memory = open_fixture("structure.xlsx");
  // Order matters here as well as content: `names()` is compared as a list, and the loop then
  // reads every member from both sources.
  EXPECT_EQ(from_file.names(), from_memory.names());
  for (const auto& name : from_file.names()) {
    EXPECT_EQ(from_file.read(name), from_memory.read(name));
  }
}

TEST(PackageOpen, Zip64RecordsAndPrefixedArchives) {
  auto zip64 = open_fixture("zip/zip64.zip");
  EXPECT_EQ(zip64.names(), (std::vector<std::string>{"xl/a.xml", "xl/b.xml"}));
  EXPECT_EQ(zip64.read("xl/a.xml"), "<a>zip64</a>");
  EXPECT_EQ(zip64.read("xl/b.xml"), "<b/>");
  // The size counts uncompressed bytes: 3 for `<a>`, 5 for the text and 4 for `</a>`.
  EXPECT_EQ(zip64.size("xl/a.xml"), 12u);

  auto prefixed = open_fixture("zip/prefixed.zip");
  // Listing names would not be enough: only reading the member shows that its data was found at
  // the right offset.
  EXPECT_EQ(prefixed.read("xl/a.xml"), "<a/>");
}

TEST(PackageOpen, NamesDecodeAsCp437UnlessFlaggedUtf8) {
  auto pkg = open_fixture("zip/names.zip");
  // Names are given out as UTF-8 whichever encoding the archive used, and lookups below must use
  // that decoded form.
  EXPECT_EQ(pkg.names(),
            (std::vector<std::string>{"caf\u00e9/\u00fcber.xml", "utf8/\u00e9t\u00e9.xml"}));
  EXPECT_EQ(pkg.read("caf\u00e9/\u00fcber.xml"), "<a/>");
  const container::ZipInfo& info = pkg.info("utf8/\u00e9t\u00e9.xml");
  // Zip timestamps have a resolution of two seconds, so an even value such as 10 survives
  // unchanged.
  EXPECT_EQ(info.date_time, (container::ZipDateTime{2021, 3, 14, 12, 30, 10}));
  // The upper 16 bits hold the Unix mode, hence the shift of the octal permissions.
  EXPECT_EQ(info.external_attr, 0644u << 16);
}

// The two halves of the rule come from different records: the list position from the first
// `dup.xml`, the bytes and the size from the last. `<second/>` is 9 bytes, so a size taken from
// the wrong record would show.
TEST(PackageOpen, RepeatedNameKeepsFirstPositionAndLastRecord) {
  auto pkg = open_fixture("zip/duplicates.zip");
  EXPECT_EQ(pkg.names(), (std::vector<std::string>{"dup.xml", "other.xml"}));
  EXPECT_EQ(pkg.read("dup.xml"), "<second/>");
  EXPECT_EQ(pkg.size("dup.xml"), 9u);
}

TEST(PackageOpen, LookupsOfNonMembers) {
  auto pkg = open_members({{"xl/a.xml", "<a/>"}});
  EXPECT_TRUE(pkg.has("xl/a.xml"));
  // Member names are matched with their case, unlike the extensions in the content type table.
  EXPECT_FALSE(pkg.has("XL/a.xml"));
  // The same missing name gives two kinds of error. `info` and `size` treat it as a mistake by the
  // caller and raise INTERNAL, whereas `open`, `read` and `xml` treat it as a damaged file. A
  // member without a folder is reported as `root`.
  EXPECT_MORVA_ERROR(pkg.info("xl/b.xml"), ErrorCode::INTERNAL, "not_a_member", "xl");
  EXPECT_MORVA_ERROR(pkg.size("xl/b.xml"), ErrorCode::INTERNAL, "not_a_member", "xl");
  EXPECT_MORVA_ERROR(pkg.open("xl/worksheets/b.xml"), ErrorCode::FILE_CORRUPT, "missing_part",
                     "xl/worksheets");
  EXPECT_MORVA_ERROR(pkg.read("b.xml"), ErrorCode::FILE_CORRUPT, "missing_part", "root");
  EXPECT_MORVA_ERROR(pkg.xml("x/y/z.xml"), ErrorCode::FILE_CORRUPT, "missing_part", "x/y");
}

// ---- member data -------------------------------------------------------------

TEST(PackageMembers, DamagedMembersAreBadPart) {
  // One package serves all the names, so a failed read of one member must not spoil access to the
  // next.
  auto pkg = open_fixture("zip/damaged.zip");
  const char* names[] = {"enc.xml",  "renamed.xml", "badcrc.xml", "short.xml",
                         "long.xml", "bzip2.xml",   "garbage.xml"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Each member is tried through all three ways of reading. The reason must stay `bad_part` even
    // in the XML calls, where damaged bytes could otherwise surface as `bad_xml`.
    EXPECT_MORVA_ERROR(pkg.read(name), ErrorCode::FILE_CORRUPT, "bad_part", "root");
    EXPECT_MORVA_ERROR(pkg.xml(name), ErrorCode::FILE_CORRUPT, "bad_part", "root");
    EXPECT_MORVA_ERROR(
        [&] {
          // `iterparse` does nothing until `next()` is called, and some damage, such as a wrong
          // checksum, can show only at the end of the data, so the events are drained completely.
          auto events = pkg.iterparse(name, {"a"});
          while (events.next()) {
          }
        }(),
        ErrorCode::FILE_CORRUPT, "bad_part", "root");
  }
}

TEST(PackageMembers, ReadLimitIsOnTheDeclaredSize) {
  auto exact = open_fixture("limits/read_exact.zip");
  // The limit is inclusive: a member of exactly `MAX_READ_BYTES` is still read whole.
  EXPECT_EQ(exact.read("xl/big.xml").size(), MAX_READ_BYTES);
  // Seven bytes of the member are markup, as in `<a></a>`, and the rest is the text of the root.
  EXPECT_EQ(exact.xml("xl/big.xml")->text->size(), MAX_READ_BYTES - 7);

  auto over = open_fixture("limits/read_plus_1.zip");
  // The unary plus turns each lambda into a plain function pointer, which gives the braced list a
  // single element type. The code is INTERNAL, so an oversized read is not reported as a corrupt
  // file.
  for (auto call : {+[](const OoxmlPackage& p) { p.read("xl/big.xml"); },
                    +[](const OoxmlPackage& p) { p.xml("xl/big.xml"); }}) {
    EXPECT_MORVA_ERROR(call(over), ErrorCode::INTERNAL, "part_too_large_for_read", "xl");
  }
}

TEST(PackageMembers, StreamsGiveTheSameBytesAtEveryReadSize) {
  std::string data;
  // Gives 308890 bytes, 11 per row plus the digits, so the smaller read sizes need many calls
  // while the largest gets everything in one.
  for (int i = 0; i < 20000; ++i) data += "<row r=\"" + std::to_string(i) + "\"/>";
  // Runs once with compressed data and once with stored data, which must be indistinguishable to
  // the caller.
  for (bool stored : {false, true}) {
    auto pkg = open_bytes(make_zip({{"xl/s.xml", data}}, stored));
    for (std::size_t size : {1, 2, 7, 64, 4096, 1 << 20}) {
      auto stream = pkg.open("xl/s.xml");
      std::string got;
      for (;;) {
        // An empty piece is the only sign of the end, so a stream may not return one while data
        // remains.
        const std::string piece = stream->read(size);
        if (piece.empty()) break;
        // A piece may be shorter than asked only when it completes the data. With reads of 4096
        // the first 75 are full and the last has 1690 bytes.
        ASSERT_TRUE(piece.size() == size || got.size() + piece.size() == data.size());
        got += piece;
      }
      EXPECT_EQ(got, data) << size << " stored=" << stored;
    }
  }
}

TEST(PackageMembers, StreamsOfOnePackageReadOnSeveralThreads) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int m = 0; m < 4; ++m) {
    std::string data;
    // The multiplier makes every member's content different, so bytes mixed up between streams
    // would be noticed.
    for (int i = 0; i < 50000; ++i) data += std::to_string(i * (m + 1)) + ",";
    members.emplace_back("m" + std::to_string(m), data);
  }
  auto pkg = open_members(members);
  // Sized before any thread starts, so the vector never reallocates and each thread writes only
  // its own element.
  std::vector<std::string> got(members.size());
  std::vector<std::thread> threads;
  for (std::size_t m = 0; m < members.size(); ++m) {
    auto stream = pkg.open(members[m].first);  // opened here, read on another thread
    // The stream moves into the closure and `m` is copied, since both loop variables are gone
    // before the thread may run.
    threads.emplace_back([&got, m, s = std::move(stream)] { got[m] = s->read_all(); });
  }
  // Joining must come before the comparison, which reads what the threads wrote, and before `got`
  // and `pkg` are destroyed.
  for (auto& t : threads) t.join();
  for (std::size_t m = 0; m < members.size(); ++m) {
    EXPECT_EQ(got[m], members[m].second);
  }
}

TEST(PackageMembers, CloseRefusesMemberAccessButKeepsTheTable) {
  auto pkg = open_members({{"xl/a.xml", "<a/>"}});
  // Opened before closing, because a stream that already exists must outlive the close while new
  // reads are refused.
  auto stream = pkg.open("xl/a.xml");
  pkg.close();
  // A second close has to be harmless.
  pkg.close();
  // Names and sizes come from the table loaded at opening, so they need no access to the archive.
  EXPECT_EQ(pkg.names().size(), 1u);
  EXPECT_EQ(pkg.size("xl/a.xml"), 4u);
  EXPECT_MORVA_ERROR(pkg.read("xl/a.xml"), ErrorCode::INTERNAL, "zip_closed");
  EXPECT_EQ(stream->read_all(), "<a/>");
}

// ---- xml ---------------------------------------------------------------------

TEST(PackageXml, ElementModel) {
  // One document covers the whole element model: a leading comment, a namespaced root, an escaped
  // attribute, CDATA, and a processing instruction in the middle of text.
  auto pkg = open_members({{"xl/p.xml",
                            "<?xml version=\"1.0\"?><!-- c --><x:a xmlns:x=\"urn:x\" b=\"1\" "
                            "x:c=\"&lt;2&gt;\">t1<x:b>in&amp;<![CDATA[<raw>]]></x:b>tail<?pi?>"
                            "more<c/></x:a>"}});
  const auto root = pkg.xml("xl/p.xml");
  EXPECT_EQ(root->tag, "{urn:x}a");
  // The `xmlns:x` declaration is not counted as an attribute. The others keep document order, and
  // one without a prefix gets no namespace.
  ASSERT_EQ(root->attrib.size(), 2u);
  EXPECT_EQ(root->attrib[0], (std::pair<std::string, std::string>{"b", "1"}));
  EXPECT_EQ(root->attrib[1], (std::pair<std::string, std::string>{"{urn:x}c", "<2>"}));
  EXPECT_EQ(root->text, "t1");
  ASSERT_EQ(root->children().size(), 2u);
  const container::Element& b = *root->children()[0];
  EXPECT_EQ(b.text, "in&<raw>");
  // The tail is the text after the closing tag. The processing instruction between `tail` and
  // `more` leaves no trace, so both pieces join into one.
  EXPECT_EQ(b.tail, "tailmore");
  EXPECT_EQ(root->children()[1]->tag, "c");
  // Missing text is nullopt, not an empty string, so callers can tell the two apart.
  EXPECT_FALSE(root->children()[1]->text.has_value());
  EXPECT_FALSE(root->children()[1]->tail.has_value());
  EXPECT_EQ(root->get("missing", "dflt"), "dflt");
}

TEST(PackageXml, MalformedPartsAreBadXml) {
  const std::string parts[] = {
      "",
      "<a></a>trailing text",
      "<a><b></a>",
      "<a>&undefined;</a>",
      "<p:a/>",  // unbound prefix
      "<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>",  // undefined in cp1252
  };
  for (const auto& part : parts) {
    auto pkg = open_members({{"xl/p.xml", part}});
    // Every kind of malformed input ends in the same reason, including a zero-length member and
    // text that goes wrong only after the root has closed.
    EXPECT_MORVA_ERROR(pkg.xml("xl/p.xml"), ErrorCode::FILE_CORRUPT, "bad_xml", "xl") << part;
  }
}

TEST(PackageXml, Windows1252PartsAreDecoded) {
  // Bytes 0x80 and 0x9c are where this encoding differs from Latin-1, so a decoder that confused
  // the two would fail here; 0xe9 is the same in both.
  auto pkg = open_members(
      {{"xl/p.xml",
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a v=\"\x80\">\xe9\x9c</a>"}});
  const auto root = pkg.xml("xl/p.xml");
  EXPECT_EQ(root->get("v"), "\u20ac");
  EXPECT_EQ(root->text, "\u00e9\u0153");
}

TEST(PackageXml, DoctypeIsRefusedInTheHeadAndBeyond) {
  // `<!DOCTYPE` is 9 bytes. At offset 2039 it ends exactly at byte 2048 and the head check sees
  // all of it; at 2040 its last byte falls outside, and the parser refuses it with `bad_xml`
  // instead.
  auto at_2039 = open_fixture("xml/doctype_at_2039.zip");
  EXPECT_MORVA_ERROR(at_2039.xml("xl/part.xml"), ErrorCode::FILE_CORRUPT, "dtd_not_allowed", "xl");
  // The streaming path makes the same head check, but only on the first `next()`.
  EXPECT_MORVA_ERROR(at_2039.iterparse("xl/part.xml", {"a"}).next(), ErrorCode::FILE_CORRUPT,
                     "dtd_not_allowed", "xl");
  auto at_2040 = open_fixture("xml/doctype_at_2040.zip");
  EXPECT_MORVA_ERROR(at_2040.xml("xl/part.xml"), ErrorCode::FILE_CORRUPT, "bad_xml", "xl");
  // UTF-16 hides the declaration from the byte check; the parser still refuses it.
  std::string utf16 = "\xff\xfe";
  // A zero byte after each ASCII character gives little-endian UTF-16, matching the byte order
  // mark above.
  for (char c : std::string("<!DOCTYPE a><a/>")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  auto wide = open_members({{"xl/p.xml", utf16}});
  EXPECT_MORVA_ERROR(wide.xml("xl/p.xml"), ErrorCode::FILE_CORRUPT, "bad_xml", "xl");
}

TEST(PackageXml, BillionLaughsIsRefused) {
  auto pkg = open_fixture("xml/billion_laughs.zip");
  EXPECT_MORVA_ERROR(pkg.xml("xl/part.xml"), ErrorCode::FILE_CORRUPT, "dtd_not_allowed", "xl");
  // Even past the head check, the declaration ends the parse.
  std::string late = "<a>" + std::string(3000, ' ') +
                     "</a><!DOCTYPE l [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>";
  // The declaration starts at offset 3007, after 3 bytes of `<a>`, 3000 spaces and 4 of `</a>`, so
  // only the parser can catch it.
  auto pkg2 = open_members({{"xl/p.xml", late}});
  EXPECT_MORVA_ERROR(pkg2.xml("xl/p.xml"), ErrorCode::FILE_CORRUPT, "bad_xml", "xl");
}

TEST(PackageXml, RejectDtdLooksAtTheFirst2048BytesInAnyCase) {
  EXPECT_MORVA_ERROR(reject_dtd("<!DocType x>", "a/b.xml"), ErrorCode::FILE_CORRUPT,
                     "dtd_not_allowed", "a");
  // 2040 spaces and 9 characters make 2049 bytes, one more than the window, so the match is
  // incomplete and nothing is thrown.
  EXPECT_NO_THROW(reject_dtd(std::string(2040, ' ') + "<!DOCTYPE", "a/b.xml"));
  // The word alone is harmless; the check needs the leading `<!` as well.
  EXPECT_NO_THROW(reject_dtd("<a>DOCTYPE</a>", "a/b.xml"));
}

TEST(PackageXml, DeepNestingIsBadXmlNotACrash) {
  std::string deep;
  // The elements are never closed, so the text is malformed at any depth. The point is that 100000
  // levels end in an ordinary error and do not exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  auto pkg = open_members({{"xl/p.xml", deep}});
  EXPECT_MORVA_ERROR(pkg.xml("xl/p.xml"), ErrorCode::FILE_CORRUPT, "bad_xml", "xl");
}

// ---- iterparse -----------------------------------------------------------------

TEST(PackageIterparse, RowsComeCompleteAndAreDetachedOnceThePairIsPassed) {
  const std::string ns = testing::kMainNs;
  const std::string sheet = testing::worksheet(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c><v>2</v></c><c/></row>",
      "<cols><col min=\"1\" max=\"1\"/></cols>");
  auto pkg = open_members({{"xl/worksheets/sheet1.xml", sheet}});

  // Only rows are requested here, so the cells inside them must still be attached when a row is
  // handed over.
  auto rows = pkg.iterparse("xl/worksheets/sheet1.xml", {q("row")});
  std::vector<std::size_t> cells;
  while (auto item = rows.next()) {
    EXPECT_EQ(item->event, container::XmlEvent::END);
    // The count is taken while the pair is current, because a row is detached from the tree once
    // the pair has been passed.
    cells.push_back(item->element->children().size());
  }
  EXPECT_EQ(cells, (std::vector<std::size_t>{1, 2}));

  // With the worksheet requested too, its end shows what stayed in the tree.
  auto all = pkg.iterparse("xl/worksheets/sheet1.xml", {q("worksheet"), q("row"), q("c")},
                           {container::XmlEvent::START, container::XmlEvent::END});
  std::vector<std::string> seen;
  while (auto item = all.next()) {
    const container::Element& e = *item->element;
    // Cells are requested in this run too, so each one has already left its row by the time the
    // row ends.
    if (item->event == container::XmlEvent::END && e.tag == q("row")) {
      EXPECT_TRUE(e.children().empty());
    }
    if (item->event == container::XmlEvent::END && e.tag == q("worksheet")) {
      // `cols` was not requested and therefore stays. `sheetData` stays as well but is empty,
      // which keeps memory bounded on long sheets.
      ASSERT_EQ(e.children().size(), 2u);
      EXPECT_EQ(e.children()[0]->tag, q("cols"));
      EXPECT_TRUE(e.children()[1]->children().empty());  // sheetData without its rows
    }
    // Skips the namespace and its two braces, turning `{...}row` into `row`.
    seen.push_back((item->event == container::XmlEvent::START ? "s:" : "e:") +
                   e.tag.substr(ns.size() + 2));
  }
  // Elements that were not requested, `cols` and `sheetData`, produce no events at all.
  EXPECT_EQ(seen, (std::vector<std::string>{"s:worksheet", "s:row", "s:c", "e:c", "e:row", "s:row",
                                            "s:c", "e:c", "s:c", "e:c", "e:row", "e:worksheet"}));
}

TEST(PackageIterparse, FailsLazilyAndAfterTheGoodPairs) {
  auto pkg = open_members({{"xl/p.xml", "<r><a/><a/></r>junk"}});
  auto missing = pkg.iterparse("xl/none.xml", {"a"});  // no error yet
  EXPECT_MORVA_ERROR(missing.next(), ErrorCode::FILE_CORRUPT, "missing_part", "xl");
  // An error is raised once; after it the iterator counts as finished and returns nullopt.
  EXPECT_FALSE(missing.next().has_value());

  auto events = pkg.iterparse("xl/p.xml", {"a"});
  // The trailing junk is met only after both `a` elements, so they are delivered before the
  // failure.
  EXPECT_TRUE(events.next().has_value());
  EXPECT_TRUE(events.next().has_value());
  EXPECT_MORVA_ERROR(events.next(), ErrorCode::FILE_CORRUPT, "bad_xml", "xl");
  EXPECT_FALSE(events.next().has_value());
}

// ---- content types and relationships --------------------------------------------

TEST(PackageContentTypes, OverridesThenDefaultsByExtension) {
  // The table mixes overrides with defaults and adds an unknown element that must be ignored even
  // though it has both attributes.
  const std::string ct =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"app/xml\"/>"
      "<Default Extension=\"PNG\" ContentType=\"image/png\"/>"
      "<Default Extension=\"rels\" ContentType=\"app/rels\"/>"
      "<Default Extension=\"\" ContentType=\"app/none\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"app/book\"/>"
      "<Override PartName=\"/XL/Other.xml\" ContentType=\"app/other\"/>"
      "<Other PartName=\"/xl/x.bin\" ContentType=\"ignored\"/></Types>";
  auto pkg = open_members({{"[Content_Types].xml", ct}});
  // Overrides match the exact case, so `xl/other.xml` misses `/XL/Other.xml` and falls back to the
  // `xml` default. Extensions ignore case. `xl/x.bin` has no default and its only mention is in
  // the ignored element, so it has no type.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"xl/workbook.xml", "app/book"}, {"xl/other.xml", "app/xml"},
      {"XL/Other.xml", "app/other"},   {"xl/media/Image1.PNG", "image/png"},
      {"xl/noext", "app/none"},        {"_rels/.rels", "app/rels"},
      {"xl/x.bin", std::nullopt},
  };
  for (const auto& [part, want] : cases) {
    EXPECT_EQ(pkg.content_type(part), want) << part;
  }

  // An archive without a content type member gives no type and raises no error.
  auto bare = open_members({{"xl/workbook.xml", "<w/>"}});
  EXPECT_EQ(bare.content_type("xl/workbook.xml"), std::nullopt);
}

TEST(PackageRels, TargetsResolveAgainstTheSourceFolder) {
  auto pkg = open_fixture("rels/targets.zip");
  const auto rels = pkg.rels("xl/drawings/drawing1.xml");
  ASSERT_EQ(rels.size(), 6u);
  EXPECT_EQ(rels[0], (Relationship{"rId1", "image", "xl/media/image1.png", false}));
  EXPECT_EQ(rels[1].target, "xl/charts/chart1.xml");
  EXPECT_EQ(rels[2].target, "xl/drawings");
  // An external target is kept exactly as written, leading slash included, and is not resolved
  // against the folder.
  EXPECT_EQ(rels[3], (Relationship{"rId4", "hyperlink", "/abs/link", true}));
  // Percent escapes are left undecoded.
  EXPECT_EQ(rels[4].target, "xl/drawings/media/sheet%201.png");
  EXPECT_EQ(rels[5].target, "../x.xml");
  // A part without a relationships member has an empty list; that is not an error.
  EXPECT_TRUE(pkg.rels("xl/media/image1.png").empty());
}

TEST(PackageRels, ResolveTargetTable) {
  // Targets start from the source's folder unless they begin with a slash. For `../../x.xml` from
  // `xl/workbook.xml`, the first `..` removes `xl` and the second has nothing left to remove, so
  // it stays: `../x.xml`. A path that resolves to nothing becomes `.`.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/styles.xml", "xl/styles.xml"},
      {"xl/workbook.xml", "//xl/styles.xml", "xl/styles.xml"},
      {"xl/workbook.xml", "../../x.xml", "../x.xml"},
      {"xl/workbook.xml", "./a/./b/../c.xml", "xl/a/c.xml"},
      {"xl/workbook.xml", "a/", "xl/a"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"book.xml", "", "."},
      {"xl/workbook.xml", "", "xl"},
  };
  for (const auto& [source, target, want] : cases) {
    EXPECT_EQ(resolve_target(source, target), want) << source << " + " << target;
  }
}

TEST(PackageRels, RelationshipsPartNamesTypesAndModes) {
  const std::string pkg_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  // The type is cut to what follows its last slash. A lowercase `external` does not make a
  // relationship external, and the element in another namespace is skipped. The last entry lacks
  // an id and a target, giving an empty id and the resolved target `.`.
  const std::string body =
      "<Relationships xmlns=\"" + pkg_ns +
      "\"><Relationship Id=\"r1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/"
      "worksheet\" Target=\"s.xml\" TargetMode=\"external\"/>"
      "<x:Relationship xmlns:x=\"urn:other\" Id=\"skip\"/>"
      "<Relationship Type=\"plain\"/></Relationships>";
  auto pkg = open_members({{"_rels/.rels", body}, {"_rels/book.xml.rels", body}});
  // An empty source means the package itself and reads `_rels/.rels`; `book.xml` reads
  // `_rels/book.xml.rels`.
  for (const char* part : {"", "book.xml"}) {
    const auto rels = pkg.rels(part);
    ASSERT_EQ(rels.size(), 2u) << part;
    EXPECT_EQ(rels[0], (Relationship{"r1", "worksheet", "s.xml", false}));
    EXPECT_EQ(rels[1], (Relationship{"", "plain", ".", false}));
  }
  EXPECT_TRUE(pkg.rels("xl/workbook.xml").empty());
  auto broken = open_members({{"xl/_rels/workbook.xml.rels", "<Relationships"}});
  // The folder in the error is that of the relationships member, not of the part it describes.
  EXPECT_MORVA_ERROR(broken.rels("xl/workbook.xml"), ErrorCode::FILE_CORRUPT, "bad_xml",
                     "xl/_rels");
}

// ---- part folders in errors ---------------------------------------------------------

TEST(PackageParts, PartKindAndItsSafeForm) {
  // The kind is the folder before the last slash without trailing slashes, or `root` when nothing
  // is left, as with `/x.xml`.
  const std::pair<const char*, const char*> kinds[] = {
      {"xl/worksheets/sheet1.xml", "xl/worksheets"},
      {"[Content_Types].xml", "root"},
      {"_rels/.rels", "_rels"},
      {"book.xml", "root"},
      {"a//b.xml", "a"},
      {"/x.xml", "root"},
  };
  for (const auto& [part, kind] : kinds) {
    EXPECT_EQ(part_kind(part), kind) << part;
  }
  EXPECT_EQ(safe_part_kind("my folder/x.xml"), "my_folder");
  // Replacement goes by byte: the accented letter takes two bytes in UTF-8 and so becomes two
  // underscores.
  EXPECT_EQ(safe_part_kind("caf\u00e9/x.xml"), "caf__");
  // The safe form is cut to 64 characters, which bounds what a file can put into an error.
  EXPECT_EQ(safe_part_kind(std::string(100, 'a') + "/x.xml"), std::string(64, 'a'));
  EXPECT_EQ(q("row"), "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}row");
  EXPECT_EQ(q("x", "urn:y"), "{urn:y}x");

  auto pkg = open_members({{"Salary of Ada/x.xml", "<a"}});
  // Errors carry the safe form, not the raw folder name.
  EXPECT_MORVA_ERROR(pkg.xml("Salary of Ada/x.xml"), ErrorCode::FILE_CORRUPT, "bad_xml",
                     "Salary_of_Ada");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
