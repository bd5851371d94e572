// A sequence read ahead on a thread of its own: its items in order, its
// failure after the items made before it, and its source read and closed on
// that thread alone, also when the consumer leaves early.
#include "morva/platform/read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morva::platform {
namespace MORVA_TEST_FILE {

// Counts 0, 1, ... up to `count` (past it: raises, when `fail`), noting
// which threads read and closed it.
struct Counting {
  int count;
  bool fail = false;
  std::atomic<int> made{0};
  std::atomic<int> closed{0};
  std::thread::id reader{};
  std::thread::id closer{};

  base::Pull<int> pull() {
    return base::Pull<int>(
        [this]() -> std::optional<int> {
          reader = std::this_thread::get_id();
          if (made == count) {
            if (fail) throw std::runtime_error("source failed");
            return std::nullopt;
          }
          return made++;
        },
        [this] {
          closer = std::this_thread::get_id();
          ++closed;
        });
  }
};

TEST(ReadAhead, GivesEveryItemInOrderFromAThreadOfItsOwn) {
  // Several batches and a last partial one; none at all; exactly one batch.
  for (const int count : {1000, 0, 4}) {
    SCOPED_TRACE(count);
    Counting source{count};
    base::Pull<int> ahead = read_ahead(source.pull(), 4, 2);
    std::vector<int> got;
    while (std::optional<int> item = ahead.next()) got.push_back(*item);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(ahead.next(), std::nullopt);
    EXPECT_EQ(source.closed, 1);
    EXPECT_NE(source.reader, std::this_thread::get_id());
    EXPECT_EQ(source.closer, source.reader);
  }
}

TEST(ReadAhead, AFailureComesAfterTheItemsMadeBeforeIt) {
  // Failing inside a batch and right at a batch's end.
  for (const int count : {10, 8}) {
    SCOPED_TRACE(count);
    Counting source{count, true};
    base::Pull<int> ahead = read_ahead(source.pull(), 4, 2);
    std::vector<int> got;
    std::string failure;
    try {
      while (std::optional<int> item = ahead.next()) got.push_back(*item);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, "source failed");
    EXPECT_EQ(got.size(), static_cast<std::size_t>(count));
    EXPECT_FALSE(ahead.is_open());
    EXPECT_EQ(ahead.next(), std::nullopt);
  }
}

TEST(ReadAhead, LeavingEarlyStopsTheReaderAndClosesTheSourceOnItsThread) {
  Counting source{1'000'000};
  {
    base::Pull<int> ahead = read_ahead(source.pull(), 16, 2);
    EXPECT_EQ(ahead.next(), 0);
    EXPECT_EQ(ahead.next(), 1);
  }
  EXPECT_EQ(source.closed, 1);
  EXPECT_EQ(source.closer, source.reader);
  EXPECT_NE(source.closer, std::this_thread::get_id());
  // The reader waits for room: at most the batches queued, the one being
  // taken and the one in the making were made.
  EXPECT_LE(source.made, 16 * 4);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
