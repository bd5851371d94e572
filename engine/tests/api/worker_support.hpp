// The test jobs that the api test program offers its worker processes under
// MORVA_TEST_JOBS, and the child role of a stand-in engine that a test can
// kill. The program's own main hands child starts to them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "morva/api/worker.hpp"

namespace morva::api::testing {

// The role of a stand-in engine: it runs "tests:hold" in a worker and writes
// the worker's pid to the descriptor "out", then waits to be killed.
inline constexpr std::string_view STAND_IN_ROLE = "test-engine";

const WorkerJobs& test_jobs();
int stand_in_engine(const std::vector<std::pair<std::string, std::string>>& args);

// Sets or removes MORVA_TEST_JOBS for the children started from now on.
void allow_test_jobs(const char* value);

}  // namespace morva::api::testing
