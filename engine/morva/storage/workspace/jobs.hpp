// The job root and its jobs: where the root is, making it and testing it for
// writing, listing the jobs newest first, and turning a job id from a
// request into its folder. Every other operation reaches a job through
// job_folder or get_job, so the id check here is the guard against ids that
// point anywhere but a job folder directly inside the root.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/storage/workspace/layout.hpp"

namespace morva::storage::workspace {

inline constexpr std::size_t DEFAULT_JOB_LIMIT = 1000;

// The user's Documents folder (XDG_DOCUMENTS_DIR of user-dirs.dirs in the
// XDG config folder, when it names an absolute folder or one under $HOME;
// else ~/Documents) joined with ROOT_NAME. Touches nothing.
std::filesystem::path default_root();
// default_root() for no setting or an empty one; else the setting as a path,
// a leading "~" (alone or before "/") replaced by the home folder.
std::filesystem::path root_of(const std::optional<std::string>& setting);
// Creates the root with its missing parents (each new folder 0700) and
// checks that the engine may write into it: E_WRITE_FAILED "workspace"
// (errno EACCES) when it may not, or the creation's own failure.
std::filesystem::path ensure_root(const std::filesystem::path& root);

// The jobs directly in `root`, most recently used or made first (equal
// times in listing order), at most `limit`. Folders whose name begins with
// ".", links, files and folders without a readable manifest are left out,
// and so is an entry that cannot be looked at; the scan goes on past it.
// Never fails: a missing root lists empty.
std::vector<JobInfo> list_jobs(const std::filesystem::path& root,
                               std::size_t limit = DEFAULT_JOB_LIMIT);

// The folder of job `job_id`: E_FILE_NOT_FOUND "job" when the id is empty,
// ".", "..", holds "/", "\" or NUL or begins with a drive ("C:"), or when
// the entry of that name in `root` is not a real folder (a link is not) with
// a readable manifest. The error carries neither the id nor a path.
std::filesystem::path job_folder(const std::filesystem::path& root, std::string_view job_id);
// job_folder, then the job's record; fails the same way.
JobInfo get_job(const std::filesystem::path& root, std::string_view job_id);

}  // namespace morva::storage::workspace
