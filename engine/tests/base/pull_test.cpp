/*
 * Exercises Pull, a single-pass source built from a generator and a close hook, mainly for one
 * promise: the hook runs exactly once, however the pull ends. Counters captured by the lambdas
 * record generator calls and hook runs, and the tests read them after the pull has been drained,
 * closed, moved, assigned over or destroyed. Failures thrown by either function, move-only state
 * and mapped pulls are covered too. The last test puts a thread behind a bounded queue, where
 * closing must also stop and join that thread.
 */
#include "morva/base/pull.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ranges>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morva::base {
namespace MORVA_TEST_FILE {

// Checked at compile time: losing the iterator concept would break the build rather than a test.
static_assert(std::input_iterator<Pull<int>::iterator>);
static_assert(std::ranges::input_range<Pull<int>>);

// A source of 0..count-1 that records how it is used.
struct Probe {
  int pulls = 0;   // generator calls
  int closes = 0;  // close hook runs
};

// The lambdas hold the probe by reference, so it must be declared before the pull and outlive it.
// The counter i lives inside the mutable generator, so each pull counts from 0.
Pull<int> counting(Probe& probe, int count) {
  return Pull<int>(
      [&probe, count, i = 0]() mutable -> std::optional<int> {
        ++probe.pulls;
        // Guards the order of the two functions: once the hook has run, the generator may not be
        // called again.
        EXPECT_EQ(probe.closes, 0) << "pulled after close";
        if (i >= count) return std::nullopt;
        return i++;
      },
      [&probe] { ++probe.closes; });
}

TEST(PullTest, DrainsInOrderAndClosesWhenDry) {
  Probe probe;
  auto pull = counting(probe, 3);
  EXPECT_EQ(pull.collect(), (std::vector<int>{0, 1, 2}));
  // Released as soon as the source ran dry, not only at destruction.
  EXPECT_EQ(probe.closes, 1);
  EXPECT_FALSE(pull.is_open());
  EXPECT_EQ(pull.next(), std::nullopt);
  // Three items plus the call that returned nullopt make 4; the next() above on the closed pull
  // must not reach the generator.
  EXPECT_EQ(probe.pulls, 4);
}

// Each case receives an open pull and leaves it in some state; the pull is then destroyed, and
// only afterwards is the count read. A hook that ran twice shows up just as one that never ran.
TEST(PullTest, EveryWayOfAbandoningClosesExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(Pull<int>&)> abandon;
  };
  const Case cases[] = {
      {"destroyed after two items",
       [](Pull<int>& p) {
         p.next();
         p.next();
       }},
      {"closed twice, then destroyed",
       [](Pull<int>& p) {
         p.next();
         p.close();
         p.close();
       }},
      {"never pulled", [](Pull<int>&) {}},
      {"assigned over",
       [](Pull<int>& p) {
         p.next();
         // After this p holds the empty pull, so its destruction can no longer close the old
         // source; the assignment has to.
         p = Pull<int>();
       }},
      {"moved from, the new owner destroyed",
       [](Pull<int>& p) {
         p.next();
         // other is destroyed when this lambda returns and closes the source there. The emptied p
         // is destroyed later by the loop and must not close it again.
         Pull<int> other = std::move(p);
         other.next();
       }},
      {"range-for left by break",
       [](Pull<int>& p) {
         // Breaking at the second item leaves the source open with items to come; the pull's
         // destruction then closes it.
         for (int v : p)
           if (v == 1) break;
       }},
      {"drained, then closed",
       [](Pull<int>& p) {
         p.collect();
         p.close();
       }},
  };
  for (const auto& c : cases) {
    Probe probe;
    {
      auto pull = counting(probe, 5);
      c.abandon(pull);
    }
    EXPECT_EQ(probe.closes, 1) << c.name;
  }
}

TEST(PullTest, RangeForVisitsEveryItem) {
  Probe probe;
  auto pull = counting(probe, 4);
  std::vector<int> seen;
  for (int& v : pull) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(probe.closes, 1);

  // A default-constructed pull has no source: the loop body never runs and is_open() is false.
  Pull<int> empty;
  for (int v : empty) ADD_FAILURE() << v;
  EXPECT_FALSE(empty.is_open());
}

TEST(PullTest, GeneratorErrorClosesTheSourceAndPropagates) {
  int closes = 0;
  Pull<int> pull(
      [i = 0]() mutable -> std::optional<int> {
        // i stays 2 after the throw, so another generator call would throw again. The nullopt
        // expected below therefore shows that next() no longer calls it.
        if (i == 2) throw std::runtime_error("broken stream");
        return i++;
      },
      [&closes] { ++closes; });
  EXPECT_EQ(pull.next(), 0);
  EXPECT_EQ(pull.next(), 1);
  EXPECT_THROW(pull.next(), std::runtime_error);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(pull.next(), std::nullopt);
  pull.close();
  EXPECT_EQ(closes, 1);
}

