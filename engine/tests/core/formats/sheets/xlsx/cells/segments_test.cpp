// Segments: where parts are cut and the pending limits.
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"
#include "tests/core/formats/sheets/xlsx/tokenizer_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using morva::testing::NO_PART;
using testing::sheet;

std::vector<std::string> segs(const std::string& part, std::size_t chunk,
                              std::size_t max_pending = MAX_PENDING,
                              const base::Regex& start = sheetdata_start(),
                              std::string_view close = "row>", bool hand_back = false) {
  io::StringSource src(part);
  SegmentReader reader(src, start, close, chunk, max_pending);
  std::vector<std::string> out;
  while (auto s = reader.next()) {
    if (!hand_back) {
      out.push_back(std::move(*s));
      continue;
    }
    // Each buffer comes back wiped, so a segment held in it that kept any
    // of its old bytes would not join into the part.
    out.push_back(*s);
    std::fill(s->begin(), s->end(), '#');
    reader.reuse(std::move(*s));
  }
  return out;
}

TEST(Segments, CutAfterTheLastRowEndOfEachRead) {
  const std::string part = sheet("<row><c/></row><row><c/></row>");
  const auto two = segs(part, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].ends_with("</row>"));
  EXPECT_EQ(two[1], "</sheetData></worksheet>");

  EXPECT_EQ(segs("", 0), std::vector<std::string>{""});
  EXPECT_EQ(segs("<sheetData><row></row>", 0),
            (std::vector<std::string>{"<sheetData><row></row>", ""}));
  EXPECT_EQ(segs("<a>no sheet data</a>", 4), std::vector<std::string>{"<a>no sheet data</a>"});

  // The prefix of the sheet data fixes the marker.
  const auto prefixed = segs("<x:sheetData><x:row></row></x:row><x:row/></x:sheetData>", 0);
  EXPECT_EQ(prefixed, (std::vector<std::string>{"<x:sheetData><x:row></row></x:row>",
                                                "<x:row/></x:sheetData>"}));

  // An end tag straddling two reads waits for its last bytes.
  const std::string straddle = "<sheetData><row>ab</row>tail";
  const auto cut = segs(straddle, 20);
  EXPECT_EQ(cut, (std::vector<std::string>{"<sheetData><row>ab</row>", "tail"}));

  // Shared strings cut after their items.
  EXPECT_EQ(segs("<sst><si>a</si><si>b</si></sst>", 0, MAX_PENDING, sst_start(), "si>"),
            (std::vector<std::string>{"<sst><si>a</si><si>b</si>", "</sst>"}));
}

TEST(Segments, JoinedSegmentsAreThePartAtEveryChunkSize) {
  const std::string part = testing::generate_sheet("x:", 20000);
  for (const bool hand_back : {false, true}) {
    for (std::size_t chunk : {1, 2, 7, 64, 4096, 0}) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << ", buffers back " << hand_back);
      const auto got = segs(part, chunk, MAX_PENDING, sheetdata_start(), "row>", hand_back);
      std::string joined;
      for (const auto& s : got) joined += s;
      EXPECT_EQ(joined, part);
      for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_TRUE(got[i].ends_with("</x:row>"));
    }
  }
}

// Buffers given back between two cuts hold the next segments, all of them,
// not only the largest: any one dropped leaves a later segment to fresh memory.
TEST(Segments, EveryBufferGivenBackBetweenTwoCutsHoldsALaterSegment) {
  std::string rows;
  for (int i = 0; i < 200; ++i) rows += "<row><c>12345</c></row>";
  io::StringSource src(sheet(rows));
  SegmentReader reader(src, sheetdata_start(), "row>", 100);
  ASSERT_TRUE(reader.next());
  std::string one;
  std::string two;
  one.reserve(4096);
  two.reserve(4096);
  const std::set<const char*> given = {one.data(), two.data()};
  reader.reuse(std::move(one));
  reader.reuse(std::move(two));
  const std::optional<std::string> third = reader.next();
  const std::optional<std::string> fourth = reader.next();
  ASSERT_TRUE(third && fourth);
  EXPECT_TRUE(given.contains(third->data()));
  EXPECT_TRUE(given.contains(fourth->data()));
}

// A consumer that gives each segment back before it asks for the next keeps
// the reader in the same memory: a segment's buffer holds the next one.
TEST(Segments, ABufferGivenBackHoldsTheNextSegment) {
  std::string rows;
  for (int i = 0; i < 2000; ++i) rows += "<row><c>12345</c></row>";
  io::StringSource src(sheet(rows));
  SegmentReader reader(src, sheetdata_start(), "row>", 800);
  std::set<const char*> buffers;
  std::size_t segments = 0;
  while (std::optional<std::string> s = reader.next()) {
    ++segments;
    buffers.insert(s->data());
    std::fill(s->begin(), s->end(), '#');
    reader.reuse(std::move(*s));
  }
  EXPECT_GT(segments, 50u);
  EXPECT_LE(buffers.size(), 2u);
}

TEST(Segments, PendingLimits) {
  EXPECT_MORVA_ERROR(segs(std::string(101, 'a'), 10, 100), ErrorCode::FILE_CORRUPT, "no_data",
                     NO_PART);
  EXPECT_EQ(segs(std::string(100, 'a'), 10, 100).size(), 1u);
  EXPECT_MORVA_ERROR(segs("<sheetData>" + std::string(100, 'a'), 10, 100), ErrorCode::FILE_CORRUPT,
                     "element_too_large", NO_PART);
  EXPECT_MORVA_ERROR(segs("<sheetData><row></row>" + std::string(110, 'a'), 10, 100),
                     ErrorCode::FILE_CORRUPT, "element_too_large", NO_PART);
}

TEST(Segments, ReadAheadOfAnotherSizeIsRefused) {
  io::StringSource src("<sheetData/>");
  io::ReadAhead ahead(src, CHUNK);
  SegmentReader reader(ahead, sheetdata_start(), "row>", 64);
  EXPECT_MORVA_ERROR(reader.next(), ErrorCode::INTERNAL, "read_ahead_size");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
