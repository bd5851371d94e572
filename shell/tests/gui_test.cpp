// The real window under a headless display, with the real engine: the
// program is started as a child with its test hooks on, reports through its
// standard output, and takes "close" on its standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// POSIX leaves this declaration to the program; Child copies the inherited environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with piped input and output; killed if still running.
class Child {
 public:
  // Wires the child's standard input and output to two pipes and starts it. If the pipes cannot be
  // made or the start fails, pid_ stays 0, which the destructor takes as nothing to kill.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of other children. A child that inherited a write end
    // would hold the pipe open, and its reader would never meet the end of the output. The copies
    // that dup2 makes as 0 and 1 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The test's own entries go in front of the inherited ones, because getenv in glibc returns
    // the first match: DISPLAY=:5 given here wins over a DISPLAY=:0 from the surrounding session.
    std::vector<std::string> all(env);
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    // The pointers are gathered only once `all` is complete, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (const auto& e : all) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Child() {
    // Once wait_exit has collected the child, its pid may belong to another process, so it must
    // not be signalled again.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(input_, text.data(), text.size());
  }
  // The next output line that starts with `prefix`, within `limit`.
  std::optional<std::string> line_starting(const std::string& prefix,
                                           std::chrono::milliseconds limit) {
    // One deadline covers the whole call, however many reads it takes. Lines that do not match are
    // dropped for good, so tests must ask for lines in the order they are printed. With "window
    // 940x700\npage loaded\nsna" buffered, the prefix "page" drops the first line, returns the
    // second and keeps "sna" for later.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto newline = buffer_.find('\n');
      // Complete lines already buffered are used up before waiting, as one read may bring several.
      while (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.starts_with(prefix)) return line;
        newline = buffer_.find('\n');
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{output_, POLLIN, 0};
      // A timeout or an interrupted wait goes back to the top, where the time left decides whether
      // to go on.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      // End of output or a read error gives up at once; an unfinished last line is not returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The exit status within `limit`, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal is reported as shells do, 128 plus the number: SIGKILL, 9, gives 137.
        // A crash can therefore never look like the clean exit status 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Polling a child's end: there is no descriptor to wait on.
      ::usleep(20000);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The engine children of `parent`: their pids and command lines.
std::vector<std::pair<pid_t, std::string>> engines_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Processes are the entries of /proc whose names are all digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is sought. From "12 (a b) S 7 ..." the text after it reads as state "S" and parent 7. A
    // process that ended meanwhile gives an empty text and is skipped.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie has already ended and only waits to be collected, so it does not count as a running
    // engine.
    if (ppid != parent || state == "Z") continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    // The kernel separates arguments with NUL; spaces let a test search for an option together
    // with its value.
    for (auto& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find("morva-engine") != std::string::npos) {
      found.emplace_back(std::stoi(name), cmdline);
    }
  }
  return found;
}

