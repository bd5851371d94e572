#include "morva/platform/threads.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace morva::platform {
namespace {

// Shares of a processor when threads want it at once go by niceness: one
// of 19 gets about a seventieth of a normal thread's share and a twentieth of
// a helper's; a helper (5) about a third of a normal thread's.
constexpr int kBackgroundNice = 19;
constexpr int kHelperNice = 5;

void lower_this_thread(int nice) {
  // On Linux a niceness set for a thread id belongs to that thread alone.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
}

}  // namespace

void name_this_thread(const char* name) {
  // The system refuses a longer name instead of cutting it.
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

void run_this_thread_in_background() {
  lower_this_thread(kBackgroundNice);
}

void run_this_thread_as_helper() {
  lower_this_thread(kHelperNice);
}

}  // namespace morva::platform
