// The ring of chunks cut once for every process of a pool: each process
// meets what cutting the part alone gives it, also where the feeder gives up
// (a chunk too long for a place, a failing read), and a stopped feeder ends.
#include "morva/core/formats/sheets/xlsx/writer/chunk_ring.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "tests/core/formats/sheets/xlsx/chunk_support.hpp"
#include "tests/core/formats/sheets/xlsx/tokenizer_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::FailingSource;
using testing::segments_of;

// Rows numbered and not, so that a chunk's rows depend on the steps of the
// chunks before it.
std::string mixed_rows_sheet(int rows, std::size_t long_row_at = 0, std::size_t long_row = 0) {
  std::string body;
  for (int i = 1; i <= rows; ++i) {
    const std::string text =
        static_cast<std::size_t>(i) == long_row_at ? std::string(long_row, 'x') : std::to_string(i);
    if (i % 3 == 0) {
      body += "<row><c t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
    } else {
      body += "<row r=\"" + std::to_string(i * 2) + "\"><c r=\"A" + std::to_string(i * 2) +
              "\"><v>" + std::to_string(i) + "</v></c></row>";
    }
  }
  return "<worksheet><sheetData>" + body + "</sheetData></worksheet>";
}

std::unique_ptr<io::ByteSource> source_of(const std::string& part, bool failing) {
  if (failing) return std::make_unique<FailingSource>(part);
  return std::make_unique<io::StringSource>(part);
}

// A process's own cut of the part, as it takes over where the feeder gave up.
class OwnCut final : public ChunkStream {
 public:
  OwnCut(const std::string& part, bool failing, std::size_t chunk, std::int64_t shards,
         std::int64_t shard)
      : src_(source_of(part, failing)), chunks_(*src_, chunk, shards, shard, false) {}
  std::optional<ShardChunk> next() override { return chunks_.next(); }
  void give_back(std::string bytes) noexcept override { chunks_.give_back(std::move(bytes)); }

 private:
  std::unique_ptr<io::ByteSource> src_;
  ShardChunks chunks_;
};

// What one process met: every chunk's index and ownership, the own chunks'
// bytes, the row each own chunk starts at, and the failure that ended it.
struct Met {
  std::vector<std::int64_t> indexes;
  std::vector<std::string> own_bytes;
  std::vector<std::int64_t> own_rows;
  std::optional<ErrorCode> failure;
  std::string reason;
  bool cut_here = false;
};

Met read_all(ChunkStream& chunks, std::int64_t shards, std::int64_t shard) {
  Met met;
  std::int64_t row = 0;
  try {
    while (auto c = chunks.next()) {
      met.indexes.push_back(c->index);
      EXPECT_EQ(c->own, c->index % shards == shard);
      if (c->own) {
        met.own_rows.push_back(row);
        row = advance_rows(c->bytes, row);
        met.own_bytes.push_back(c->bytes);
        chunks.give_back(std::move(c->bytes));
      } else {
        row = c->rows.apply(row);
      }
    }
  } catch (const MorvaError& e) {
    met.failure = e.code();
    met.reason = ::morva::testing::error_text_param(e, "reason").value_or("");
  }
  return met;
}

// Every process of a pool of `shards` reading the part from one ring, with
// places of `capacity` bytes, at once.
std::vector<Met> through_ring(const std::string& part, std::size_t chunk, std::int64_t shards,
                              std::size_t capacity, bool failing = false) {
  ChunkRing ring = ChunkRing::create(shards, capacity, "xl/worksheets/sheet1.xml", chunk);
  std::vector<Met> met(static_cast<std::size_t>(shards));
  {
    RingFeeder feeder(ring, source_of(part, failing), chunk);
    std::vector<std::thread> readers;
    for (std::int64_t shard = 0; shard < shards; ++shard) {
      readers.emplace_back([&, shard] {
        bool cut_here = false;
        RingChunks chunks(ring, shard, [&, shard] {
          cut_here = true;
          return std::make_unique<OwnCut>(part, failing, chunk, shards, shard);
        });
        Met& mine = met[static_cast<std::size_t>(shard)];
        mine = read_all(chunks, shards, shard);
        mine.cut_here = cut_here;
      });
    }
    for (std::thread& t : readers) t.join();
  }
  return met;
}

// The same process cutting the part alone.
Met alone(const std::string& part, std::size_t chunk, std::int64_t shards, std::int64_t shard,
          bool failing = false) {
  OwnCut cut(part, failing, chunk, shards, shard);
  return read_all(cut, shards, shard);
}

void expect_same(const Met& ring, const Met& cut) {
  EXPECT_EQ(ring.indexes, cut.indexes);
  EXPECT_EQ(ring.own_bytes, cut.own_bytes);
  EXPECT_EQ(ring.own_rows, cut.own_rows);
  EXPECT_EQ(ring.failure, cut.failure);
  EXPECT_EQ(ring.reason, cut.reason);
}

