/*
 * Builds the table that ties each job name to its function on the first call and returns that same
 * map ever after, so references into it stay valid.
 */
#include "morva/api/jobs/worker_jobs.hpp"

#include "morva/api/jobs/cross_job.hpp"
#include "morva/api/jobs/export_job.hpp"
#include "morva/api/jobs/restore_job.hpp"

namespace morva::api {

const WorkerJobs& worker_jobs() {
  static const WorkerJobs jobs = {
      {"cross", cross_job},
      {"export", export_job},
      {std::string(REPLAY_JOB), replay_job},
      {std::string(RESTORE_JOB), restore_job},
  };
  return jobs;
}

}  // namespace morva::api
