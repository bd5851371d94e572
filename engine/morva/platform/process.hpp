// Process services of the Linux layer: liveness of a process id through a
// pidfd, the parent id, and starting this same executable again as a child
// role (worker, analysis, pool) with a marker and inherited descriptors.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/platform/fd.hpp"

namespace morva::platform {

// Whether a process with this id runs now. A zombie (ended, not yet reaped)
// does not run; 0 and negative ids are false without any system call.
bool process_running(pid_t pid);

// A watch on one process, held by a pidfd opened once: if the id is given to a
// new process after the watched one ended, the watch still reports the old one
// as gone. Move-only.
class PidWatch {
 public:
  // Opens the pidfd now; a process that does not exist (or cannot be watched)
  // is gone from the start.
  explicit PidWatch(pid_t pid);
  PidWatch(PidWatch&& other) noexcept;
  PidWatch& operator=(PidWatch&& other) noexcept;
  PidWatch(const PidWatch&) = delete;
  PidWatch& operator=(const PidWatch&) = delete;
  ~PidWatch();

  pid_t pid() const { return pid_; }
  // True once the watched process has ended (zombie included). Never blocks.
  bool gone() const;

 private:
  pid_t pid_;
  Fd fd_;
  bool gone_from_start_ = false;
};

// The id of the calling process's parent, as the system reports it now.
pid_t parent_pid();

// The marker that tells the entry point to run a child role instead of a
// second engine. It is always the first argument.
inline constexpr std::string_view CHILD_MARKER = "--multiprocessing-fork";

// Starts /proc/self/exe as "<exe> --multiprocessing-fork key=value ...".
// `inherit` lists descriptors the child keeps at their numbers (the arguments
// name them); besides them the child gets stdin, stdout and stderr only, every
// other descriptor of ours being closed in it even without close-on-exec.
// The child starts with no blocked signals (a parent that ignores SIGPIPE
// passes that on; the child role calls ignore_sigpipe() anyway). Returns the
// child's id; throws std::system_error when the spawn fails.
pid_t spawn_self(const std::vector<std::pair<std::string, std::string>>& args,
                 const std::vector<int>& inherit = {});

// Adds to `actions` the closing, in the child, of every descriptor numbered
// `from` or above, whether marked close-on-exec or not; 0 or an error number.
// With a C library that has no such action it adds nothing, and the marks
// are all there is.
int add_close_from(posix_spawn_file_actions_t& actions, int from);

// When argv carries the child marker, the key=value arguments after it (an
// argument without "=" has an empty value); otherwise nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> child_arguments(int argc,
                                                                                char** argv);

// SIGPIPE ignored, so that a closed pipe is an error return, never a death.
void ignore_sigpipe();

}  // namespace morva::platform
