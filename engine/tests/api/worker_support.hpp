// The test jobs that the api test program offers its worker processes under
// MORVA_TEST_JOBS, and the child role of a stand-in engine that a test can
// kill. The program's own main hands child starts to them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "morva/api/jobs/analysis.hpp"
#include "morva/api/jobs/worker.hpp"

namespace morva::api::testing {

// The role of a stand-in engine: it starts its analysis process and runs
// "tests:hold" in a worker, writes the analysis process's pid and then the
// worker's, one a line, to the descriptor "out", then waits to be killed.
inline constexpr std::string_view STAND_IN_ROLE = "test-engine";

const WorkerJobs& test_jobs();

// The analysis server of the test program. Each op's first argument picks
// what it does: "quick" answers {"op", "key"} at once; "wait" writes a byte to
// the FIFO named by the second argument, then checks its token until stopped;
// "hold" writes that byte, then waits for a byte on the FIFO named by the
// third; "exit70" ends the process as its memory guard would, "exit137" with
// the code a kill by signal 9 leaves in a shell; "raise" fails
// with E_BAD_PASSWORD; "throw" with an unexpected failure; "closed" answers
// the keys closed so far. A request whose first argument is no mode (a plan,
// a list of members) goes to the engine's own server.
std::unique_ptr<AnalysisServer> test_analysis_server(logging_setup::LogTree& logs);
int stand_in_engine(const std::vector<std::pair<std::string, std::string>>& args);

// Sets or removes MORVA_TEST_JOBS for the children started from now on.
void allow_test_jobs(const char* value);

}  // namespace morva::api::testing
