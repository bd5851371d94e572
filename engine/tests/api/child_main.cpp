// The api test program is also the executable of the worker processes its
// tests start: started again with the child marker, it runs the child role
// (with its test jobs) instead of the tests, as the engine's own main does.
#include <gtest/gtest.h>

#include "morva/api/jobs/child_roles.hpp"
#include "morva/platform/process.hpp"
#include "tests/api/worker_support.hpp"

int main(int argc, char** argv) {
  if (auto args = morva::platform::child_arguments(argc, argv)) {
    for (const auto& [key, value] : *args)
      if (key == "role" && value == morva::api::testing::STAND_IN_ROLE)
        return morva::api::testing::stand_in_engine(*args);
    if (auto code = morva::api::run_child_role(*args, morva::api::testing::test_jobs(),
                                               morva::api::testing::test_analysis_server))
      return *code;
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
