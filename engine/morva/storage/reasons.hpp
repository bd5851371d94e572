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
// The random source failed (INTERNAL).
inline constexpr const char* RANDOM_FAILED = "random_failed";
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

}  // namespace morva::storage::reason