bool gone(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // A zombie counts as gone too: whichever process inherits the engine may take a while to collect
  // it.
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

// The program under test lies beside this one in the build's bin folder: found
// at run time, so that this object does not depend on the build's folder.
fs::path pavilune_bin() {
  return fs::canonical("/proc/self/exe").parent_path() / "pavilune-test";
}

// Gives each test its own X display, a window manager if there is one, and a scratch folder. SetUp
// must have read the display number before start() can be used.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string xvfb = XVFB_PROGRAM;
    // Skips instead of failing where the build found no Xvfb. TearDown still runs after a skip,
    // with folder_ empty.
    if (xvfb.empty() || !fs::exists(xvfb)) GTEST_SKIP() << "no Xvfb";
    folder_ = fs::temp_directory_path() /
              ("pavilune-gui-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    int fds[2];
    // Plain pipe, unlike the ones in Child: the write end has to survive into Xvfb, which gets its
    // descriptor number on the command line.
    ASSERT_EQ(::pipe(fds), 0);
    // Xvfb writes the display number it chose to the descriptor.
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"},
        std::vector<std::string>{});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // This process has closed its own write end by now, so an Xvfb that dies early ends the read
    // loop with an empty number instead of leaving it blocked.
    ASSERT_FALSE(number.empty());
    display_ = ":" + number;
    if (fs::exists("/usr/bin/openbox")) {
      wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox"},
                                    std::vector<std::string>{"DISPLAY=" + display_});
    }
  }

  std::unique_ptr<Child> start(const std::string& script) {
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before the program starts. The configuration folder passed below lies in the scratch folder,
    // so no test meets the window state of another or of the user.
    std::ofstream(folder_ / "script.js") << script;
    return std::make_unique<Child>(
        std::vector<std::string>{pavilune_bin().string()},
        std::vector<std::string>{"DISPLAY=" + display_, "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                 "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                 "PAVILUNE_TEST_HOOKS=1",
                                 "PAVILUNE_TEST_SCRIPT=" + (folder_ / "script.js").string(),
                                 "PAVILUNE_TEST_SNAPSHOT=" + snapshot().string(),
                                 "PAVILUNE_TEST_ALLOW_NAVIGATION=1", "GDK_BACKEND=x11"});
  }

  fs::path snapshot() const {
    // Goes two levels up from the program, out of the bin folder, and names the picture after the
    // running test. It lies outside the scratch folder and so outlasts the test.
    return pavilune_bin().parent_path().parent_path() / "test-output" /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
  }

  void TearDown() override {
    // The window manager is a client of the X server, so it is stopped first.
    wm_.reset();
    xvfb_.reset();
    if (folder_.empty()) return;
    // A shell killed at the end of a test leaves its engine behind for a
    // moment, and the engine may still be writing its settings there (a
    // temporary file, then a rename) while the folder goes: the removal is
    // tried again until it meets no file that went meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code failed;
    for (;;) {
      fs::remove_all(folder_, failed);
      if (!failed || std::chrono::steady_clock::now() >= deadline) break;
      ::usleep(50000);
    }
    EXPECT_FALSE(failed) << failed.message();
  }

  fs::path folder_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> wm_;
};

// Put in front of the test scripts. say('x') reaches the test as the output line "page x".
// outcome() turns a promise into text: "ok " and the result as JSON, so null gives "ok null", or
// "err " and the error's message.
constexpr const char* REPORT = R"JS(
const say = (t) => window.webkit.messageHandlers.paviluneTest.postMessage(String(t));
const shell = window.__PAVILUNE_SHELL__;
const outcome = async (p) => { try { return 'ok ' + JSON.stringify(await p); }
                               catch (e) { return 'err ' + (e && e.message ? e.message : e); } };
)JS";

TEST_F(Window, OpensWithTheEngineAndClosesCleanly) {
  fs::create_directories(snapshot().parent_path());
  // Removes the picture of an earlier run, so that finding one afterwards proves this run wrote
  // it.
  fs::remove(snapshot());
  auto shell = start(std::string(REPORT) + "say('loaded');");
  ASSERT_TRUE(shell->line_starting("window ", 60s).has_value());
  ASSERT_TRUE(shell->line_starting("page loaded", 30s).has_value());
  auto engines = engines_of(shell->pid());
  ASSERT_EQ(engines.size(), 1u);
  // The engine is told the pid of its shell, so the number must be that of the very process
  // started here.
  EXPECT_NE(engines[0].second.find("morva-engine --parent-pid " + std::to_string(shell->pid())),
            std::string::npos)
      << engines[0].second;
  EXPECT_EQ(shell->line_starting("snapshot", 30s), "snapshot written");
  EXPECT_TRUE(fs::exists(snapshot()));
  pid_t engine = engines[0].first;
  shell->send("close");
  EXPECT_EQ(shell->wait_exit(20s), 0);
  // The engine may end a little after the shell, so it gets two seconds before being called left
  // behind.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!gone(engine) && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
  EXPECT_TRUE(gone(engine));
}

