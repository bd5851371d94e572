// The reason texts of the background jobs, their worker processes and the
// analysis process.
#pragma once

namespace morva::api::reasons {

// A pipe message that is not one well-formed list of pipe values.
inline constexpr const char* BAD_MESSAGE = "bad_message";
// A job id that was never issued or was dropped; a worker job name unknown.
inline constexpr const char* NO_JOB = "no_job";
// A test job name (module:function) that the program's test jobs lack, while
// test jobs are allowed.
inline constexpr const char* NO_TEST_JOB = "no_test_job";
// The arguments of a worker job or of an analysis request are of another
// shape: the engine's own fault, never the user's.
inline constexpr const char* BAD_JOB_ARGS = "bad_job_args";
// A job's own folder is missing, or a folder it makes there exists already.
inline constexpr const char* BAD_JOB_FOLDER = "bad_job_folder";
// A message sent on an end of a pipe that is closed already.
inline constexpr const char* PIPE_CLOSED = "pipe_closed";
// Waiting on a pipe failed (not its end: that is a message of none).
inline constexpr const char* PIPE_FAILED = "pipe_failed";
// The analysis process is not enabled (or no longer).
inline constexpr const char* ANALYSIS_OFF = "analysis_off";
// The system refused a pipe, a flag or a process start.
inline constexpr const char* SPAWN_FAILED = "spawn_failed";
// The cross check's job answered with a reply of another shape.
inline constexpr const char* BAD_CROSS_REPLY = "bad_cross_reply";
// A worker's restore or replay result without the fields it must hold.
inline constexpr const char* BAD_RESULT = "bad_result";
// A worker process ended without an answer, neither for want of memory nor
// by the engine's hand (a crash, a kill from outside).
inline constexpr const char* WORKER_LOST = "worker_lost";

}  // namespace morva::api::reasons
