// The reason texts of the background jobs, their worker processes and the
// analysis process.
#pragma once

namespace morva::api::reasons {

// A pipe message that is not one well-formed list of pipe values.
inline constexpr const char* BAD_MESSAGE = "bad_message";
// A job id that was never issued or was dropped; a worker job name unknown.
inline constexpr const char* NO_JOB = "no_job";
// The analysis process is not enabled (or no longer).
inline constexpr const char* ANALYSIS_OFF = "analysis_off";
// The system refused a pipe, a flag or a process start.
inline constexpr const char* SPAWN_FAILED = "spawn_failed";
// A worker process ended without an answer, neither for want of memory nor
// by the engine's hand (a crash, a kill from outside).
inline constexpr const char* WORKER_LOST = "worker_lost";

}  // namespace morva::api::reasons