TEST_F(Window, PackagedStyleSheetsHaveTheirRules) {
  // A style sheet the engine refuses to read still appears, without rules.
  auto shell = start(std::string(REPORT) + R"JS(
say('sheets ' + Array.from(document.styleSheets).filter((s) => s.href)
  .map((s) => (s.cssRules.length > 0 ? 'rules' : 'empty')).join(',') + ';');
)JS");
  auto line = shell->line_starting("page sheets", 60s);
  ASSERT_TRUE(line.has_value());
  // Only sheets with an address are listed, each as "rules" or "empty"; a single "empty" fails the
  // test.
  EXPECT_EQ(line->find("empty"), std::string::npos) << *line;
  shell->send("close");
  EXPECT_EQ(shell->wait_exit(20s), 0);
}

TEST_F(Window, FirstLineReportsThePackagedSize) {
  auto shell = start(std::string(REPORT));
  // No close is sent: the Child destructor ends the program when the test returns.
  EXPECT_EQ(shell->line_starting("window ", 60s), "window 940x700");
}

TEST_F(Window, KilledEngineIsReportedAndRestarted) {
  auto shell = start(std::string(REPORT) + R"JS(
shell.listen('engine-exited', async () => {
  say('exited');
  say('restart ' + await outcome(shell.invoke('restart_engine', {})));
});
const poll = async () => {
  for (let i = 0; i < 100; i++) {
    const r = await outcome(shell.invoke('engine_info', {}));
    if (r.startsWith('ok')) return say('ready');
    await new Promise((f) => setTimeout(f, 100));
  }
  say('never ready');
};
poll();
)JS");
  // The page asks for engine_info up to 100 times, a tenth of a second apart. Killing only after
  // the first success makes sure a running engine is lost, not one still starting.
  ASSERT_EQ(shell->line_starting("page ready", 60s), "page ready");
  auto first = engines_of(shell->pid());
  ASSERT_EQ(first.size(), 1u);
  ::kill(first[0].first, SIGKILL);
  EXPECT_EQ(shell->line_starting("page exited", 20s), "page exited");
  // The restart is called from inside the page's engine-exited listener, so this line also shows
  // that the event comes early enough to act on.
  EXPECT_EQ(shell->line_starting("page restart", 20s), "page restart ok null");
  auto second = engines_of(shell->pid());
  ASSERT_EQ(second.size(), 1u);
  // A different pid shows a new process was started, not that the old one lingered.
  EXPECT_NE(second[0].first, first[0].first);
  shell->send("close");
  EXPECT_EQ(shell->wait_exit(20s), 0);
}

TEST_F(Window, RefusedCallsChangeNothing) {
  // The calls are awaited one after another, so their lines arrive in the order they are read
  // below. The last message hands over a page made by the test; a correct set_unsaved call from
  // there must be refused because of where it comes from.
  auto shell = start(std::string(REPORT) + R"JS(
(async () => {
  say('case unknown ' + await outcome(shell.invoke('no_such_command', {})));
  say('case letter_case ' + await outcome(shell.invoke('Set_Unsaved', { value: true })));
  say('case bad_type ' + await outcome(shell.invoke('set_unsaved', { value: 'yes' })));
  say('case json_body ' + await outcome(shell.invoke('save_copy', { a: 1 }, { headers: { 'x-name': '61' } })));
  say('case site ' + await outcome(shell.invoke('open_site', { path: '/etc' })));
  say('case update ' + await outcome(shell.invoke('check_update', {})));
  say('case install ' + await outcome(shell.invoke('install_update', {})));
  say('navigating');
  const page = "<script>window.__PAVILUNE_SHELL__.invoke('set_unsaved', {value: true}).then(" +
    "() => window.webkit.messageHandlers.paviluneTest.postMessage('case navigated ok'), " +
    "(e) => window.webkit.messageHandlers.paviluneTest.postMessage('case navigated err ' + e.message));</script>";
  say('navigate:' + page);
})();
)JS");
  EXPECT_EQ(shell->line_starting("page case unknown", 60s),
            "page case unknown err unknown command");
  EXPECT_EQ(shell->line_starting("page case letter_case", 10s),
            "page case letter_case err unknown command");
  auto bad_type = shell->line_starting("page case bad_type", 10s);
  // Read in two steps because only the start of the message is fixed; what follows "invalid args"
  // is left open.
  ASSERT_TRUE(bad_type.has_value());
  EXPECT_TRUE(bad_type->starts_with("page case bad_type err invalid args")) << *bad_type;
  EXPECT_EQ(shell->line_starting("page case json_body", 10s), "page case json_body err no data");
  EXPECT_EQ(shell->line_starting("page case site", 10s), "page case site err bad site path");
  EXPECT_EQ(shell->line_starting("page case update", 10s), "page case update err not_configured");
  EXPECT_EQ(shell->line_starting("page case install", 10s), "page case install err no_update");
  EXPECT_EQ(shell->line_starting("page case navigated", 20s), "page case navigated err refused");
  // Nothing was marked unsaved: the window closes at once.
  shell->send("close");
  EXPECT_EQ(shell->wait_exit(20s), 0);
}

