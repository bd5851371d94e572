// The worker job "cross": the linked-files check of a multi-file session on
// the worker's own copies of the files. Each member file is opened in its own
// sub-folder of the job's temporary folder (f1, f2, ... in member order) and
// compared with the others through the core's linked-files check; the answer
// holds column keys, header labels and counts, never a value.
//
// The analysis process runs the same comparison on the copies it keeps; the
// two share the plan reading and the shape of the answer from here, so both
// roads answer alike.
//
// Stage: the worker jobs of the background jobs.
#pragma once

#include <vector>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/api/jobs/worker.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/model.hpp"
#include "morva/jobs/pipeline/cross.hpp"

namespace morva::api {

// The worker job. Arguments: [members, tmp_dir]; each member a map with
// "path" (text), "password" (text or null), "columns" and "ranges" (the
// file's zone plan, both possibly empty). Answer: {"files": one list per
// member, in order, of {"group", "label", "count"}}. The sub-folders are
// made owner-only and left for the caller, which removes `tmp_dir`; every
// file opened is closed, in opening order, whatever happens. Arguments of
// another shape (INTERNAL "bad_job_args"), a missing `tmp_dir` or an
// existing sub-folder (INTERNAL "bad_job_folder", with the "errno") are
// faults of the caller; open, plan and cancel errors pass as they are.
Value cross_job(WorkerContext& context);

// A member's targets for the comparison: none for a plan without columns
// and ranges (a file without zones still takes part), else the plan's.
std::vector<core::Target> cross_targets(core::formats::sheets::SheetsFile& sf, const Value& columns,
                                        const Value& ranges);

// The comparison's answer as it crosses a pipe: {"files": per member, the
// list of {"group", "label", "count"}}.
Value cross_answer(const std::vector<std::vector<core::pipeline::CrossColumn>>& found);

}  // namespace morva::api
