// The routes of the user's job root: where it is and whether it can be
// written, choosing another one (or the system picker's choice), the list of
// saved jobs, and showing the root, a job or one of its files in the file
// manager. Paths and names go to the interface only; the log line of a
// change carries a count.
//
// The root is never cached: every request reads the setting again, so a
// change made here or through the settings routes counts from the next
// request. A job's recorded names reach the file manager only as single
// plain names whose target, links followed, stays inside the job folder, so
// a hand-edited manifest cannot point the reveal anywhere else.
//
// Thread safety: no state of its own; handlers may run on many request
// threads at once.
#pragma once

#include <cstddef>

namespace morva::api {

class App;

// The longest folder text PUT /api/workspace accepts, in characters.
inline constexpr std::size_t MAX_FOLDER_CHARS = 1024;
// A picker prompt is used when shorter than this many characters.
inline constexpr std::size_t MAX_PROMPT_CHARS = 200;

// GET /api/workspace, PUT /api/workspace, POST /api/workspace/choose,
// GET /api/workspace/jobs, POST /api/workspace/reveal, in this order.
// Every handler reads the application's job-folder configuration afresh.
void workspace_routes(App& app);

}  // namespace morva::api
