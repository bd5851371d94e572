// The reasons (the "reason" param) of the engine errors the logging set-up
// raises through raise_error (core/errors.hpp).
#pragma once

namespace morva::logging_setup::reason {

// The logs folder or the log file cannot be created or opened (WRITE_FAILED).
inline constexpr const char* LOG_FOLDER = "log_folder";
inline constexpr const char* LOG_FILE = "log_file";
// A message whose conversions do not fit its arguments (INTERNAL).
inline constexpr const char* BAD_LOG_FORMAT = "bad_log_format";

}  // namespace morva::logging_setup::reason
