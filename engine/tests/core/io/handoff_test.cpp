// The hand-off between a helper thread and its owner: order, the end, a
// failure raised once, and every item dropped at a stop given to `drop`.
#include "morva/core/io/handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace MORVA_TEST_FILE {

TEST(Handoff, ItemsInOrderThenTheEnd) {
  Handoff<int> handoff(2);
  std::thread helper([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(handoff.put(i));
    handoff.end();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(handoff.take(), i);
  EXPECT_FALSE(handoff.take());
  EXPECT_FALSE(handoff.take());
  helper.join();
}

TEST(Handoff, AFailureComesAfterTheItemsBeforeItAndOnce) {
  Handoff<int> handoff(4);
  handoff.put(1);
  try {
    raise_error(ErrorCode::FILE_CORRUPT, "bad_part");
  } catch (...) {
    handoff.fail(std::current_exception());
  }
  EXPECT_EQ(handoff.take(), 1);
  EXPECT_MORVA_ERROR(handoff.take(), ErrorCode::FILE_CORRUPT, "bad_part");
  EXPECT_FALSE(handoff.take());
}

TEST(Handoff, AStopWakesTheHelperAndDropsEveryWaitingItem) {
  std::vector<std::string> dropped;
  Handoff<std::string> handoff(1, [&](std::string& s) { dropped.push_back(s); });
  bool refused = false;
  std::thread helper([&] {
    handoff.put("first");
    refused = !handoff.put("blocked until the stop");  // the queue is full
  });
  // Whenever the stop comes, before, between or during the puts, both items
  // end up dropped in order and the helper is not left waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  handoff.stop();
  helper.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(dropped, (std::vector<std::string>{"first", "blocked until the stop"}));
  EXPECT_FALSE(handoff.take());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::io
