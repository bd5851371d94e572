/*
 * Builds, on first use, one shared table from job name to job.
 */
#include "morva/api/worker_jobs.hpp"

#include "morva/api/cross_job.hpp"

namespace morva::api {

const WorkerJobs& worker_jobs() {
  static const WorkerJobs jobs = {
      {"cross", cross_job},
  };
  return jobs;
}

}  // namespace morva::api
