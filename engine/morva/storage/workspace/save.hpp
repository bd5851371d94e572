// Saving an export into a job folder, a new one or the job it was reopened
// from, and the two small operations on an existing job: its saved zones
// for the reopening, and the "used" stamp that puts it first in the lists.
//
// A new job is complete or absent: everything is copied in before the
// manifest, which is written last, and a failure removes the whole folder.
// An update stages every new file under a hidden name first and swaps them
// in only when all are there, keeping the replaced files aside until the new
// manifest is written, so that a failure at any step leaves the previous job
// as it was. Log lines (logger "morva.storage.workspace") carry counts only.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "morva/logging_setup/logger.hpp"
#include "morva/storage/workspace/layout.hpp"

namespace morva::storage::workspace {

// Files `req` into a new job folder under `root` (made if missing), or,
// when `req.replace` names a job, into that job (update_job). The state, as
// stored, must fit MAX_STATE: a larger one is E_INVALID_PLAN "too_large"
// before anything is made. A missing source is E_FILE_NOT_FOUND "job", any
// other failure E_WRITE_FAILED "workspace"; after either, no trace of the
// new job is left.
JobInfo save_job(const std::filesystem::path& root, const SaveRequest& req,
                 logging_setup::LogTree& logs);

// Replaces the job's anonymised copies, reports, Key and (when `req` has
// one) saved zones with those of `req`, adds the originals it brought from
// elsewhere, and stamps "updated" and "used". The originals folder, the AI
// outputs, restored files and unknown manifest members are kept. Unknown
// job: E_FILE_NOT_FOUND "job". A failure leaves the job as it was.
JobInfo update_job(const std::filesystem::path& root, std::string_view job_id,
                   const SaveRequest& req, logging_setup::LogTree& logs);

// The zones saved with the job, or nullopt when there are none usable (no
// "state", a file missing, larger than MAX_STATE, not UTF-8 JSON, not an
// object, nested deeper than MAX_JSON_DEPTH). Unknown job: E_FILE_NOT_FOUND
// "job".
std::optional<Json> job_state(const std::filesystem::path& root, std::string_view job_id);

// Sets the manifest's "used" to now. Never fails: an unknown job or a folder
// that refuses the write changes nothing.
void touch_job(const std::filesystem::path& root, std::string_view job_id) noexcept;

}  // namespace morva::storage::workspace
