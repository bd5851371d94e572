// settings.toml in the data folder: read afresh by every operation (nothing
// is cached, so a reader sees the last accepted update), created with the
// defaults when missing, set aside under a backup name and replaced with the
// defaults when broken, and rewritten whole by one private atomic write.
//
// Nothing here serialises two updates: each replaces the file in one rename,
// so of two overlapping updates the last one wins, whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "morva/logging_setup/logger.hpp"
#include "morva/storage/paths.hpp"
#include "morva/storage/settings.hpp"

namespace morva::storage::settings {

struct LoadResult {
  Settings settings;
  bool created = false;  // the file was missing and was written with the defaults
  bool reset = false;    // the file was broken, set aside, and the defaults written
};

// The wall clock the backup names are stamped from; the system's by default.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Reads the settings file. A missing file (or data folder) is created with
// the defaults and logged "settings created" (INFO). A file that is too large,
// not UTF-8, has a byte-order mark, is not TOML or is refused by the document
// is moved to its backup name, replaced with the defaults and logged
// "settings reset" (WARNING, error_code E_SETTINGS_INVALID); the record
// carries neither the content nor the problem. A valid file is not rewritten,
// even when keys are missing. Both records go to "morva.storage.settings" of
// `logs`. Any other failure to read (no access, a folder in the file's place)
// passes on as the reading layer raises it, and nothing is moved.
LoadResult load(const AppPaths& paths, logging_setup::LogTree& logs, const Clock& clock = {});

// Writes the whole document, making the data folder (mode 0700) when missing.
void save(const AppPaths& paths, const Settings& settings);

// Loads (creating or resetting as load does), merges `patch` into the
// document's JSON form, validates and saves the result, and returns it. A
// refused result throws SettingsInvalid and writes nothing; so does a patch
// that is not a mapping, nests too deeply or makes the file larger than
// MAX_FILE_BYTES. A value with no TOML form (a null in an undeclared key) is
// E_INTERNAL "settings_not_toml", and nothing is written either.
Settings update(const AppPaths& paths, logging_setup::LogTree& logs, const Json& patch,
                const Clock& clock = {});

// The document `patch` makes of `base`: the patch merged into base's JSON
// form and validated, refused (SettingsInvalid) when it is not a mapping,
// nests deeper than MAX_DEPTH or gives an invalid document. Touches no file.
Settings apply_patch(const Settings& base, const Json& patch);

// A new mapping: `patch` over `base`, mappings merged key by key at any depth,
// every other value replacing the old one whole; new keys follow the old
// ones. Neither input changes; a patch cannot remove a key.
Json merge(const Json& base, const Json& patch);

// "settings.toml.bak-YYYYMMDD-HHMMSS" in local time beside `path`, or with
// "-2", "-3", … appended when that name is taken: the first free one.
std::filesystem::path backup_name(const std::filesystem::path& path,
                                  std::chrono::system_clock::time_point when);

}  // namespace morva::storage::settings
