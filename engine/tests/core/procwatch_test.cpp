// The parent watch and the cross-process flag, proven with real child
// processes: this test program starts itself again with the child marker, and
// the hook below runs the requested child role before main().
#include "morva/core/procwatch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "morva/platform/process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace {

using Args = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

std::string arg(const Args& args, const std::string& key) {
  for (const auto& [k, v] : args)
    if (k == key) return v;
  return {};
}

[[noreturn]] void run_child(const Args& args) {
  platform::ignore_sigpipe();
  const std::string role = arg(args, "role");
  if (role == "watch") {
    // Watch the given process; exit 0 if it is never seen gone.
    exit_with(static_cast<pid_t>(std::stol(arg(args, "pid"))), std::stod(arg(args, "every")));
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(arg(args, "life"))));
    std::_Exit(0);
  }
  if (role == "middle") {
    // Starts a grandchild that watches us as its direct parent, reports its
    // id on the pipe, and ends: the grandchild is re-parented.
    const int out = std::stoi(arg(args, "out"));
    const pid_t me = ::getpid();
    const pid_t grandchild = platform::spawn_self(
        {{"role", "watch"}, {"pid", std::to_string(me)}, {"every", "0.05"}, {"life", "20"}});
    const std::string text = std::to_string(grandchild) + "\n";
    if (::write(out, text.data(), text.size()) < 0) std::_Exit(4);
    std::_Exit(0);
  }
  if (role == "flag") {
    // Checks a token on the inherited shared flag until it raises.
    CancelToken token(ProcessFlag::adopt(std::stoi(arg(args, "fd"))));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    try {
      while (std::chrono::steady_clock::now() < deadline) {
        token.check(1);
        std::this_thread::sleep_for(5ms);
      }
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

// Waits for a child of ours, for at most `limit`; returns its exit status or
// -1 on timeout (the child is then killed).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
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
  // Until reaped it is a zombie, which is not alive either.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (alive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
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
  const pid_t child = platform::spawn_self(
      {{"role", "watch"}, {"pid", std::to_string(sleeper)}, {"every", "0.1"}, {"life", "20"}});
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "child ended while the sleeper ran";
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, &status, 0);
  EXPECT_EQ(wait_exit(child, 2s), 1);
}

TEST(ExitWithTest, GoneOrZeroPidEndsAtFirstCheck) {
  const pid_t gone = start_sleeper();
  ::kill(gone, SIGKILL);
  int status = 0;
  ::waitpid(gone, &status, 0);
  for (const pid_t pid : {pid_t{0}, gone}) {
    // A long period: only the first, immediate check can end the child.
    const pid_t child = platform::spawn_self(
        {{"role", "watch"}, {"pid", std::to_string(pid)}, {"every", "30"}, {"life", "20"}});
    EXPECT_EQ(wait_exit(child, 3s), 1) << pid;
  }
}

TEST(ExitWithTest, NormalExitIsNotHeldUp) {
  const pid_t child = platform::spawn_self({{"role", "normal_exit"}});
  EXPECT_EQ(wait_exit(child, 3s), 0);
}

TEST(ExitWithTest, ReparentingCountsAsGone) {
  // We become the subreaper, so the orphaned grandchild is re-parented to us
  // (a live process with another id) and we can collect its exit code.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t middle =
      platform::spawn_self({{"role", "middle"}, {"out", std::to_string(fds[1])}}, {fds[1]});
  ::close(fds[1]);
  std::string text;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
  ::close(fds[0]);
  EXPECT_EQ(wait_exit(middle, 3s), 0);
  ASSERT_FALSE(text.empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(text));
  EXPECT_EQ(wait_exit(grandchild, 3s), 1);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ProcessFlagTest, ParentCancelsChildToken) {
  ProcessFlag flag;
  const pid_t child =
      platform::spawn_self({{"role", "flag"}, {"fd", std::to_string(flag.fd())}}, {flag.fd()});
  std::this_thread::sleep_for(200ms);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "child raised before the flag was set";
  flag.set();
  EXPECT_EQ(wait_exit(child, 3s), 42);
}

TEST(ProcessFlagTest, ChildSetsParentFlag) {
  auto flag = std::make_shared<ProcessFlag>();
  CancelToken token(flag);
  const pid_t child = platform::spawn_self(
      {{"role", "set_flag"}, {"fd", std::to_string(flag->fd())}}, {flag->fd()});
  EXPECT_EQ(wait_exit(child, 3s), 0);
  EXPECT_TRUE(token.cancelled());
  EXPECT_MORVA_ERROR(token.check(0), ErrorCode::CANCELLED, "", morva::testing::NO_PART);
}

}  // namespace
}  // namespace morva::core
