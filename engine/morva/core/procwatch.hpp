// Processes end with the process that started them. Every child of the engine
// (worker, analysis, pool) calls exit_with(its starter's id) first thing; when
// the starter is gone (crashed, killed) the child ends at once with exit code 1
// instead of working on, unseen, with the user's data in memory.
#pragma once

#include <sys/types.h>

namespace morva::core {

// Seconds between two checks of a watcher.
inline constexpr double EVERY = 1.0;

// Whether the process `pid` still runs. 0 and negative ids are false without a
// system call; a zombie is not running. With `direct` (pid is the caller's own
// parent) the process also counts as gone once the caller has been re-parented,
// even if some process holds the id again.
bool alive(pid_t pid, bool direct = false);

// Starts a detached watcher thread and returns once it runs. The thread checks
// at once and then every `every` seconds; when the watched process is gone it
// ends this process with _exit(1): no exit handlers, no flushing, no clean-up.
// The watch holds a pidfd opened at the call, so a reused id never looks alive.
// The thread never keeps the process alive. Each call adds one more watcher.
void exit_with(pid_t pid, double every = EVERY);

}  // namespace morva::core
