// A pool process's chunks: the same segments as one reader cuts, the row
// steps of the skipped ones, failures in order, and an early stop.
#include "morva/core/formats/sheets/xlsx/cells/shard_chunks.hpp"

#include <gtest/gtest.h>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "tests/core/formats/sheets/xlsx/chunk_support.hpp"
#include "tests/core/formats/sheets/xlsx/tokenizer_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::FailingSource;
using testing::segments_of;

// Rows numbered and not, so that a skipped chunk's step depends on the row
// it starts from.
std::string mixed_rows_sheet() {
  std::string rows;
  for (int i = 1; i <= 60; ++i) {
    if (i % 3 == 0) {
      rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
    } else {
      rows += "<row r=\"" + std::to_string(i * 2) + "\"><c r=\"A" + std::to_string(i * 2) +
              "\"/></row>";
    }
  }
  return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}

TEST(ShardChunks, EveryShardMeetsTheSegmentsOfOneReaderInOrder) {
  for (const std::string& part : {mixed_rows_sheet(), testing::generate_sheet("x:", 3000)}) {
    for (const std::size_t chunk : {std::size_t{40}, std::size_t{200}, std::size_t{1} << 20}) {
      const std::vector<std::string> expected = segments_of(part, chunk);
      for (const std::int64_t shards : {1, 2, 3}) {
        for (std::int64_t shard = 0; shard < shards; ++shard) {
          for (const auto& [keep, give_back] : {std::pair{false, false}, std::pair{true, false},
                                                std::pair{false, true}, std::pair{true, true}}) {
            // An owner that gives its chunks' buffers back has later chunks
            // cut into them: they hold the same bytes.
            SCOPED_TRACE(::testing::Message()
                         << "chunk " << chunk << " shard " << shard << "/" << shards << " keep "
                         << keep << " give back " << give_back);
            io::StringSource src(part);
            std::vector<std::string> inspected;
            ShardChunks chunks(src, chunk, shards, shard, keep,
                               [&](std::int64_t index, bool own, std::string_view bytes) {
                                 EXPECT_EQ(index, static_cast<std::int64_t>(inspected.size()));
                                 EXPECT_EQ(own, index % shards == shard);
                                 inspected.emplace_back(bytes);
                               });
            std::int64_t row = 0;
            std::int64_t reference = 0;
            std::size_t n = 0;
            while (auto c = chunks.next()) {
              ASSERT_LT(n, expected.size());
              EXPECT_EQ(c->index, static_cast<std::int64_t>(n));
              EXPECT_EQ(c->own, c->index % shards == shard);
              if (c->own || keep) {
                EXPECT_EQ(c->bytes, expected[n]);
              } else {
                EXPECT_TRUE(c->bytes.empty());
              }
              // An own chunk's rows are followed by its reader; here the
              // row tags alone stand in for it.
              row = c->own ? advance_rows(expected[n], row) : c->rows.apply(row);
              reference = advance_rows(expected[n], reference);
              EXPECT_EQ(row, reference);
              if (give_back) chunks.give_back(std::move(c->bytes));
              ++n;
            }
            EXPECT_EQ(n, expected.size());
            EXPECT_FALSE(chunks.next());
            EXPECT_EQ(inspected, expected);  // every chunk, whatever is handed over
          }
        }
      }
    }
  }
}

TEST(ShardChunks, RowStepsComposeLikeTheRowTags) {
  const std::int64_t top = lexical::kNumberCeiling;
  const struct {
    std::string segment;
    std::int64_t from;
    std::int64_t to;
  } cases[] = {
      {"", 7, 7},
      {"<c/><rowBreaks/>", 7, 7},
      {"<row/><row></row>", 7, 9},
      {"<row r=\"4\"/><row/>", 7, 5},
      {"<row/><x:row r=\"40\"></x:row>", 7, 40},
      {"<row/><row/><row/>", top - 1, top},
      {"<row/>", top, top},
      {"<row r=\"99999999999999999999999\"/><row/>", 1, top},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(row_step(c.segment).apply(c.from), c.to);
    EXPECT_EQ(advance_rows(c.segment, c.from), c.to);
  }
}

TEST(ShardChunks, AFailureComesAfterTheChunksBeforeIt) {
  const std::string head = "<worksheet><sheetData><row r=\"1\"/></row><row r=\"2\"></row>";
  FailingSource src(head);
  ShardChunks chunks(src, 16, 2, 1, false);
  std::int64_t seen = 0;
  EXPECT_MORVA_ERROR(
      [&] {
        while (auto c = chunks.next()) ++seen;
      }(),
      ErrorCode::FILE_CORRUPT, "bad_part");
  EXPECT_GT(seen, 0);
  EXPECT_FALSE(chunks.next());

  // The inspector's failure crosses the same way, after the chunks before.
  io::StringSource src2(mixed_rows_sheet());
  ShardChunks inspected(src2, 64, 1, 0, false, [](std::int64_t index, bool, std::string_view) {
    if (index == 3) raise_error(ErrorCode::FILE_CORRUPT, "bad_xml");
  });
  std::int64_t before = 0;
  EXPECT_MORVA_ERROR(
      [&] {
        while (auto c = inspected.next()) ++before;
      }(),
      ErrorCode::FILE_CORRUPT, "bad_xml");
  EXPECT_EQ(before, 3);
}

TEST(ShardChunks, StopsEarlyWhenTheOwnerDoes) {
  const std::string part = mixed_rows_sheet();
  io::StringSource src(part);
  {
    ShardChunks chunks(src, 8, 1, 0, false);
    ASSERT_TRUE(chunks.next());
  }  // the helper is blocked on a full queue and must still be joined
  io::StringSource again(part);
  ShardChunks chunks(again, 8, 1, 0, false);
  ASSERT_TRUE(chunks.next());
  chunks.close();
  EXPECT_FALSE(chunks.next());
  chunks.close();
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