TEST(ChunkRingTest, EveryProcessMeetsWhatItsOwnCutGives) {
  const std::string mixed = mixed_rows_sheet(400);
  const std::string generated = testing::generate_sheet("x:", 20000);
  for (const std::string* part : {&mixed, &generated}) {
    for (const std::size_t chunk : {std::size_t{64}, std::size_t{700}, std::size_t{1} << 20}) {
      for (const std::int64_t shards : {1, 2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " shards " << shards);
        const std::vector<Met> met = through_ring(*part, chunk, shards, 2 * chunk + 4096);
        for (std::int64_t shard = 0; shard < shards; ++shard) {
          const Met& mine = met[static_cast<std::size_t>(shard)];
          expect_same(mine, alone(*part, chunk, shards, shard));
          EXPECT_FALSE(mine.cut_here);
        }
        EXPECT_EQ(met[0].indexes.size(), segments_of(*part, chunk).size());
      }
    }
  }
}

TEST(ChunkRingTest, AChunkLongerThanAPlaceSendsEveryProcessToCutFromThere) {
  // One row of 5000 bytes among short ones, with places of 512 bytes.
  const std::string part = mixed_rows_sheet(300, 120, 5000);
  const std::size_t chunk = 200;
  const auto segments = segments_of(part, chunk);
  std::size_t first_long = 0;
  while (segments[first_long].size() <= 512) ++first_long;
  ASSERT_GT(first_long, 8u);  // some chunks come through the ring first
  for (const std::int64_t shards : {1, 3}) {
    SCOPED_TRACE(shards);
    const std::vector<Met> met = through_ring(part, chunk, shards, 512);
    for (std::int64_t shard = 0; shard < shards; ++shard) {
      const Met& mine = met[static_cast<std::size_t>(shard)];
      expect_same(mine, alone(part, chunk, shards, shard));
      EXPECT_TRUE(mine.cut_here);
      EXPECT_FALSE(mine.failure);
    }
  }
}

TEST(ChunkRingTest, AFailingReadReachesEveryProcessWhereItsOwnCutMeetsIt) {
  // The member breaks off after its rows: the feeder gives up there, and
  // each process's own cut raises the member's error after its chunks.
  const std::string part = mixed_rows_sheet(200);
  const std::string head = part.substr(0, part.size() - 40);
  for (const std::int64_t shards : {1, 2, 3}) {
    SCOPED_TRACE(shards);
    const std::vector<Met> met = through_ring(head, 100, shards, 4096, true);
    for (std::int64_t shard = 0; shard < shards; ++shard) {
      const Met& mine = met[static_cast<std::size_t>(shard)];
      expect_same(mine, alone(head, 100, shards, shard, true));
      EXPECT_EQ(mine.failure, ErrorCode::FILE_CORRUPT);
      EXPECT_EQ(mine.reason, "bad_part");
      EXPECT_GT(mine.indexes.size(), 10u);
    }
  }
}

TEST(ChunkRingTest, AFeederWaitingForAPlaceStopsWhenAskedTo) {
  const std::string part = mixed_rows_sheet(400);
  ChunkRing ring = ChunkRing::create(2, 4096, "xl/worksheets/sheet1.xml", 64);
  {
    // Nobody takes: the feeder fills every place and waits for one.
    RingFeeder feeder(ring, std::make_unique<io::StringSource>(part), 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // What was put before the stop is still there, in order.
  std::string bytes;
  const ChunkRing::Taken first = ring.take(0, bytes);
  EXPECT_EQ(first.kind, ChunkRing::Taken::Kind::CHUNK);
  EXPECT_EQ(bytes, segments_of(part, 64).front());
  EXPECT_TRUE(first.gap.empty());
}

TEST(ChunkRingTest, AProcessMapsTheRingItsParentMadeAndNothingElse) {
  ChunkRing ring = ChunkRing::create(3, 10000, "xl/worksheets/sheet2.xml", 5000);
  ChunkRing mapped = ChunkRing::adopt(::dup(ring.fd()));
  EXPECT_EQ(mapped.shards(), 3);
  EXPECT_EQ(mapped.capacity(), 10000u);
  EXPECT_TRUE(mapped.holds("xl/worksheets/sheet2.xml", 5000));
  EXPECT_FALSE(mapped.holds("xl/worksheets/sheet1.xml", 5000));
  EXPECT_FALSE(mapped.holds("xl/worksheets/sheet2.xml", 4096));
  EXPECT_TRUE(mapped.claim());
  EXPECT_FALSE(mapped.claim());

  EXPECT_THROW((void)ChunkRing::adopt(-1), std::system_error);
  const int other = ::memfd_create("not-a-ring", MFD_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ftruncate(other, 8192), 0);
  EXPECT_THROW((void)ChunkRing::adopt(other), std::system_error);
  EXPECT_THROW((void)ChunkRing::create(RING_MAX_SHARDS + 1, 100, "p", 50), std::system_error);
  EXPECT_THROW((void)ChunkRing::create(2, 100, std::string(5000, 'p'), 50), std::system_error);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
