// The reason texts of the routes over the user's job folders: the workspace
// setting, saving a job, reopening one, restoring from one and revealing one.
// A job that is not found and a job folder that cannot be written keep the
// job-folder reasons of storage ("job", "workspace", storage/reasons.hpp).
#pragma once

namespace morva::api::reasons {

// INVALID_PLAN: a job name, a folder, a job state, a job id or a path that is
// not of its form (a control character, a relative folder, a state too large).
inline constexpr const char* BAD_NAME = "bad_name";
inline constexpr const char* BAD_FOLDER = "bad_folder";
inline constexpr const char* BAD_STATE = "bad_state";
inline constexpr const char* BAD_JOB = "bad_job";
inline constexpr const char* BAD_PATH = "bad_path";
// FILE_NOT_FOUND: a folder given that is no folder.
inline constexpr const char* FOLDER = "folder";
// No workspace is set up to save into or read from (WRITE_FAILED when
// saving, FILE_NOT_FOUND when reading).
inline constexpr const char* NO_WORKSPACE = "no_workspace";

}  // namespace morva::api::reasons
