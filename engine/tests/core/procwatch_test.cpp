// The parent watch and the cross-process flag, proven with real child
// processes: this test program starts itself again with the child marker, and
// the hook below runs the requested child role before main().
#include "morva/core/procwatch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "morva/platform/process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace MORVA_TEST_FILE {

using Args = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

std::string arg(const Args& args, const std::string& key) {
  for (const auto& [k, v] : args)
    if (k == key) return v;
  return {};
}

// Returns once the other end of the pipe `fd` has been closed (or a byte came).
void wait_for_word(int fd) {
  char c;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {
  }
}

void say(int fd, char c) {
  if (::write(fd, &c, 1) != 1) std::_Exit(4);
}

[[noreturn]] void run_child(const Args& args) {
  platform::ignore_sigpipe();
  const std::string role = arg(args, "role");
  if (role == "watch") {
    // Watch the given process, say so on "ready" when asked, then live until
    // the test closes the "life" pipe: exit 0 if the watched process is never
    // seen gone, 1 (the watcher's exit) if it is.
    exit_with(static_cast<pid_t>(std::stol(arg(args, "pid"))), std::stod(arg(args, "every")));
    if (const std::string ready = arg(args, "ready"); !ready.empty()) say(std::stoi(ready), 'r');
    wait_for_word(std::stoi(arg(args, "life")));
    std::_Exit(0);
  }
  if (role == "middle") {
    // Starts a grandchild that watches us as its direct parent, reports its
    // id on the pipe, and ends: the grandchild is re-parented.
    const int out = std::stoi(arg(args, "out"));
    const int life = std::stoi(arg(args, "life"));
    const pid_t me = ::getpid();
    const pid_t grandchild = platform::spawn_self({{"role", "watch"},
                                                   {"pid", std::to_string(me)},
                                                   {"every", "0.05"},
                                                   {"life", std::to_string(life)}},
                                                  {life});
    const std::string text = std::to_string(grandchild) + "\n";
    if (::write(out, text.data(), text.size()) < 0) std::_Exit(4);
    std::_Exit(0);
  }
  if (role == "flag") {
    // A token on the inherited shared flag: it must not raise before the test
    // says "go" (after setting the flag), and must raise CANCELLED after.
    CancelToken token(ProcessFlag::adopt(std::stoi(arg(args, "fd"))));
    try {
      token.check(1);
    } catch (const MorvaError&) {
      std::_Exit(6);
    }
    say(std::stoi(arg(args, "ready")), 'r');
    wait_for_word(std::stoi(arg(args, "go")));
    try {
      token.check(1);
    } catch (const MorvaError& e) {
      std::_Exit(e.code() == ErrorCode::CANCELLED ? 42 : 5);
    }
    std::_Exit(3);
  }
  if (role == "set_flag") {
    ProcessFlag::adopt(std::stoi(arg(args, "fd")))->set();
    std::_Exit(0);
  }
  if (role == "normal_exit") {
    exit_with(::getppid(), 30.0);
    std::exit(0);  // normal exit while the watcher sleeps
  }
  std::_Exit(99);
}

// Runs before main(): when started as a child, play the role and never return.
const bool child_hook = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  if (auto args = platform::child_arguments(static_cast<int>(argv.size()), argv.data()))
    run_child(*args);
  return true;
}();

// A pipe whose ends are closed with it; both are close-on-exec, so a child
// holds an end only when it is passed on explicitly.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(std::exchange(read_end, -1));
  }
  void close_write() {
    if (write_end >= 0) ::close(std::exchange(write_end, -1));
  }
};

// Waits for a child of ours to end and returns its exit status (128 + signal
// when killed). The limit only keeps a broken build from hanging the run: a
// child still running then is killed and -1 returned.
int wait_exit(pid_t pid, std::chrono::milliseconds limit = 60s) {
  bool hung = false;
  if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    hung = ready == 0;
    if (hung) ::kill(pid, SIGKILL);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || hung) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  return pid;
}

TEST(AliveTest, Basics) {
  EXPECT_FALSE(alive(0));
  EXPECT_FALSE(alive(-5));
  EXPECT_TRUE(alive(::getpid()));
  EXPECT_TRUE(alive(::getppid(), true));
  EXPECT_FALSE(alive(::getpid(), true));  // not our parent: counts as gone
}

