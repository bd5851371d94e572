// The jobs a worker process runs: "export", "restore" and "cross". Each takes
// its arguments as pipe values, opens its own copies of the files through its
// own adapter, and answers with plain values built field by field from codes,
// counts, ids and paths it wrote: never a value of a file.
#pragma once

#include "morva/api/jobs/worker.hpp"

namespace morva::api {

// The table of the worker's jobs by name.
const WorkerJobs& worker_jobs();

}  // namespace morva::api
