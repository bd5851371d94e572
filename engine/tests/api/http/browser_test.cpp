// The page at "/" in a real browser against the real engine: Debian's
// chromium, headless, its DOM dumped after the page's script ran. Skipped
// only when chromium is not installed.
#include <gtest/gtest.h>

#include "tests/api/engine_process.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;

// Runs headless chromium against a live engine and compares the text the page ends up showing with
// what each case expects. The suite shares one engine through a static pointer, which stays null
// when the browser cannot be executed, and each case then skips itself. A case turns its Visit
// into a URL, with the token in the fragment, and dump_dom returns the serialized DOM read over a
// pipe. text_of then picks single elements out of that text by id.
constexpr const char* CHROMIUM = "/usr/bin/chromium";

// The DOM that chromium dumps once the page's script has run, in a fresh
// profile; empty when chromium failed.
std::string dump_dom(const std::string& url, const std::string& language) {
  morva::testing::ScratchDir profile;
  std::vector<std::string> args = {CHROMIUM,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-first-run",
                                   "--user-data-dir=" + profile.path().string(),
                                   "--lang=" + language,
                                   "--accept-lang=" + language,
                                   "--virtual-time-budget=10000",
                                   "--dump-dom",
                                   url};
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the browser. The copy that adddup2 makes on descriptor 1
  // does not carry the flag, so it survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // The prefix "LANG" also matches LANGUAGE, so the entry added below is the only one of that name
  // and no inherited locale setting competes with it.
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("LANG") && !std::string_view(*e).starts_with("LC_")) {
      env_text.emplace_back(*e);
    }
  }
  env_text.push_back("LANGUAGE=" + language);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, CHROMIUM, &actions, nullptr, argv.data(), envp.data());
  // The parent gives up its own write end before it reads. While that stayed open the pipe would
  // never report end of file, and the loop would sit out its poll timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string dom;
  if (rc == 0) {
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      // The 60 seconds bound each wait for output, not the whole run. After the kill, waitpid
      // below still reaps the child.
      if (::poll(&p, 1, 60000) <= 0) {
        ::kill(pid, SIGKILL);
        break;
      }
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      dom.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(out[0]);
  return dom;
}

// The text of the element with that id (no nested markup).
std::string text_of(const std::string& dom, const std::string& id) {
  const std::string open = "id=\"" + id + "\"";
  const std::size_t at = dom.find(open);
  // No expected text equals this marker, so an absent element fails the comparison visibly.
  if (at == std::string::npos) return "<missing>";
  const std::size_t start = dom.find('>', at) + 1;
  return dom.substr(start, dom.find('<', start) - start);
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Visit {
  const char* name;
  const char* fragment;  // "{T}" stands for the right token
  const char* language;
  const char* status;
  const char* title;
};

class Browser : public ::testing::TestWithParam<Visit> {
 protected:
  static void SetUpTestSuite() {
    if (::access(CHROMIUM, X_OK) != 0) return;
    engine_ = new EngineProcess(Options{});
    engine_->announce();
  }
  static void TearDownTestSuite() { delete engine_; }
  static inline EngineProcess* engine_ = nullptr;
};

TEST_P(Browser, ThePageShowsWhatTheEngineAnswered) {
  if (!engine_) GTEST_SKIP() << "chromium is not installed";
  std::string fragment = GetParam().fragment;
  const std::size_t at = fragment.find("{T}");
  // Fragments without the placeholder, such as the wrong tokens and the empty one, go into the URL
  // unchanged.
  if (at != std::string::npos) fragment.replace(at, 3, engine_->token());
  const std::string url = "http://127.0.0.1:" + std::to_string(engine_->port()) + "/" + fragment;
  const std::string dom = dump_dom(url, GetParam().language);
  ASSERT_FALSE(dom.empty());
  EXPECT_EQ(text_of(dom, "status"), GetParam().status);
  EXPECT_EQ(text_of(dom, "title"), GetParam().title);
  // These are the English and Italian statuses of the cases with the right token; the version is
  // checked for them alone.
  if (std::string(GetParam().status) == "Running" || std::string(GetParam().status) == "Attivo") {
    EXPECT_EQ(text_of(dom, "version"), "1.0.36");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Visits, Browser,
    ::testing::Values(
        Visit{"right_token", "#token={T}", "en-GB", "Running", "Engine running"},
        Visit{"wrong_token", "#token=wrong-token", "en-GB", "Unreachable", "Engine running"},
        Visit{"no_token", "", "de-DE", "Missing token", "Engine running"},
        Visit{"italian", "#token={T}", "it-IT", "Attivo", "Motore attivo"},
        Visit{"italian_wrong_token", "#token=x", "it-IT", "Non raggiungibile", "Motore attivo"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
