/*
 * Exercises a log of decision rows that one side publishes and another side reads through a file
 * descriptor. Each record carries a place in the file, and wait_past reads records until one names
 * a place beyond the one asked for, adding their rows to those the feed already holds. The last
 * record is published at EVERY_CELL, which is beyond every place the tests ask for. The tests also
 * cover a reader that waits on a writing thread, a feed without a log, refused records, and what
 * is left of the log after its owner is destroyed.
 */
#include "morva/core/formats/sheets/xlsx/writer/decision_log.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "morva/platform/fd.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

CacheKey key(int n) {
  CacheKey k;
  k.target_id = "z1";
  k.col = 3;
  k.type = CellType::NUMBER;
  k.body = base::SecretString("<v>" + std::to_string(n) + "</v>");
  return k;
}

DecisionTable rows_of(int from, int to) {
  DecisionTable rows;
  for (int n = from; n < to; ++n) rows.add(key(n), {WireDecision::Code::KEEP, {}});
  return rows;
}

std::int64_t size_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_size;
}

TEST(DecisionLogTest, AFeedReadsTheRecordsThatPassThePlaceAskedFor) {
  DecisionLog log;
  DecisionTable first = rows_of(0, 3);
  log.publish(first, log_place(1, 0));
  EXPECT_EQ(first.size(), 0u);  // handed over
  DecisionTable none;
  // A record without rows still moves the place forward, so a reader learns that nothing was
  // decided up to chunk 4, offset 10.
  log.publish(none, log_place(4, 10));
  DecisionTable last = rows_of(3, 5);
  log.publish(last, EVERY_CELL);

  DecisionFeed feed(log.fd());
  feed.wait_past(log_place(0, 500));
  EXPECT_EQ(feed.size(), 3u);
  feed.wait_past(log_place(0, 9));  // passed already
  EXPECT_EQ(feed.size(), 3u);
  feed.wait_past(log_place(1, 0));  // the empty record passes it
  EXPECT_EQ(feed.size(), 3u);
  // The second record stands exactly at this place and so does not pass it. The feed has to read
  // on to the EVERY_CELL record, which brings rows 3 and 4.
  feed.wait_past(log_place(4, 10));
  ASSERT_EQ(feed.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(feed.key(i) == CacheKeyRef(key(static_cast<int>(i)))) << i;
    EXPECT_EQ(feed.decision(i).code, WireDecision::Code::KEEP) << i;
  }
  feed.wait_past(log_place(1'000'000, 7));
  EXPECT_EQ(feed.size(), 5u);
  // Places follow file order: chunk first, then offset.
  EXPECT_LT(log_place(0, 2'000'000), log_place(1, 0));
  EXPECT_LT(log_place(3, 5), log_place(3, 6));
}

TEST(DecisionLogTest, AFeedWaitsForTheParentToWrite) {
  DecisionLog log;
  DecisionFeed feed(log.fd());
  // Declared after the log and the feed, so the thread is joined before either of them is
  // destroyed.
  std::jthread parent([&log] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    DecisionTable rows = rows_of(0, 2);
    log.publish(rows, log_place(0, 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    DecisionTable more = rows_of(2, 4);
    log.publish(more, EVERY_CELL);
  });
  // The record at offset 40 passes offset 10, so the wait ends with two rows although the log is
  // not finished.
  feed.wait_past(log_place(0, 10));
  EXPECT_EQ(feed.size(), 2u);
  // The log has grown past what the feed had mapped: the rows read before
  // are read in the grown log.
  feed.wait_past(log_place(5, 0));
  ASSERT_EQ(feed.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(feed.key(i) == CacheKeyRef(key(static_cast<int>(i)))) << i;
  }
}

TEST(DecisionLogTest, WithoutALogEveryCellIsPassedAndUndecided) {
  DecisionFeed feed(-1);
  feed.wait_past(log_place(1'000'000, 0));
  EXPECT_EQ(feed.size(), 0u);
}

TEST(DecisionLogTest, RecordsThatGoBackOrBreakAreRefused) {
  DecisionLog log;
  DecisionTable rows = rows_of(0, 1);
  log.publish(rows, 3);
  DecisionTable again;
  // Places must rise strictly: publishing at 3 a second time is refused, even with no rows.
  EXPECT_MORVA_ERROR(log.publish(again, 3), ErrorCode::INTERNAL, "bad_message");

  // Written by hand: a record that names an earlier place than the one
  // before it, and one whose body does not decode.
  const auto feed_of = [](const std::string& bytes) {
    platform::Fd fd(::memfd_create("test-log", MFD_CLOEXEC));
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
  };
  const std::string body = encode_decision_rows(rows_of(0, 1));
  const std::string record = encode_chunk_header(2, static_cast<std::int64_t>(body.size())) + body;
  const std::string earlier =
      record + encode_chunk_header(1, static_cast<std::int64_t>(body.size())) + body;
  const platform::Fd back = feed_of(earlier);
  DecisionFeed back_feed(back.get());
  // Asking for 5 forces the feed past the first record, whose place is only 2, and on to the
  // second, whose place falls back to 1. Asking for less than 2 would end before the bad record.
  EXPECT_MORVA_ERROR(back_feed.wait_past(5), ErrorCode::INTERNAL, "bad_message");

  const platform::Fd broken = feed_of(encode_chunk_header(EVERY_CELL, 3) + "abc");
  DecisionFeed broken_feed(broken.get());
  EXPECT_MORVA_ERROR(broken_feed.wait_past(0), ErrorCode::INTERNAL, "bad_message");
}

TEST(DecisionLogTest, TheLogIsEmptiedWhenItGoes) {
  platform::Fd copy;
  {
    DecisionLog log;
    DecisionTable rows = rows_of(0, 50);
    log.publish(rows, EVERY_CELL);
    // The duplicate refers to the same open file, so its size can still be read after the log has
    // closed its own descriptor. Closing alone would leave the size unchanged; the 0 below shows
    // that the contents were cut off.
    copy.reset(::dup(log.fd()));
    EXPECT_GT(size_of(copy.get()), 50);
  }
  EXPECT_EQ(size_of(copy.get()), 0);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
