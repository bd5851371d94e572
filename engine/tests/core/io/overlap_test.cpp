// Read-ahead and write-behind: chunks, ends, failures crossing threads, and
// the same behaviour without threads.
#include "morva/core/io/overlap.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace MORVA_TEST_FILE {

using morva::testing::CutSource;
using morva::testing::HeldSource;
using morva::testing::RecordingSink;

class OverlapModes : public ::testing::TestWithParam<Overlap> {};

TEST_P(OverlapModes, ReadAheadHandsOutEachSourceRead) {
  {
    StringSource empty("");
    ReadAhead ahead(empty, 4, GetParam());
    EXPECT_EQ(ahead.read(4), "");
    EXPECT_EQ(ahead.read(4), "");
  }
  {
    CutSource src("abcdefghij", 3);
    ReadAhead ahead(src, 4, GetParam());
    std::vector<std::string> got;
    for (std::string c = ahead.read(4); !c.empty(); c = ahead.read(4)) got.push_back(c);
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "ghi", "j"}));
    EXPECT_EQ(ahead.read(4), "");
  }
}

// Appended chunks are the source's reads in order; once handed back, their
// buffers are what the source reads into next, not fresh memory, wiped and
// as long as a read, so that the source writes over them as they stand.
TEST_P(OverlapModes, ReadAheadAppendsEachReadAndReadsIntoTheBuffersItGotBack) {
  struct Counting final : ByteSource {
    std::string data = std::string(64 * 1024, 'a') + std::string(64 * 1024, 'b') + "tail";
    std::size_t pos = 0;
    std::size_t reused = 0;
    std::string read(std::size_t n) override {
      const std::size_t take = std::min(n, data.size() - pos);
      pos += take;
      return data.substr(pos - take, take);
    }
    void read_into(std::string& out, std::size_t n) override {
      if (out.size() >= n) {
        EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
        ++reused;
      }
      out = read(n);
    }
  } src;
  constexpr std::size_t kChunk = 4096;
  std::string all;
  {
    ReadAhead ahead(src, kChunk, GetParam());
    while (ahead.read_append(all, kChunk) != 0) {
    }
  }
  EXPECT_EQ(all, src.data);
  // The first few reads fill the queue with fresh buffers; the rest reuse.
  EXPECT_GE(src.reused, src.data.size() / kChunk - 2 * DEPTH - 2);
}

TEST_P(OverlapModes, ReadAheadRaisesTheSourceFailureOnce) {
  CutSource src(std::string(100, 'x'), 10, 3);
  ReadAhead ahead(src, 10, GetParam());
  EXPECT_EQ(ahead.read(10).size(), 10u);
  EXPECT_EQ(ahead.read(10).size(), 10u);
  try {
    ahead.read(10);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "source failed");
  }
  EXPECT_EQ(ahead.read(10), "");
  EXPECT_EQ(ahead.read(10), "");
}

TEST_P(OverlapModes, ReadAheadPassesMorvaErrorsUnchanged) {
  struct Failing final : ByteSource {
    std::string read(std::size_t) override {
      throw MorvaError(ErrorCode::FILE_CORRUPT,
                       {{"reason", "bad_part"}, {"part", "xl/worksheets"}});
    }
  } src;
  ReadAhead ahead(src, 8, GetParam());
  try {
    ahead.read(8);
    FAIL();
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.repr(),
              "MorvaError(E_FILE_CORRUPT, {'reason': 'bad_part', 'part': 'xl/worksheets'})");
  }
}

TEST_P(OverlapModes, ReadAheadRefusesOtherSizesWithoutChange) {
  StringSource src("abc");
  ReadAhead ahead(src, 4194304, GetParam());
  EXPECT_MORVA_ERROR(ahead.read(12), ErrorCode::INTERNAL, "read_ahead_size");
  EXPECT_MORVA_ERROR(ahead.read(static_cast<std::size_t>(-1)), ErrorCode::INTERNAL,
                     "read_ahead_size");
  EXPECT_EQ(ahead.read(4194304), "abc");
}

