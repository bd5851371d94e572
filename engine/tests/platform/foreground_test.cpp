// Background work's turn: at once when no foreground work runs, after the
// last of it ends, or when the waiter is told to stop.
#include "morva/platform/foreground.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

namespace morva::platform {
namespace MORVA_TEST_FILE {

TEST(ForegroundWork, WithoutForegroundWorkTheTurnComesAtOnce) {
  const ForegroundWork work;
  int asked = 0;
  work.wait_for_turn([&asked] { return ++asked > 0; });
  EXPECT_EQ(asked, 0);
}

TEST(ForegroundWork, TheTurnComesWhenTheLastScopeEnds) {
  ForegroundWork work;
  std::optional<ForegroundWork::Scope> first(std::in_place, work);
  std::optional<ForegroundWork::Scope> second(std::in_place, work);
  std::future<void> waiter = std::async(std::launch::async, [&work] { work.wait_for_turn({}); });
  first.reset();
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
  second.reset();
  waiter.get();
}

TEST(ForegroundWork, AStopEndsTheWait) {
  ForegroundWork work;
  const ForegroundWork::Scope running(work);
  std::atomic<bool> stop{false};
  std::future<void> waiter =
      std::async(std::launch::async, [&] { work.wait_for_turn([&stop] { return stop.load(); }); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
  stop = true;
  waiter.get();
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
