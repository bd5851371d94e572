/*
 * Runs reveal and choose_folder against shell scripts that stand in for xdg-open and zenity, found
 * through a changed PATH. The scripts report what they were given through a FIFO or a file, and
 * the tests compare that with what was asked for. reveal can return while its program still runs,
 * so those tests wait on the FIFO; choose_folder waits for the picker, so its arguments can be
 * read once it returns. The waitpid checks need a process with no other children.
 */
#include "morva/platform/desktop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"

namespace morva::platform {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::storage::testing::ScopedEnv;
using morva::testing::ScratchDir;
using Args = std::vector<std::string>;

// A folder of stub programs put first on PATH for one test.
class StubPrograms {
 public:
  // Uses dir_, so dir_ must stay declared before path_: members are built in the order they are
  // declared. The system folders stay on PATH because the scripts call tools such as readlink and
  // sleep.
  StubPrograms() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directory(dir_.path() / "bin");
  }
  void add(const std::string& name, const std::string& script) const {
    const fs::path p = dir_.write("bin/" + name, "#!/bin/sh\n" + script);
    fs::permissions(p, fs::perms::owner_all);
  }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  ScopedEnv path_;
};

// Reads what a stub writes into the FIFO `path`: the test's latch, bounded so
// that a stub that never runs fails the test instead of hanging it.
std::optional<std::string> read_fifo(int fd) {
  std::string out;
  char buffer[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 && !out.empty()) {
      // A FIFO without a writer also reads as 0 bytes, so the end counts only after something has
      // arrived; a writer that has sent nothing yet gives EAGAIN and the loop goes on.
      return out;
    } else if (n < 0 && errno != EAGAIN) {
      return std::nullopt;
    }
  }
}

TEST(RevealCommandTest, EachPlatformShowsTheRightThing) {
  ScratchDir dir;
  const fs::path file = dir.write("My file.xlsx", "x");
  const fs::path missing = dir.path() / "gone" / "x.csv";
  const std::string d = dir.path().string();
  // The win32 result is one command line with the path in quotes; the others are argument lists,
  // where a space needs no quoting.
  EXPECT_EQ(reveal_command(file, "win32").line, "explorer /select,\"" + d + "/My file.xlsx\"");
  EXPECT_EQ(reveal_command(dir.path(), "win32").line, "explorer \"" + d + "\"");
  EXPECT_EQ(reveal_command(missing, "win32").line, "explorer \"" + missing.string() + "\"");
  EXPECT_EQ(reveal_command(file, "darwin").argv, (Args{"open", "-R", file.string()}));
  EXPECT_EQ(reveal_command(dir.path(), "darwin").argv, (Args{"open", d}));
  EXPECT_EQ(reveal_command(file).argv, (Args{"xdg-open", d}));
  EXPECT_EQ(reveal_command(dir.path(), "freebsd").argv, (Args{"xdg-open", d}));
  // A missing path is not a folder, so its parent is opened even though that is missing too.
  EXPECT_EQ(reveal_command(missing).argv, (Args{"xdg-open", (dir.path() / "gone").string()}));
}

TEST(RevealTest, SpawnsXdgOpenOnTheFolderOfAFileAndLeavesNoChild) {
  StubPrograms stubs;
  const fs::path fifo = stubs.dir().path() / "args";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading before the script starts: O_NONBLOCK lets this return without a writer, and
  // the script's own open then finds a reader and does not block.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  stubs.add("xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + fifo.string() + "'\n");
  const fs::path file = stubs.dir().write("a b; $(x).xlsx", "x");

  EXPECT_TRUE(reveal(file));
  // The intermediate process is reaped and the program is not our child.
  int status = 0;
  // -1 with ECHILD means no child at all, running or finished; 0 would mean one is still running.
  // errno has to be read before another call changes it.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The 1 is the argument count: the folder arrives as one argument, and the file's name, with its
  // spaces and shell characters, is not passed.
  EXPECT_EQ(read_fifo(fd), "1|" + stubs.dir().path().string() + "|");
  ::close(fd);
}

