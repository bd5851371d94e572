// The calling thread's name and priority: what the system reports for that
// thread, and for no other.
#include "morva/platform/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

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

TEST(Threads, BackgroundWorkLowersItsThreadAloneAndWhatItStarts) {
  const int before = nice_of(::gettid());
  if (before >= 10) GTEST_SKIP() << "this test runs at background priority already";
  int background = 0;
  int started = 0;
  int beside = 0;
  std::thread([&] {
    run_this_thread_in_background();
    background = nice_of(::gettid());
    std::thread([&started] { started = nice_of(::gettid()); }).join();
  }).join();
  std::thread([&beside] { beside = nice_of(::gettid()); }).join();
  EXPECT_GT(background, before);
  EXPECT_EQ(started, background);
  EXPECT_EQ(beside, before);
  EXPECT_EQ(nice_of(::gettid()), before);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
