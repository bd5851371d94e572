// The reason texts of the restore routes and the AI text tool. The Key's own
// reasons ("family", "count", "zones") are the Key's (core/restore/key/
// reasons.hpp); those of job folders are in workspace_reasons.hpp.
#pragma once

namespace morva::api::reasons {

// INVALID_PLAN: an upload role other than "derived" or "original".
inline constexpr const char* BAD_ROLE = "bad_role";
// FILE_CORRUPT: an upload whose body ended before its announced length.
inline constexpr const char* INCOMPLETE = "incomplete";
// INVALID_PLAN: a restore or a text preparation asked for before its inputs
// are there: no original, no derived file, no Key; a saved job without a
// Key is FILE_NOT_FOUND "no_key".
inline constexpr const char* NO_ORIGINAL = "no_original";
inline constexpr const char* NO_DERIVED = "no_derived";
inline constexpr const char* NO_KEY = "no_key";
// UNSUPPORTED_FORMAT: a legacy workbook given as the file to restore.
inline constexpr const char* RESTORE_XLS = "restore_xls";
// INVALID_PLAN: a text to convert without its direction or text, one too
// long, or maps that are not prepared (or no longer).
inline constexpr const char* BAD_TEXT = "bad_text";
inline constexpr const char* TEXT_TOO_LONG = "text_too_long";
inline constexpr const char* TEXT_NOT_READY = "text_not_ready";
// FILE_NOT_FOUND: a restored file to save while the workspace names no
// saved job.
inline constexpr const char* NO_SAVED_JOB = "no_job";
// INTERNAL: a saved job's Key file is there but cannot be opened.
inline constexpr const char* KEY_UNREADABLE = "key_unreadable";

}  // namespace morva::api::reasons
