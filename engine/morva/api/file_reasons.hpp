// The reason texts the file API raises with.
#pragma once

namespace morva::api::reasons {

inline constexpr const char* NOT_OPEN = "not_open";
inline constexpr const char* BUSY = "busy";
inline constexpr const char* TOO_MANY_FILES = "too_many_files";
inline constexpr const char* EMPTY = "empty";
inline constexpr const char* NO_PATH = "no_path";
inline constexpr const char* NOT_ABSOLUTE = "not_absolute";
inline constexpr const char* UNREADABLE = "unreadable";
inline constexpr const char* NO_OUTPUT = "no_output";
inline constexpr const char* INCOMPLETE_BODY = "incomplete_body";
// An upload sent as a form (multipart/form-data): the body must be the
// file's own bytes, its name in X-File-Name.
inline constexpr const char* NOT_RAW_BODY = "body_not_file_bytes";
inline constexpr const char* OUTVIEW = "outview";

}  // namespace morva::api::reasons
