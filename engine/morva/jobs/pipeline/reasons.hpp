// The reasons (the "reason" param) of the engine errors this package raises
// through raise_error (errors.hpp).
#pragma once

#include "morva/core/errors.hpp"

namespace morva::core::pipeline::reason {

// Plan checks (INVALID_PLAN): no members or a member without targets, one
// target id in two places, a destination that is an input of the job, and
// two members that would write one path (a copy or a report).
inline constexpr const char* NO_TARGETS = "no_targets";
inline constexpr const char* DUPLICATE_TARGET = "duplicate_target";
inline constexpr const char* OUTPUT_IS_INPUT = "output_is_input";
inline constexpr const char* SAME_OUTPUT = "same_output";
// The folder of a destination does not exist (WRITE_FAILED).
inline constexpr const char* NO_OUTPUT_FOLDER = "no_output_folder";
// A rendered report could not be written into the temporary folder
// (WRITE_FAILED).
inline constexpr const char* REPORT_WRITE = "report_write";
// A copy that failed its validation without naming a failure
// (VALIDATION_FAILED; a named failure is its own reason).
inline constexpr const char* VALIDATION = "validation";

}  // namespace morva::core::pipeline::reason
