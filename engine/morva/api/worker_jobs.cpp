#include "morva/api/worker_jobs.hpp"

namespace morva::api {

const WorkerJobs& worker_jobs() {
  static const WorkerJobs jobs;
  return jobs;
}

}  // namespace morva::api
