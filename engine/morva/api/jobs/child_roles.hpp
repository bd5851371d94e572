// The child roles of the HTTP layer's package: the worker and the analysis
// process. The engine's entry hands every start that carries the child
// marker here first.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/api/jobs/analysis.hpp"
#include "morva/api/jobs/worker.hpp"

namespace morva::api {

// Runs the role `args` name and returns its exit code; nullopt for a role of
// another package. `test_jobs` (test programs only) are the jobs a worker may
// run under TEST_JOBS_ENV; `analysis` makes the analysis process's server.
std::optional<int> run_child_role(const std::vector<std::pair<std::string, std::string>>& args,
                                  const WorkerJobs& test_jobs = {},
                                  const AnalysisServerFactory& analysis = nullptr);

}  // namespace morva::api
