// The answer of the linked-files check in the API's shape: per file, the
// columns outside its zones that hold texts another file's zones replace.
// Positions, counts and header labels only (labels are user data: they go
// to the interface and nowhere else).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morva/api/http/http.hpp"
#include "morva/api/jobs/analysis.hpp"
#include "morva/api/jobs/worker.hpp"
#include "morva/api/routes/file_sessions.hpp"

namespace morva::api {

class App;

// What the linked-files check works with: the open files, the analysis
// process (when it is on, the comparison runs there on its kept copies),
// and otherwise the worker processes with their memory limit.
struct LinkedFilesRoute {
  std::shared_ptr<FileSessions> sessions;
  std::shared_ptr<Analyst> analyst;
  std::shared_ptr<Workers> workers;
  std::int64_t memory_mb = 2048;
};

// POST /api/jobs/cross-check: {"files": [{"fid", "columns", "ranges",
// optional "cleanups" and "renames"}, ...]} (1 to MAX_FILES items) ->
// {"files": [{"fid", "columns": [{"sheet", "col", "count", "label"}]}]}.
// The body is checked whole before anything is compared: not JSON
// "not_json"; no list of 1 to MAX_FILES items "no_targets"; each item as an
// export item whose plan may be empty, its file open ("not_open", unknown:
// FILE_NOT_FOUND) and a plan it has fitting the file. A newer check stops
// the one under way, which then answers CANCELLED (unless it had finished).
// Logs "linked files checked" with the number of columns only.
void linked_files_routes(App& app, LinkedFilesRoute route);

// `reply` is the comparison's answer: {"files": one list per file, in the
// order of `fids`, of {"group": "<sheet id>:<column>", "count", "label"}}.
// A group whose part after its last colon is not all ASCII digits, or whose
// sheet id is empty, is left out; the columns of a file are ordered by
// their group text in code-point order. A reply of another shape, or with
// another number of lists, is INTERNAL "bad_cross_reply".
Json linked_columns(const std::vector<std::string>& fids, const Json& reply);

// The number of columns listed over all files of an answer (for the log).
std::size_t linked_count(const Json& answer);

}  // namespace morva::api
