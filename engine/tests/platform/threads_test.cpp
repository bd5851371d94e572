// The calling thread's name and priority: what the system reports for that
// thread, and for no other.
#include "morva/platform/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morva::platform {
namespace MORVA_TEST_FILE {

int nice_of(pid_t tid) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(Threads, ANameLongerThanTheSystemKeepsIsCutNotDropped) {
  std::string seen;
  std::thread([&seen] {
    name_this_thread("morva-a-rather-long-name");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "morva-a-rather-");
}

// Each lowering applies to its thread alone and what that thread starts;
// helpers stay above background work.
TEST(Threads, LoweringAThreadLowersItAloneAndWhatItStarts) {
  const int before = nice_of(::gettid());
  if (before >= 5) GTEST_SKIP() << "this test runs below normal priority already";
  int levels[2] = {};
  int started[2] = {};
  void (*const lowerings[2])() = {run_this_thread_as_helper, run_this_thread_in_background};
  for (int i = 0; i < 2; ++i) {
    std::thread([&, i] {
      lowerings[i]();
      levels[i] = nice_of(::gettid());
      std::thread([&started, i] { started[i] = nice_of(::gettid()); }).join();
    }).join();
  }
  int beside = 0;
  std::thread([&beside] { beside = nice_of(::gettid()); }).join();
  EXPECT_GT(levels[0], before);
  EXPECT_GT(levels[1], levels[0]);
  EXPECT_EQ(started[0], levels[0]);
  EXPECT_EQ(started[1], levels[1]);
  EXPECT_EQ(beside, before);
  EXPECT_EQ(nice_of(::gettid()), before);
}

// Runs of every size against the last, with many equal keys: the order of
// one stable sort, whatever the threads.
TEST(Threads, SortInRunsIsOneStableSort) {
  std::mt19937 random(7);
  for (const std::size_t n : {0, 1, 5, 64, 1000, 4099}) {
    std::vector<std::pair<int, std::size_t>> items;
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int>(random() % 50), i);
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::vector<std::pair<int, std::size_t>> expected = items;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    for (const std::size_t threads : {1, 4}) {
      for (const std::size_t run : {1, 3, 64, 5000}) {
        std::vector<std::pair<int, std::size_t>> sorted = items;
        sort_in_runs(threads, sorted, run, by_key);
        EXPECT_EQ(sorted, expected) << n << " " << threads << " " << run;
      }
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
