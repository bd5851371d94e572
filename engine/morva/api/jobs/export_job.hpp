// The worker's side of an export: the job "export" that a worker process
// runs for the export driver (export_jobs.hpp). Stage: the export road's
// worker end — zone plans to targets, one pipeline run over every file with
// one session, each copy and report committed where the engine asked.
//
// Arguments, a list in this order: the members (one map per file: "path",
// "password" (text or null), "columns", "ranges", "cleanups" (null or a
// list of codes), "renames" (null or a map sheet id -> name), "dest"), the
// export's temporary folder (it exists and is empty), the session secret
// (bytes), the report language and whether a Key is wanted.
//
// Result: {"files": one entry per member, in order, each {"summary" (the
// export summary plus "renamed", and "sheet"/"col" on each zone whose
// target is a cell range), "ok", "out", "report" (path or null), "cleanups"
// (the applied codes less those every export cleans)}, "key": null or
// {"tags" (bytes each), "digest" (bytes), "renames", "auto_names",
// "shared_text"}}. The key entry is there only when a Key was wanted and
// at least one copy passed validation.
//
// What comes back is built field by field from codes, counts, ids, paths
// the job wrote, sheet names of the copy, pair tags and the zone digest:
// never a value of a file. Whatever ends the job, the set of originals is
// wiped, then the Key material, then every file opened is detached from
// the token and closed, in opening order. Each member opens in its own new
// folder "f<n>" (0700) of the temporary folder, which the caller removes.
//
// A task whose arguments are not of this shape is INTERNAL "bad_task".
#pragma once

#include "morva/api/jobs/worker.hpp"

namespace morva::api {

inline constexpr const char* BAD_TASK = "bad_task";

Value export_job(WorkerContext& context);

}  // namespace morva::api
