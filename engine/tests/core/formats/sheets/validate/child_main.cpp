// The validation's test program is also the executable of its pool
// processes: started again with the child marker, it runs the child role
// (the cell check's, or the writer's for the copies its tests write) instead
// of the tests, as the engine's own main does.
//
// The tests pick the road of each check themselves; the whole program also
// runs under the parallel test switch, every worksheet then checked by a pool.
#include <gtest/gtest.h>

#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/platform/process.hpp"

int main(int argc, char** argv) {
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    return morva::core::formats::sheets::run_child(*args);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