TEST(RevealTest, TheProgramGetsNoDescriptorOfTheEngineBeyondItsStdio) {
  StubPrograms stubs;
  const fs::path fifo = stubs.dir().path() / "fds";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // What the program holds: every descriptor's target, one a line, then
  // "end", all through one opening of the pipe (a second opening could come
  // after the reader took the first one's end for the end).
  stubs.add("xdg-open", "{ for f in /proc/$$/fd/*; do readlink \"$f\"; done; echo end; } > '" +
                            fifo.string() + "'\n");
  const fs::path key = stubs.dir().write("key-material", "k");
  // Opened as a stream or a dup leaves it: without close-on-exec.
  const int stray = ::open(key.c_str(), O_RDONLY);
  ASSERT_GE(stray, 0);
  EXPECT_TRUE(reveal(stubs.dir().path()));
  const auto seen = read_fifo(fd);
  ::close(stray);
  ::close(fd);
  ASSERT_TRUE(seen.has_value());
  // Without this check an empty or cut-off list would pass the next one.
  EXPECT_NE(seen->find("end"), std::string::npos);
  EXPECT_EQ(seen->find("key-material"), std::string::npos) << *seen;
}

TEST(RevealTest, AMissingProgramIsFalse) {
  ScratchDir empty;
  const ScopedEnv path("PATH", empty.path().string());
  // PATH holds only an empty folder, so the failed start must be reported back before reveal
  // returns.
  EXPECT_FALSE(reveal(empty.path()));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

class ChooseFolderTest : public ::testing::Test {
 protected:
  ChooseFolderTest() : display_("DISPLAY", ":99"), wayland_("WAYLAND_DISPLAY", std::nullopt) {}
  // A stub picker that records its arguments, prints `output` and exits
  // with `code`.
  void picker(const std::string& output, int code = 0) const {
    // Arguments end in a zero byte because a prompt can hold line breaks. output is pasted between
    // single quotes, so it must not contain one.
    stubs_.add("zenity", "printf '%s\\0' \"$@\" > '" + (stubs_.dir().path() / "args").string() +
                             "'\nprintf '%s' '" + output + "'\nexit " + std::to_string(code) +
                             "\n");
  }
  Args args() const {
    Args out;
    std::ifstream in(stubs_.dir().path() / "args");
    for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
    return out;
  }

  StubPrograms stubs_;
  ScopedEnv display_;
  ScopedEnv wayland_;
};

TEST_F(ChooseFolderTest, AChosenFolderComesBackTrimmedWithThePromptAsOneArgument) {
  const fs::path chosen = stubs_.dir().path() / "Dossier \xC3\xA9t\xC3\xA9";
  fs::create_directory(chosen);
  picker("  " + chosen.string() + " \n");
  const std::string prompt = "Pick 'it' \xE2\x80\x9Cnow\xE2\x80\x9D $HOME `x`; rm -rf\nsecond line";
  EXPECT_EQ(choose_folder(prompt, fs::path("/ignored")), chosen);
  EXPECT_EQ(args(), (Args{"--file-selection", "--directory", "--title", prompt}));
}

TEST_F(ChooseFolderTest, EveryProblemGivesNone) {
  const fs::path file = stubs_.dir().write("plain.txt", "x");
  struct Case {
    const char* what;
    std::string output;
    int code;
  } cases[] = {
      {"cancelled", "", 1},
      {"cancelled with output", stubs_.dir().path().string(), 1},
      {"empty", " \n", 0},
      {"a file", file.string(), 0},
      {"a missing folder", (stubs_.dir().path() / "gone").string(), 0},
  };
  for (const Case& c : cases) {
    // A non-zero exit outweighs a valid folder in the output, and with exit 0 the output must
    // still name an existing folder.
    picker(c.output, c.code);
    EXPECT_EQ(choose_folder("p"), std::nullopt) << c.what;
  }
  // A dialog still open when the limit passes is ended.
  stubs_.add("zenity", "exec sleep 1000\n");
  // exec turns the script's process into sleep itself, so there is a single process to end.
  EXPECT_EQ(choose_folder("p", std::nullopt, std::chrono::milliseconds(50)), std::nullopt);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

TEST_F(ChooseFolderTest, NoDesktopOrNoPickerGivesNoneAtOnce) {
  picker(stubs_.dir().path().string());
  {
    const ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(choose_folder("p"), std::nullopt);
    // The picker would have recorded its arguments, so no file means it was not started.
    EXPECT_FALSE(fs::exists(stubs_.dir().path() / "args"));
  }
  const ScopedEnv no_path("PATH", (stubs_.dir().path() / "nothing").string());
  EXPECT_EQ(choose_folder("p"), std::nullopt);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::platform
