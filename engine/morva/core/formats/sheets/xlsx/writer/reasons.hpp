// The reasons (the "reason" param) of the engine errors the workbook writer
// raises itself; the package and tokenizer reasons it shares are in
// ../reasons.hpp.
#pragma once

namespace morva::core::formats::sheets::xlsx::reason {

// INTERNAL: a fake that no cell can hold.
inline constexpr const char* BOOL_FAKE = "bool_fake";
inline constexpr const char* UNSUPPORTED_FAKE = "unsupported_fake";
inline constexpr const char* BAD_FAKE = "bad_fake";

// INTERNAL: the work of a pool process for one big worksheet.
inline constexpr const char* BAD_MESSAGE = "bad_message";      // a message that does not decode
inline constexpr const char* WORKER_FAILED = "worker_failed";  // a failure of no known kind
inline constexpr const char* MISSING_DECISION =
    "missing_decision";  // a key the parent did not decide
inline constexpr const char* MISSING_SHARED_INDEX = "missing_shared_index";
inline constexpr const char* BAD_SHARD_FILE = "bad_shard_file";  // a name outside the shard folder
inline constexpr const char* POOL_PROCESS_LOST = "pool_process_lost";
// The pool itself could not be made or reached (processes, sockets, counter).
inline constexpr const char* POOL_FAILED = "pool_failed";
// OUT_OF_MEMORY: a pool process the system killed (SIGKILL, the usual end of
// a process out of memory).
inline constexpr const char* POOL_PROCESS_KILLED = "pool_process_killed";

}  // namespace morva::core::formats::sheets::xlsx::reason
