// Filing the last export into a job folder, and reopening a saved job:
//
//   POST /api/files/{fid}/save           the export's originals, copies,
//        reports, its Key (when the export gathered key material) and the
//        interface's zone state, into a new job or the job it was reopened
//        from ("replace");
//   GET  /api/workspace/jobs/{job}/reopen which originals to open, whether
//        the job has a Key, and the saved zone state; nothing is opened;
//   POST /api/workspace/jobs/{job}/secret the Key opened with the originals
//        now open, and its export's secret taken back into the file session,
//        so the same originals get the same fakes as in that export.
//
// Names recorded in a job's manifest are the user's (or someone else's, for
// a job received from another person): the job-folder layer turns one into
// a path only when it is one plain name that stays inside the job folder.
// Nothing here logs a name, a path or a job id; errors carry reasons only.
//
// Every handler runs on a thread of the HTTP server's pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "morva/api/http/http.hpp"
#include "morva/api/routes/file_sessions.hpp"

namespace morva::api {

class App;

// The longest job name and job id a save takes, in code points.
inline constexpr std::size_t MAX_JOB_NAME = 200;
// The largest save body: the longest zone state written with escapes at its
// widest, with room for the other members.
inline constexpr std::size_t MAX_SAVE_BODY = 32 * 1024 * 1024;

// The length of `value` written as compact JSON with ", " and ": " between
// items, every character outside printable ASCII escaped (two escapes for a
// character beyond the Basic Multilingual Plane). Walks the value without
// recursion.
std::size_t escaped_json_length(const Json& value);

// Registers the three routes. `job_root` answers the user's job root; empty:
// saving needs a folder, and reopening and the secret find no job.
void job_save_routes(App& app, std::shared_ptr<FileSessions> sessions,
                     std::function<std::filesystem::path()> job_root);

}  // namespace morva::api
