// The reasons (the "reason" param) of the engine errors local storage raises
// through raise_error (core/errors.hpp). A failure of the file system keeps
// its errno as the param "errno"; no error names a path.
#pragma once

namespace morva::storage::reason {

// An application folder cannot be made or restricted (WRITE_FAILED).
inline constexpr const char* APP_FOLDER = "app_folder";
// No home folder to place the per-user folders under (FILE_NOT_FOUND).
inline constexpr const char* NO_HOME = "no_home";
// A private atomic write failed: creating, writing, syncing or renaming its
// temporary file (WRITE_FAILED).
inline constexpr const char* PRIVATE_WRITE = "private_write";
// A temporary job folder cannot be made (WRITE_FAILED); "temp_names" when
// every drawn name was taken.
inline constexpr const char* TEMP_FOLDER = "temp_folder";
inline constexpr const char* TEMP_NAMES = "temp_names";
// The settings document is refused; the param "count" holds the number of
// problems (SETTINGS_INVALID).
inline constexpr const char* INVALID_SETTINGS = "invalid_settings";
// A broken settings file cannot be moved to its backup name (WRITE_FAILED).
inline constexpr const char* SETTINGS_BACKUP = "settings_backup";
// A value that TOML cannot hold (a null, an integer beyond 64 bits) reached
// the settings writer (INTERNAL).
inline constexpr const char* SETTINGS_NOT_TOML = "settings_not_toml";

// Zone profiles: a stored file larger than the read limit (PROFILE_INVALID,
// and INVALID_PLAN when a save would write one); a file that cannot be read,
// is not UTF-8 or not JSON (PROFILE_INVALID); a document that is not a valid
// profile of its id (PROFILE_INVALID); a profile without zones or with too
// many (INVALID_PLAN); a name empty or too long (INVALID_PLAN).
inline constexpr const char* TOO_LARGE = "too_large";
inline constexpr const char* UNREADABLE = "unreadable";
inline constexpr const char* SCHEMA = "schema";
inline constexpr const char* NO_ZONES = "no_zones";
inline constexpr const char* BAD_NAME = "bad_name";
// The profiles folder cannot be listed, or a profile file cannot be removed
// (WRITE_FAILED).
inline constexpr const char* PROFILE_FOLDER = "profile_folder";
// The recent-files list cannot be removed (WRITE_FAILED).
inline constexpr const char* RECENT_CLEAR = "recent_clear";
// Job folders: no such job, or an id that names none (FILE_NOT_FOUND); an
// original the job lists is missing (FILE_NOT_FOUND); any other failure of
// the file system while a job folder is made, changed or read
// (WRITE_FAILED), a job root the engine may not write into included.
inline constexpr const char* JOB = "job";
inline constexpr const char* ORIGINAL = "original";
inline constexpr const char* WORKSPACE = "workspace";

}  // namespace morva::storage::reason
