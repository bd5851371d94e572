// Runs a piece of a test in a forked child and brings back the text it made,
// so that a test can show that a fresh process, given only what the product
// would hand it (a secret, a plan), derives exactly what this one did.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace morva::testing {

// The text `body` returned in the child, or nothing when the child failed (it
// threw, crashed or could not report).
inline std::optional<std::string> output_of_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    int code = 0;
    try {
      const std::string out = body();
      for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) _exit(2);
        done += static_cast<std::size_t>(n);
      }
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

}  // namespace morva::testing
