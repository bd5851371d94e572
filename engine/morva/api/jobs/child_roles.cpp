/*
 * Reads the role argument and hands the whole start to the matching main function, whose result
 * becomes the exit code.
 */
#include "morva/api/jobs/child_roles.hpp"

#include "morva/api/jobs/worker_jobs.hpp"

namespace morva::api {

std::optional<int> run_child_role(const std::vector<std::pair<std::string, std::string>>& args,
                                  const WorkerJobs& test_jobs,
                                  const AnalysisServerFactory& analysis) {
  // Without a role argument this is an empty optional, which equals neither role, so the result is
  // nullopt.
  const auto role = child_arg(args, ROLE_ARG);
  if (role == WORKER_ROLE) return worker_main(args, worker_jobs(), test_jobs);
  if (role == ANALYSIS_ROLE)
    return analyst_main(args,
                        analysis ? analysis : AnalysisServerFactory(standard_analysis_server));
  return std::nullopt;
}

}  // namespace morva::api
