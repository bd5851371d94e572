// The validation's test program is also the executable of its pool
// processes: started again with the child marker, it runs the child role
// (the cell check's, or the writer's for the copies its tests write) instead
// of the tests, as the engine's own main does.
//
// The tests pick the road of each check themselves; the whole program also
// runs under the parallel test switch, every worksheet then checked by a pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/process.hpp"
#include "tests/core/formats/sheets/validate/pool_support.hpp"

namespace {

namespace xlsx = morva::core::formats::sheets::xlsx;

// A pool process that takes its task, counts one byte and holds the task
// until it is killed: a process lost mid-run, whenever the test looks.
std::string hold_task(const xlsx::ShardInput& in, std::string&) {
  if (in.counter) in.counter->add(1);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    for (const auto& [key, value] : *args) {
      if (key == "role" && value == morva::core::formats::sheets::testing::HOLDING_ROLE) {
        return xlsx::serve_shard_pool(*args, hold_task);
      }
    }
    return morva::core::formats::sheets::run_child(*args);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