TEST(PullTest, CloseErrorReachesAnExplicitCloseOnlyOnce) {
  int closes = 0;
  auto failing_close = [&closes] {
    // Counted before the throw, so a hook that fails still counts as run. A failed close is final:
    // neither a second close() nor the destructor tries it again.
    ++closes;
    throw std::runtime_error("flush failed");
  };
  {
    Pull<int> pull([]() -> std::optional<int> { return 7; }, failing_close);
    EXPECT_THROW(pull.close(), std::runtime_error);
    EXPECT_NO_THROW(pull.close());
  }
  EXPECT_EQ(closes, 1);
  // From the destructor the error is dropped, never thrown.
  {
    Pull<int> pull([]() -> std::optional<int> { return 7; }, failing_close);
  }
  EXPECT_EQ(closes, 2);
  // Running dry closes the source inside next(), which reports the failure.
  Pull<int> dry([]() -> std::optional<int> { return std::nullopt; }, failing_close);
  EXPECT_THROW(dry.next(), std::runtime_error);
  EXPECT_EQ(closes, 3);
}

TEST(PullTest, SourcesMayOwnMoveOnlyState) {
  // The unique_ptr makes the generator lambda move-only, so this compiles only if Pull can store
  // callables that cannot be copied.
  auto owned = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  auto* raw = owned.get();
  bool released = false;
  Pull<std::string> pull(
      [items = std::move(owned), i = std::size_t{0}]() mutable -> std::optional<std::string> {
        if (i >= items->size()) return std::nullopt;
        return (*items)[i++];
      },
      [&released] { released = true; });
  EXPECT_EQ(pull.next(), "a");
  // Read through the raw pointer before close(), while the generator still owns the vector.
  EXPECT_EQ(raw->size(), 2u);
  pull.close();
  EXPECT_TRUE(released);
}

TEST(PullTest, MapClosesTheSourceItTookOver) {
  Probe probe;
  {
    auto doubled = counting(probe, 10).map([](int v) { return std::to_string(v * 2); });
    EXPECT_EQ(doubled.next(), "0");
    EXPECT_EQ(doubled.next(), "2");
    // The mapped pull owns the source but has not ended yet, so nothing may be closed before the
    // block does.
    EXPECT_EQ(probe.closes, 0);
  }
  EXPECT_EQ(probe.closes, 1);

  Probe drained;
  auto all = counting(drained, 3).map([](int v) { return v + 1; });
  EXPECT_EQ(all.collect(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drained.closes, 1);
  EXPECT_EQ(pull_from<int>({4, 5}).map([](int v) { return v * v; }).collect(),
            (std::vector<int>{16, 25}));
}

// A reader thread feeding a bounded queue: the pattern's threaded case.
// Closing must stop and join the thread even while it waits on a full queue.
class ThreadedSource {
 public:
  explicit ThreadedSource(std::size_t capacity) : capacity_(capacity) {
    worker_ = std::thread([this] {
      for (int i = 0;; ++i) {
        std::unique_lock lock(mutex_);
        // The predicate is tested under the lock before sleeping, so a notification sent earlier
        // is not lost, and a spurious wake-up goes back to waiting.
        space_.wait(lock, [this] { return stop_ || queue_.size() < capacity_; });
        if (stop_) break;
        queue_.push_back(i);
        ready_.notify_one();
      }
    });
  }
  ~ThreadedSource() { stop(); }

  // The wait ends only when an item arrives, not on stop_, so this is to be called before stop().
  // Pull keeps that order by never pulling after its close hook.
  std::optional<int> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty(); });
    const int item = queue_.front();
    queue_.pop_front();
    space_.notify_one();
    return item;
  }

  // The flag is set under the mutex so the worker cannot miss it between testing its predicate and
  // going to sleep. The lock is released before the join, since the worker needs the mutex to wake
  // and leave. A second call, such as the destructor's after the close hook, finds nothing to
  // join.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  bool joined() const { return !worker_.joinable(); }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable space_;
  std::condition_variable ready_;
  std::deque<int> queue_;
  bool stop_ = false;
  std::thread worker_;
};

TEST(PullTest, AbandoningAThreadedSourceJoinsItsThread) {
  // Shared by the test and both lambdas, so the source survives the pull and can be asked whether
  // its thread was joined.
  auto source = std::make_shared<ThreadedSource>(2);
  {
    Pull<int> pull([source] { return source->next(); }, [source] { source->stop(); });
    EXPECT_EQ(pull.next(), 0);
    EXPECT_EQ(pull.next(), 1);
    // With room for two, item 2 can be queued only after an earlier next() has made space, so this
    // also proves that the worker wakes up again.
    EXPECT_EQ(pull.next(), 2);
    EXPECT_FALSE(source->joined());
  }
  EXPECT_TRUE(source->joined());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::base