// Destroys the X window named "pavilune" from another client, as a window
// manager or xkill -id does, with plain Xlib through ctypes.
constexpr const char* DESTROY_WINDOW = R"PY(
import ctypes, re, subprocess, sys
info = subprocess.run(['xwininfo', '-name', 'pavilune'], capture_output=True, text=True).stdout
xid = int(re.search(r'Window id: (0x[0-9a-f]+)', info).group(1), 16)
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x.XOpenDisplay(None))
x.XDestroyWindow(display, ctypes.c_ulong(xid))
x.XSync(display, 0)
print('destroyed', flush=True)
)PY";

TEST_F(Window, AWindowDestroyedFromOutsideQuitsWithItsEngine) {
  if (!fs::exists("/usr/bin/xwininfo")) GTEST_SKIP() << "no xwininfo";
  auto shell = start(std::string(REPORT) + "say('loaded');");
  ASSERT_TRUE(shell->line_starting("page loaded", 60s).has_value());
  // Noted before the window goes, because the engine can no longer be found by its parent once the
  // shell has ended.
  auto engines = engines_of(shell->pid());
  ASSERT_EQ(engines.size(), 1u);
  // A separate process has its own X connection, which makes it another client to the server; the
  // window is found by its title on this test's display.
  Child destroyer({"/usr/bin/python3", "-c", DESTROY_WINDOW}, {"DISPLAY=" + display_});
  EXPECT_EQ(destroyer.line_starting("destroyed", 20s), "destroyed");
  // Status 0 is the point of the test: GDK's own handler would end the program with 1 on an X
  // error about the vanished window.
  EXPECT_EQ(shell->wait_exit(20s), 0);
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!gone(engines[0].first) && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
  EXPECT_TRUE(gone(engines[0].first));
}

TEST_F(Window, UnsavedWorkHoldsTheCloseUntilThePageQuits) {
  // The page only counts the first close request and answers the second with quit_app, so the test
  // sees both the held window and the quit.
  auto shell = start(std::string(REPORT) + R"JS(
let asked = 0;
shell.listen('close-requested', async () => {
  asked += 1;
  say('close-requested ' + asked);
  if (asked === 2) say('quit ' + await outcome(shell.invoke('quit_app', {})));
});
// The main window sends its own flag (nothing unsaved) once it is up: the
// flag is raised only after that, or the window's own would lower it again.
const mainWindow = () => new Promise((up) => {
  const look = () => (document.querySelector('.win') ? up() : setTimeout(look, 20));
  look();
});
mainWindow().then(() => shell.invoke('set_unsaved', { value: true })).then(() => say('unsaved'));
)JS");
  // The close is sent only after set_unsaved has been answered; sent sooner, it could find nothing
  // unsaved and shut the window at once.
  ASSERT_EQ(shell->line_starting("page unsaved", 60s), "page unsaved");
  shell->send("close");
  EXPECT_EQ(shell->line_starting("page close-requested", 20s), "page close-requested 1");
  // Still open: a second close asks again, and then the page quits.
  shell->send("close");
  EXPECT_EQ(shell->line_starting("page close-requested", 20s), "page close-requested 2");
  // No further close is sent, so this exit comes from the page's own quit_app call.
  EXPECT_EQ(shell->wait_exit(20s), 0);
}

}  // namespace