TEST(AliveTest, EndedProcessesAreNotAlive) {
  const pid_t pid = start_sleeper();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(alive(pid));
  platform::PidWatch watch(pid);
  EXPECT_FALSE(watch.gone());
  ::kill(pid, SIGKILL);
  // Waits for the end without reaping: it stays a zombie, which is not alive.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(watch.gone());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(alive(pid));
  // The watch holds the ended process itself, whatever gets its id next.
  EXPECT_TRUE(watch.gone());
  EXPECT_TRUE(platform::PidWatch(0).gone());
}

TEST(ExitWithTest, ChildEndsWhenWatchedProcessIsKilled) {
  const pid_t sleeper = start_sleeper();
  ASSERT_GT(sleeper, 0);
  Pipe ready;
  Pipe life;
  const pid_t child = platform::spawn_self({{"role", "watch"},
                                            {"pid", std::to_string(sleeper)},
                                            {"every", "0.1"},
                                            {"ready", std::to_string(ready.write_end)},
                                            {"life", std::to_string(life.read_end)}},
                                           {ready.write_end, life.read_end});
  ready.close_write();
  life.close_read();
  // The child has started its watcher and runs on while the sleeper runs.
  char c = 0;
  ASSERT_EQ(::read(ready.read_end, &c, 1), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "child ended while the sleeper ran";
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, &status, 0);
  // The life pipe is still open: only the watcher can end the child now.
  EXPECT_EQ(wait_exit(child), 1);
}

TEST(ExitWithTest, GoneOrZeroPidEndsAtFirstCheck) {
  const pid_t gone = start_sleeper();
  ::kill(gone, SIGKILL);
  int status = 0;
  ::waitpid(gone, &status, 0);
  for (const pid_t pid : {pid_t{0}, gone}) {
    // A period of days: only the first, immediate check can end the child,
    // which otherwise lives until the life pipe closes.
    Pipe life;
    const pid_t child = platform::spawn_self({{"role", "watch"},
                                              {"pid", std::to_string(pid)},
                                              {"every", "1e6"},
                                              {"life", std::to_string(life.read_end)}},
                                             {life.read_end});
    life.close_read();
    EXPECT_EQ(wait_exit(child), 1) << pid;
  }
}

TEST(ExitWithTest, NormalExitIsNotHeldUp) {
  const pid_t child = platform::spawn_self({{"role", "normal_exit"}});
  EXPECT_EQ(wait_exit(child), 0);
}

TEST(ExitWithTest, ReparentingCountsAsGone) {
  // We become the subreaper, so the orphaned grandchild is re-parented to us
  // (a live process with another id) and we can collect its exit code.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Pipe out;
  Pipe life;
  const pid_t middle = platform::spawn_self({{"role", "middle"},
                                             {"out", std::to_string(out.write_end)},
                                             {"life", std::to_string(life.read_end)}},
                                            {out.write_end, life.read_end});
  out.close_write();
  life.close_read();
  std::string text;
  char c;
  while (::read(out.read_end, &c, 1) == 1 && c != '\n') text += c;
  EXPECT_EQ(wait_exit(middle), 0);
  ASSERT_FALSE(text.empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(text));
  // The life pipe is still open: only the watcher can end the grandchild.
  EXPECT_EQ(wait_exit(grandchild), 1);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ProcessFlagTest, ParentCancelsChildToken) {
  ProcessFlag flag;
  Pipe ready;
  Pipe go;
  const pid_t child = platform::spawn_self({{"role", "flag"},
                                            {"fd", std::to_string(flag.fd())},
                                            {"ready", std::to_string(ready.write_end)},
                                            {"go", std::to_string(go.read_end)}},
                                           {flag.fd(), ready.write_end, go.read_end});
  ready.close_write();
  go.close_read();
  // The child's token did not raise while the flag was clear (exit 6 if it did).
  char c = 0;
  EXPECT_EQ(::read(ready.read_end, &c, 1), 1) << "child raised before the flag was set";
  flag.set();
  go.close_write();
  EXPECT_EQ(wait_exit(child), 42);
}

TEST(ProcessFlagTest, ChildSetsParentFlag) {
  auto flag = std::make_shared<ProcessFlag>();
  CancelToken token(flag);
  const pid_t child = platform::spawn_self(
      {{"role", "set_flag"}, {"fd", std::to_string(flag->fd())}}, {flag->fd()});
  EXPECT_EQ(wait_exit(child), 0);
  EXPECT_TRUE(token.cancelled());
  EXPECT_MORVA_ERROR(token.check(0), ErrorCode::CANCELLED, "", morva::testing::NO_PART);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
