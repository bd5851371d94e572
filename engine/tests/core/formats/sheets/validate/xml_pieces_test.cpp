/*
 * Exercises the checks that let an XML sheet part be judged in separate pieces, and holds them
 * against a check of the whole part. The first three tests feed hand-written strings to the
 * declaration, middle-segment and end-piece checks one at a time. The later tests cut a generated
 * part with the segment reader, combine the three checks in a helper, and compare the verdict with
 * the one for the uncut part. A pass of the pieces has to imply a well-formed whole, but a failure
 * does not prove the whole malformed.
 */
#include "morva/core/formats/sheets/validate/xml_pieces.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/validate/integrity.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

TEST(XmlPieces, TheDeclarationSaysWhetherSegmentsStandAlone) {
  // The UTF-16 case passes its length, 6, because the string holds NUL bytes and would otherwise
  // stop at the first one, after three bytes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<worksheet/>", true},
      {"<?xml version=\"1.0\"?><worksheet/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w/>", true},
      {"<?xml version='1.0' encoding = 'utf-8'?><w/>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><w/>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><w/>", false},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><w/>", false},
      {std::string("\xFF\xFE<\0?\0", 6), false},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"", false},  // the declaration never ends
  };
  for (const auto& [head, want] : cases) EXPECT_EQ(utf8_declared(head), want) << head;
}

// Each segment is judged without its neighbours, so it must close just what it opens: "<row><c>"
// fails even if a following segment would close both.
TEST(XmlPieces, ASegmentMustBeContentThatEndsBetweenElements) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<row r=\"2\"><c><v>1</v></c></row><row/>", true},
      {"", true},
      {"<x:row><x:c t=\"s\"><x:v>7</x:v></x:c></x:row>", true},  // prefixes need no declaration
      {"<row/><!-- a note --><?pi data?><row/>", true},
      {"<row><c><is><t>a &lt; b &amp; c</t></is></c></row>", true},
      {"<row><c>", false},                // left open
      {"</c></row>", false},              // closes what it did not open
      {"<row/><!-- </row>", false},       // cut inside a comment
      {"<row/><![CDATA[ </row>", false},  // cut inside a CDATA section
      {"<row a=\"1\"", false},            // cut inside a tag
      {"<row a=\"x&y\"/>", false},        // a bare ampersand
      {"<row>\xC3</row>", false},         // no UTF-8
      {"<row/>]]>", false},               // a CDATA end in text
      {"<!DOCTYPE w><row/>", false},      // no declaration in content
  };
  for (const auto& [segment, want] : cases) {
    EXPECT_EQ(content_well_formed(segment), want) << segment;
  }
}

// The first piece may leave elements open for the last to close, but it must stop after a real end
// tag. Ending on "<row/>" fails although the joined text would be well-formed.
TEST(XmlPieces, TheEndsMustJoinRightAfterAnEndTagInsideTheRoot) {
  struct Case {
    const char* name;
    std::string first;
    std::optional<std::string> last;
    bool ok;
  };
  const std::string head = "<?xml version=\"1.0\"?><w><sheetData>";
  const std::vector<Case> cases = {
      {"joined", head + "<row>1</row>", "<row>3</row></sheetData><f/></w>", true},
      {"empty_last_row", head + "<row>1</row>", "</sheetData></w>", true},
      {"one_segment", head + "<row/></sheetData></w>", std::nullopt, true},
      {"one_malformed_segment", head + "<row></sheetData></w>", std::nullopt, false},
      {"first_ends_in_a_comment", head + "<row>1</row><!-- </row>", " --></sheetData></w>", false},
      {"first_ends_on_an_empty_tag", head + "<row/>", "</sheetData></w>", false},
      {"first_closes_the_root", "<w><row>1</row></w>", "", false},
      {"last_malformed", head + "<row>1</row>", "<row></sheetData></w>", false},
      {"last_unfinished", head + "<row>1</row>", "</sheetData>", false},
      {"first_malformed", "<w><a></b><row>1</row>", "</w>", false},
  };
  for (const Case& c : cases) {
    // No last piece means the first is the entire part, which differs from an empty last piece, as
    // in first_closes_the_root.
    const std::optional<std::string_view> last =
        c.last ? std::optional<std::string_view>(*c.last) : std::nullopt;
    EXPECT_EQ(ends_well_formed(c.first, last), c.ok) << c.name;
  }
}

// Cut as the passes cut it, a part whose pieces all pass is well-formed
// whole, and a defect anywhere fails its piece.
bool pieces_pass(const std::string& part, std::size_t chunk) {
  io::StringSource src(part);
  xlsx::SegmentReader reader(src, xlsx::sheetdata_start(), "row>", chunk);
  std::vector<std::string> segments;
  while (auto segment = reader.next()) segments.push_back(std::move(*segment));
  // Only the first segment can carry the declaration, so its encoding answer covers the rest.
  if (segments.empty() || !utf8_declared(segments.front())) return false;
  // Writing i + 1 < size() keeps the first and last segments out and skips the loop for one or two
  // segments.
  for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
    if (!content_well_formed(segments[i])) return false;
  }
  // With one segment, front() and back() are the same string, so it must not be passed as both
  // ends.
  if (segments.size() == 1) return ends_well_formed(segments.front(), std::nullopt);
  return ends_well_formed(segments.front(), segments.back());
}

bool whole_passes(const std::string& part) {
  io::StringSource src(part);
  return well_formed(src);
}

TEST(XmlPieces, PiecesThatPassMakeAWellFormedPart) {
  // The defect goes in after the row's own cell is closed, so "<c>" stays open and "</c>" has
  // nothing to close.
  auto part = [](int broken_row, const std::string& defect) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
    for (int r = 1; r <= 300; ++r) {
      x += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c>";
      if (r == broken_row) x += defect;
      x += "</row>";
    }
    return x + "</sheetData><headerFooter><oddHeader>&amp;C</oddHeader></headerFooter></worksheet>";
  };
  const std::vector<std::pair<std::string, std::string>> defects = {
      {"none", ""},          {"bare_ampersand", "<c><v>a & b</v></c>"}, {"open_element", "<c>"},
      {"stray_end", "</c>"}, {"bad_utf8", "<c><t>\xE2\x82</t></c>"},
  };
  for (const auto& [name, defect] : defects) {
    for (int row : {1, 150, 300}) {
      const std::string x = part(row, defect);
      // The part is roughly 10 KB, so 64 cuts it every row or two while 1 << 20 exceeds its full
      // length.
      for (std::size_t chunk : {64U, 700U, 4096U, 1U << 20}) {
        SCOPED_TRACE(name + " in row " + std::to_string(row) + ", chunk " + std::to_string(chunk));
        EXPECT_EQ(whole_passes(x), defect.empty());
        EXPECT_EQ(pieces_pass(x, chunk), defect.empty());
      }
    }
  }
}

TEST(XmlPieces, ACutInsideACommentLeavesThePiecesUndecided) {
  // Well-formed whole, but the row end tags in the comment are cuts.
  std::string x = "<worksheet><sheetData><row/><!--";
  // Forty repeats of 8 characters make 320, well beyond the chunk of 64 used below, so a cut lands
  // inside the comment.
  for (int i = 0; i < 40; ++i) x += " </row> ";
  x += "--><row/></sheetData></worksheet>";
  io::StringSource src(x);
  EXPECT_TRUE(well_formed(src));
  EXPECT_FALSE(pieces_pass(x, 64));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