TEST_P(OverlapModes, WriteBehindWritesInOrderAndRaisesAFailureOnce) {
  {
    RecordingSink sink;
    WriteBehind behind(sink, GetParam());
    EXPECT_EQ(behind.write("ab"), 2u);
    EXPECT_EQ(behind.write(""), 0u);
    EXPECT_EQ(behind.write("cd"), 2u);
    behind.close();
    EXPECT_EQ(sink.bytes, "abcd");
    EXPECT_EQ(sink.writes, 3);  // the empty chunk too, and it did not end the helper
    behind.close();
    EXPECT_MORVA_ERROR(behind.write("x"), ErrorCode::INTERNAL, "write_after_close");
  }
  {
    // The first write fails: close raises it, once.
    RecordingSink sink(1);
    WriteBehind behind(sink, GetParam());
    EXPECT_EQ(behind.write("ab"), 2u);
    EXPECT_THROW(behind.close(), std::runtime_error);
    EXPECT_NO_THROW(behind.close());
  }
  {
    // A later write raises it before queuing its own data. Back-pressure bounds
    // when that shows: once "ab" and DEPTH + 1 more chunks have been queued,
    // the helper has taken a chunk after the failing one, so the failure is
    // recorded and the next write must raise it.
    RecordingSink sink(1);
    WriteBehind behind(sink, GetParam());
    behind.write("ab");
    std::size_t accepted = 0;
    bool raised = false;
    while (!raised && accepted <= DEPTH + 1) {
      try {
        behind.write("later" + std::to_string(accepted));
        ++accepted;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sink failed");
        raised = true;
      }
    }
    EXPECT_TRUE(raised);
    // Written after the raise: dropped too, and nothing more is raised.
    EXPECT_NO_THROW(behind.write("after"));
    EXPECT_NO_THROW(behind.close());
    // Neither the failed chunk nor the one of the raising write was written.
    EXPECT_EQ(sink.bytes.find("ab"), std::string::npos) << sink.bytes;
    EXPECT_EQ(sink.bytes.find("later" + std::to_string(accepted)), std::string::npos) << sink.bytes;
    // Nor any chunk queued behind the failed one, taken by the helper before
    // or after the raise, nor the one written after it.
    EXPECT_EQ(sink.bytes, "");
    EXPECT_EQ(sink.writes, 1);
  }
}

// A written chunk's memory serves a later write: the helper hands it back,
// empty, once its bytes are written and wiped.
TEST(WriteBehind, AWrittenChunksBufferComesBackForTheNextWrite) {
  RecordingSink sink;
  WriteBehind behind(sink);
  EXPECT_TRUE(behind.spare().empty());
  std::string chunk(4096, 'a');
  const char* at = chunk.data();
  behind.write(std::move(chunk));
  behind.close();
  const std::string back = behind.spare();
  EXPECT_EQ(back.data(), at);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(sink.bytes, std::string(4096, 'a'));
}

TEST_P(OverlapModes, LeavingByAnErrorStillWritesQueuedChunks) {
  RecordingSink sink;
  try {
    WriteBehind behind(sink, GetParam());
    for (int i = 0; i < 10; ++i) behind.write(std::string(1000, 'a' + i));
    throw std::logic_error("in flight");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "in flight");
  }
  EXPECT_EQ(sink.bytes.size(), 10000u);
  EXPECT_EQ(sink.bytes.back(), 'j');
}

INSTANTIATE_TEST_SUITE_P(Modes, OverlapModes,
                         ::testing::Values(Overlap::THREADED, Overlap::SYNCHRONOUS));

// A source that never ends.
struct Endless final : ByteSource {
  std::string read(std::size_t n) override { return std::string(n, 'z'); }
};

TEST(ReadAhead, ClosingEarlyStopsTheHelperAndDropsItsError) {
  Endless endless;
  // Held in the read after the one handed out and DEPTH queued: by then
  // back-pressure must have stopped the helper from reading further.
  HeldSource src(endless, static_cast<int>(DEPTH) + 2);
  {
    ReadAhead ahead(src, 1024);
    EXPECT_EQ(ahead.read(1024).size(), 1024u);
    src.wait_held();
    src.release();
    // The queue is full, so the helper waits to queue its chunk: close stops it.
    ahead.close();
    ahead.close();
  }
  // DEPTH queued plus the one being read, plus the one handed out; no more.
  EXPECT_EQ(src.reads(), static_cast<int>(DEPTH) + 2);

  CutSource failing("abc", 1, 1);
  { ReadAhead ahead(failing, 1); }  // the queued error is dropped, nothing raised
}

TEST(ReadAhead, HelperThreadIsNamed) {
  struct NameProbe final : ByteSource {
    std::string name;
    std::string read(std::size_t) override {
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      name = buf;
      return {};
    }
  } probe;
  {
    ReadAhead ahead(probe, 8);
    EXPECT_EQ(ahead.read(8), "");
  }
  EXPECT_EQ(probe.name, "morva-read");

  struct NameSink final : ByteSink {
    std::string name;
    void write(std::string_view) override {
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      name = buf;
    }
    void commit() override {}
    void abandon() override {}
  } sink;
  {
    WriteBehind behind(sink);
    behind.write("x");
    behind.close();
  }
  EXPECT_EQ(sink.name, "morva-write");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::io
