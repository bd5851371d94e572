// The desktop program: one window "main" with the packaged page in a web
// view, the engine child and the native menu. Its parts share the window's
// state, App: desktop.cpp builds the window and runs the program, bridge.cpp
// answers the page's commands, page.cpp serves the page's files and keeps
// the view on them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_menu.hpp"
#include "menu.hpp"
#include "sidecar.hpp"

namespace pavilune {

// Runs the program until its event loop ends, then ends the process with
// the loop's exit code.
[[noreturn]] void run(int argc, char** argv);

// The page's origin: the engine's first shell origin, so the engine always
// admits this page's requests.
const std::string& app_origin();
// The scheme the page is served from, and the name of the bridge's message
// handler.
inline constexpr const char* SCHEME = "pavilune";
inline constexpr const char* HANDLER = "pavilune";
// Where the window tests put an outside page in place of the app.
inline constexpr std::string_view OUTSIDE_PAGE = "https://outside.example/";

struct App;

// One call from the page, kept until its reply.
struct Call {
  App* app;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  nlohmann::json args;
  std::string raw;
  bool has_raw = false;
  std::optional<std::string> x_name;

  ~Call();
  void ok(const nlohmann::json& value);
  void fail(const std::string& error);
};

// Hands a result computed on a worker back to the main thread.
template <typename F>
void on_main(F f) {
  auto* task = std::make_unique<F>(std::move(f)).release();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        std::unique_ptr<F> owned(static_cast<F*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      task, nullptr);
}

struct App {
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  std::string nonce;
  std::atomic<bool> unsaved{false};
  std::unique_ptr<Sidecar> sidecar;
  std::mutex labels_mutex;
  MenuTexts texts;
  MenuHandlers menu_handlers;
  bool fullscreen = false;
  // Whether files are being dragged over the view, and whether a drop's
  // data was asked for by the shell.
  bool dragging = false;
  bool drop_pending = false;
  bool test_hooks = false;
  bool snapped = false;
  bool shown = false;
  bool allow_navigation = false;
  std::string test_script;

  void emit(const std::string& event, const nlohmann::json& payload);
  // True when a close or quit must wait for the page to ask the user.
  bool close_guard();
  void install_menu();
  // The window appears once the page has loaded (or after a short wait at
  // the latest), so it never shows the web view's empty first frames.
  void show_window();
  void quit();
  // Remembers where the window is; never its size nor maximized state.
  void save_state();

  // The page's commands (bridge.cpp), named as in the command table.
  using CallPtr = std::unique_ptr<Call>;
  void engine_info(CallPtr call);
  void restart_engine(CallPtr call);
  void quit_app(CallPtr call);
  void set_unsaved(CallPtr call);
  void set_menu_labels(CallPtr call);
  void set_menu_recent(CallPtr call);
  void pick_files(CallPtr call);
  void pick_folder(CallPtr call);
  void save_copy(CallPtr call);
  void fit_home(CallPtr call);
  void fit_for_work(CallPtr call);
  void check_update(CallPtr call);
  void install_update(CallPtr call);
  void open_site(CallPtr call);
};

// The bridge (bridge.cpp): the page side's script for this load's nonce, and
// the handler of the page's messages.
std::string bridge_script(const std::string& nonce);
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data);

// The page's files (page.cpp): the scheme's handler, and the view's
// navigation policy, which keeps it on the page's origin.
void on_scheme(WebKitURISchemeRequest* request, gpointer);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data);

}  // namespace pavilune
