/*
 * Runs the whole desktop program: it serves the packaged page to a web view through a custom
 * scheme, answers the page's calls, and starts and stops the engine child. run() sets up one App,
 * and on_activate builds the window and loads the page. A call goes from the injected bridge to
 * on_message, which checks it, and on to App::dispatch, which replies at once or passes the Call
 * to a dialog or a worker thread that replies later. Events go the other way through App::emit.
 * Workers come back to the main thread through on_main before they reply.
 */
#include "lib.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "assets.hpp"
#include "commands.hpp"
#include "dialogs.hpp"
#include "gtk_menu.hpp"
#include "menu.hpp"
#include "morva/api/server.hpp"
#include "sidecar.hpp"
#include "site.hpp"
#include "window.hpp"

namespace pavilune {
namespace {

using nlohmann::json;

// The page's origin is the engine's first shell origin: one constant for
// both, so the engine always admits this page's requests.
const std::string& app_origin() {
  return morva::api::SHELL_ORIGINS.front();
}
// on_activate loads an address that begins with app_origin(), so that origin has to use this
// scheme or the request would never reach on_scheme.
constexpr const char* SCHEME = "pavilune";
// Used both to register the handler and to fill @HANDLER@ in the bridge, so that the two sides
// agree.
constexpr const char* HANDLER = "pavilune";
// The page's background colours (its --bg), painted before the page loads.
constexpr const char* PAGE_LIGHT = "#f7f5f0";
constexpr const char* PAGE_DARK = "#121316";
// The longest the window waits hidden for the page to load.
constexpr guint SHOW_LATEST_MS = 1500;
// Where the window tests put an outside page in place of the app.
constexpr std::string_view OUTSIDE_PAGE = "https://outside.example/";

// Sent with each file by on_scheme. The page's own origin is the default; the exceptions are
// inline styles, data: images and connections to any port of 127.0.0.1. A page that needs another
// source has to have it added here.
constexpr const char* CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self' http://127.0.0.1:*; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// The page side of the bridge, injected into the top frame only. Every
// message carries this load's nonce; the shell also checks that the web view
// still shows its own origin.
constexpr const char* BRIDGE = R"JS((() => {
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!post) return;
  const nonce = '@NONCE@';
  const listeners = new Map();
  let next = 1;
  function invoke(command, args, options) {
    const headers = {};
    if (options && options.headers) {
      for (const [k, v] of Object.entries(options.headers)) headers[String(k).toLowerCase()] = String(v);
    }
    let raw = null;
    let json = args === undefined ? {} : args;
    if (args instanceof ArrayBuffer) raw = new Uint8Array(args);
    else if (ArrayBuffer.isView(args)) raw = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    if (raw) json = null;
    return post.postMessage({ nonce, command: String(command), args: json, raw, headers });
  }
  function listen(event, handler) {
    const id = next++;
    listeners.set(id, { event: String(event), handler });
    return () => { listeners.delete(id); };
  }
  function emit(event, payload) {
    for (const l of Array.from(listeners.values())) {
      if (l.event === event) { try { l.handler(payload); } catch (e) { console.error(e); } }
    }
  }
  Object.defineProperty(window, '__PAVILUNE_SHELL__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__pavilune_emit_@NONCE@', { value: emit });
})();)JS";

// The search goes on after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, as an empty string is found at every position and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Chosen by the path's ending, and letter case counts. Because on_scheme sends "nosniff", a script
// or style sheet whose ending is not listed here would arrive as plain bytes and not be used.
const char* content_type(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// An exact match wins; any other path gets "/index.html", so an unknown address shows the page
// instead of an error. The result is null when neither is there, so on_scheme depends on
// "/index.html" being packaged.
const Asset* find_asset(std::string_view path) {
  const Asset* index = nullptr;
  for (const auto& asset : assets()) {
    if (asset.path == path) return &asset;
    if (asset.path == "/index.html") index = &asset;
  }
  return index;
}

struct App;

// One call from the page, kept until its reply.
struct Call {
  // Points to the App on run()'s stack; the call does not own it.
  App* app;
  // A reference of the call's own, so that the answer can be given long after on_message has
  // returned.
  WebKitScriptMessageReply* reply;
  // The script context in which ok() creates the reply value, held for as long as the call.
  JSCContext* context;
  std::string command;
  // Null when the page sent raw bytes.
  json args;
  // A copy of the page's bytes, so a worker thread can read it without touching script memory.
  std::string raw;
  bool has_raw = false;
  // The file name for save_copy, still in hexadecimal; proposed_name decodes it.
  std::optional<std::string> x_name;

  // Gives back the references that on_message took.
  ~Call() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  }
  // Fulfils the page's promise. The value travels as JSON text, so ok(nullptr) arrives as null and
  // ok(false) as false. A call is to be answered once, by this or by fail().
  void ok(const json& value) {
    std::string text = value.dump();
    JSCValue* v = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  // Rejects the page's promise with this text.
  void fail(const std::string& error) {
    webkit_script_message_reply_return_error_message(reply, error.c_str());
  }
};

// Hands a result computed on a worker back to the main thread.
template <typename F>
void on_main(F f) {
  // GLib passes just a plain pointer, so the task gives up its owner here and gets it back in the
  // callback. Adding an idle source is allowed from other threads; default priority keeps the task
  // from waiting behind ordinary idle work.
  auto* task = std::make_unique<F>(std::move(f)).release();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Owned again from here, so the task is freed when the callback returns; G_SOURCE_REMOVE
        // makes it run once.
        std::unique_ptr<F> owned(static_cast<F*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      task, nullptr);
}

// The state of the one window, shared by the signal handlers, the commands and run(), on whose
// stack it lives until the process exits. on_destroy clears `window` and `view`, so code that may
// run after the window is gone has to test them first.
struct App {
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  // 32 hexadecimal digits made in run(). They show that a message comes from the injected bridge,
  // and they are part of the name of the function emit() calls in the page.
  std::string nonce;
  // Set by the page through "set_unsaved" and read by close_guard.
  std::atomic<bool> unsaved{false};
  // The engine child: started by on_activate, started again by "restart_engine" and stopped by
  // run() after the loop.
  std::unique_ptr<Sidecar> sidecar;
  // Guards `texts`. install_menu locks it too, so it must not be held when that is called.
  std::mutex labels_mutex;
  MenuTexts texts;
  // The menu items keep a pointer to this, so it lives here and not in install_menu.
  MenuHandlers menu_handlers;
  bool fullscreen = false;
  // Whether files are being dragged over the view, and whether a drop's
  // data was asked for by the shell.
  bool dragging = false;
  bool drop_pending = false;
  bool test_hooks = false;
  // Set once a test snapshot has been scheduled, so that later loads do not schedule another.
  bool snapped = false;
  bool shown = false;
  // Lets the tests load OUTSIDE_PAGE; run() can set it only in a build with the test hooks.
  bool allow_navigation = false;
  std::string test_script;

  // Calls the emit function that the bridge defined in the page under a name containing the nonce.
  // In a page without it the `||` picks an empty function, so nothing happens. JSON quoting keeps
  // text from breaking out of the script: a quote mark in a payload arrives as \" inside the
  // literal.
  void emit(const std::string& event, const json& payload) {
    // After on_destroy there is no page to tell, for instance when the engine exits during
    // shutdown.
    if (!view) return;
    std::string script = "(window.__pavilune_emit_" + nonce + "||(()=>{}))(" + json(event).dump() +
                         "," + payload.dump() + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // True when a close or quit must wait for the page to ask the user.
  bool close_guard() {
    // With nothing unsaved the caller may go on at once. Otherwise the page is told and decides;
    // it can end the program with "quit_app", which does not come through here.
    if (!unsaved.load()) return false;
    emit("close-requested", nullptr);
    return true;
  }

  // Replaces the whole bar, both at start and each time the page sends new labels or recent names.
  void install_menu() {
    MenuTexts copy;
    {
      // The texts are copied under the lock, and the menu is built from the copy after it is
      // released.
      std::lock_guard lock(labels_mutex);
      copy = texts;
    }
    auto entries = build_menu(copy);
    if (menu_bar) gtk_widget_destroy(menu_bar);
    // Null on the first build. Later the old group leaves the window before the reference kept
    // from the previous build is dropped, so its keys stop working together with its bar.
    if (accel) {
      gtk_window_remove_accel_group(GTK_WINDOW(window), accel);
      g_object_unref(accel);
    }
    accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    menu_bar = make_menu_bar(entries, accel, &menu_handlers);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    // The first place in the box keeps the bar above the view on a rebuild as well.
    gtk_box_reorder_child(GTK_BOX(box), menu_bar, 0);
  }

  // The window appears once the page has loaded (or after SHOW_LATEST_MS at
  // the latest), so it never shows the web view's empty first frames.
  void show_window() {
    // The load handler and the timeout both call this; the first shows the window, and the second
    // finds `shown` set. If the window was destroyed while waiting, nothing is shown.
    if (shown || !window) return;
    shown = true;
    gtk_widget_show(window);
    if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  // Ends the loop without asking the page: callers that must ask have called close_guard before.
  void quit() {
    unsaved.store(false);
    save_state();
    g_application_quit(G_APPLICATION(application));
  }

  // Remembers where the window is; never its size nor maximized state.
  void save_state() {
    auto file = window_state_path();
    // An empty path means there is nowhere to save. A null window means that on_destroy has run,
    // and the state saved on the way there stays as it is.
    if (file.empty() || !window) return;
    WindowState state;
    gtk_window_get_position(GTK_WINDOW(window), &state.x, &state.y);
    // The flag on_window_state keeps from the latest state event.
    state.fullscreen = fullscreen;
    state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
    save_window_state(file, state);
  }

  void dispatch(std::unique_ptr<Call> call);
  void pick_files(std::unique_ptr<Call> call);
  void pick_folder(std::unique_ptr<Call> call);
  void save_copy(std::unique_ptr<Call> call);
  void fit_home(std::unique_ptr<Call> call);
  void fit_for_work(std::unique_ptr<Call> call);
};

// A native dialog with the call it answers.
struct DialogCall {
  // The reference from its creation; the response handler releases it after answering the call.
  GtkFileChooserNative* dialog;
  std::unique_ptr<Call> call;
};

// Gives nothing for a file without a local path or with a name that is not UTF-8. Such a name
// could not be sent to the page, since dumping it as JSON throws.
std::optional<std::string> utf8_path(GFile* file) {
  char* path = g_file_get_path(file);
  if (!path) return std::nullopt;
  std::string text(path);
  g_free(path);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::nullopt;
  }
  return text;
}

// Shows a native file dialog and returns without waiting for the user. `configure` runs before the
// dialog appears and while the caller's locals still exist, so it may capture them by reference.
// `done` runs later and is a plain function, so all it needs travels in the DialogCall, which it
// must free, together with releasing the dialog.
template <typename F>
void show_dialog(App* app, GtkFileChooserAction action, const char* title,
                 std::unique_ptr<Call> call, F configure,
                 void (*done)(GtkNativeDialog*, gint, gpointer)) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, GTK_WINDOW(app->window), action, nullptr, nullptr);
  configure(GTK_FILE_CHOOSER(dialog));
  auto* pending = std::make_unique<DialogCall>(DialogCall{dialog, std::move(call)}).release();
  g_signal_connect(dialog, "response", G_CALLBACK(done), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Replies with an array of paths, empty when the user cancels.
void App::pick_files(std::unique_ptr<Call> call) {
  // The arguments are read before `call` is moved into show_dialog. Their types were checked in
  // on_message, so get() finds what it expects.
  std::string title = call->args["title"].get<std::string>();
  bool multiple = call->args["multiple"].get<bool>();
  std::optional<std::string> directory;
  // A null or absent directory leaves the option empty, and the dialog picks its own folder.
  if (auto it = call->args.find("directory"); it != call->args.end() && it->is_string()) {
    directory = it->get<std::string>();
  }
  show_dialog(
      this, GTK_FILE_CHOOSER_ACTION_OPEN, title.c_str(), std::move(call),
      [&](GtkFileChooser* chooser) {
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Spreadsheets");
        for (const char* ext : {"xlsx", "xlsm", "xls", "csv", "tsv", "txt"}) {
          gtk_file_filter_add_pattern(filter, (std::string("*.") + ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
        // A folder that no longer exists is passed over rather than reported.
        if (directory && g_file_test(directory->c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, directory->c_str());
        }
      },
      [](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
        json paths = json::array();
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          for (GSList* f = files; f; f = f->next) {
            // A file whose path cannot be given as UTF-8 is left out, so the page may get fewer
            // paths than the user chose.
            if (auto path = utf8_path(G_FILE(f->data))) paths.push_back(*path);
          }
          // The list and each file in it belong to the caller, so both are freed.
          g_slist_free_full(files, g_object_unref);
        }
        pending->call->ok(paths);
        g_object_unref(dialog);
      });
}

// Replies with the chosen path, or with null when the user cancels or the path cannot be given as
// UTF-8.
void App::pick_folder(std::unique_ptr<Call> call) {
  std::string title = call->args["title"].get<std::string>();
  show_dialog(
      this, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title.c_str(), std::move(call),
      [](GtkFileChooser* chooser) { gtk_file_chooser_set_create_folders(chooser, TRUE); },
      [](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
        json reply = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
          if (file) {
            if (auto path = utf8_path(file)) reply = *path;
            g_object_unref(file);
          }
        }
        pending->call->ok(reply);
        g_object_unref(dialog);
      });
}

// Takes the bytes from the call, asks for a place to put them and writes them on a worker thread.
// The reply is true when written, false when the user cancels and an error when the path or the
// write fails.
void App::save_copy(std::unique_ptr<Call> call) {
  // Only raw bytes are saved: a JSON body never opens a dialog.
  if (!call->has_raw) {
    call->fail("no data");
    return;
  }
  // Worked out before `call` is moved away; without the header it is the fallback name.
  std::string name = proposed_name(call->x_name);
  show_dialog(
      this, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, std::move(call),
      [&](GtkFileChooser* chooser) {
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      },
      [](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
        // Taken out of the DialogCall, which ends with this handler, because the call may have to
        // live on in the worker.
        std::unique_ptr<Call> call = std::move(pending->call);
        if (response != GTK_RESPONSE_ACCEPT) {
          call->ok(false);
        } else {
          GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
          // Not checked for UTF-8, unlike the picked paths: this one goes to the file system and
          // not to the page.
          char* path = file ? g_file_get_path(file) : nullptr;
          if (file) g_object_unref(file);
          if (!path) {
            call->fail("bad path");
          } else {
            std::filesystem::path target(path);
            g_free(path);
            // The write runs off the main thread; the reply comes back to it.
            std::thread([call = std::shared_ptr<Call>(std::move(call)), target] {
              // write_copy syncs to disk, which can take a while; on the main thread the window
              // would stand still meanwhile.
              bool written = write_copy(target, call->raw);
              // The shared pointer is copied into the task, so the call lives until it has been
              // answered.
              on_main([call, written] {
                if (written) {
                  call->ok(true);
                } else {
                  call->fail("write failed");
                }
              });
            }).detach();
          }
        }
        g_object_unref(dialog);
      });
}

// Gives the window the height that fit_home_height works out for the page's wish, keeps its width
// and centres it in the monitor's work area. When there is no new height the window stays as it
// is, and the page gets null in both cases.
void App::fit_home(std::unique_ptr<Call> call) {
  if (!window) return call->fail("no window");
  double wanted = call->args["height"].get<double>();
  // Resizing would disturb a maximized or fullscreen window, so the call succeeds without a
  // change.
  if (gtk_window_is_maximized(GTK_WINDOW(window)) || fullscreen) return call->ok(nullptr);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // GTK sizes are in logical pixels, so the height and the work area are multiplied by their scale
  // before fit_home_height sees them: 700 at scale 2 is passed as 1400.
  int scale = gtk_widget_get_scale_factor(window);
  std::optional<Monitor> monitor;
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Without a realized GDK window or a known monitor, `monitor` stays empty and the window is
  // later resized but not moved.
  GdkMonitor* gm =
      gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
  GdkRectangle area{};
  if (gm) {
    gdk_monitor_get_workarea(gm, &area);
    int mscale = gdk_monitor_get_scale_factor(gm);
    monitor = Monitor{.work_height = static_cast<std::uint32_t>(area.height * mscale),
                      .scale = static_cast<double>(mscale)};
  }
  auto grown = fit_home_height(wanted, static_cast<std::uint32_t>(height * scale), scale, monitor);
  call->ok(nullptr);
  if (!grown) return;
  gtk_window_resize(GTK_WINDOW(window), width, *grown);
  if (gm) {
    // With a work area 1920 wide at x 0 and a window 1200 wide, x becomes 360. With y 30, height
    // 1000 and a new height of 800, y becomes 130. A window taller than the area gets y 30, so its
    // top edge stays in view.
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2,
                    area.y + std::max(0, (area.height - *grown) / 2));
  }
}

// Maximizes the window unless it is already maximized or fullscreen; asking again changes nothing.
void App::fit_for_work(std::unique_ptr<Call> call) {
  if (!window) return call->fail("no window");
  if (!gtk_window_is_maximized(GTK_WINDOW(window)) && !fullscreen) {
    gtk_window_maximize(GTK_WINDOW(window));
  }
  call->ok(nullptr);
}

// Runs the command named in the call. Each branch answers it or hands it to a method that will,
// since the page's promise stays open until a reply. on_message has checked the argument types by
// now.
void App::dispatch(std::unique_ptr<Call> call) {
  // Refers to the string inside `call`, so it must not be read after the call has been moved; each
  // branch that moves it returns.
  const std::string& name = call->command;
  if (name == "engine_info") {
    // Holds either the running engine's details or a text that says why there are none, which
    // becomes the error.
    auto info = sidecar->info();
    if (auto* ready = std::get_if<EngineInfo>(&info)) {
      // Parsed back from text so that the page receives an object and not a string holding JSON.
      return call->ok(json::parse(engine_info_json(*ready)));
    }
    return call->fail(std::get<std::string>(info));
  }
  if (name == "restart_engine") {
    // start() runs on a thread of its own so that the window keeps responding; the reply is given
    // back on the main thread.
    std::thread([call = std::shared_ptr<Call>(std::move(call))] {
      call->app->sidecar->start();
      on_main([call] { call->ok(nullptr); });
    }).detach();
    return;
  }
  if (name == "quit_app") {
    // Answered before quit(), while the page is still there to receive it. close_guard is not
    // asked, as the page itself makes this request.
    call->ok(nullptr);
    return quit();
  }
  if (name == "set_unsaved") {
    unsaved.store(call->args["value"].get<bool>());
    return call->ok(nullptr);
  }
  if (name == "set_menu_labels") {
    {
      // The block releases the lock before install_menu, which takes the same mutex; holding it
      // across that call would deadlock.
      std::lock_guard lock(labels_mutex);
      texts.labels = call->args["labels"].get<std::map<std::string, std::string>>();
    }
    install_menu();
    return call->ok(nullptr);
  }
  if (name == "set_menu_recent") {
    {
      // Released before the rebuild for the same reason as with the labels.
      std::lock_guard lock(labels_mutex);
      set_recent(texts, call->args["enabled"].get<bool>(),
                 call->args["names"].get<std::vector<std::string>>());
    }
    install_menu();
    return call->ok(nullptr);
  }
  if (name == "pick_files") return pick_files(std::move(call));
  if (name == "pick_folder") return pick_folder(std::move(call));
  if (name == "save_copy") return save_copy(std::move(call));
  if (name == "fit_home") return fit_home(std::move(call));
  if (name == "fit_for_work") return fit_for_work(std::move(call));
  if (name == "check_update") return call->fail("not_configured");
  if (name == "install_update") return call->fail("no_update");
  if (name == "open_site") {
    // Nothing comes back for a path that site_address does not accept, and then no browser is
    // opened.
    auto address = site_address(call->args["path"].get<std::string>());
    if (!address) return call->fail("bad site path");
    GError* error = nullptr;
    // Opens the desktop's default browser. The detailed error is dropped, and the page gets a
    // fixed text.
    if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &error)) {
      g_clear_error(&error);
      return call->fail("browser failed");
    }
    return call->ok(nullptr);
  }
  // Reached by a name that find_command knows but that has no branch above; the page still gets an
  // answer.
  call->fail("unknown command");
}

// The slash ends the origin, so an address whose host merely starts with the same letters does not
// match. Before the first load there is no address, and the answer is no.
bool shows_app(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(app_origin() + "/");
}

// Turns one message from the page into a Call. The checks run in order: nonce and shown address,
// command name, argument types. The first that fails answers with an error and nothing is run.
// TRUE is returned in each case, as the reply is handled here or later through the reference taken
// below.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* app = static_cast<App*>(data);
  auto call = std::make_unique<Call>();
  call->app = app;
  call->reply = webkit_script_message_reply_ref(reply);
  call->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Only the packaged page in the window's main frame may call commands.
  JSCValue* nonce =
      jsc_value_is_object(value) ? jsc_value_object_get_property(value, "nonce") : nullptr;
  // A nonce that is not a string is turned away rather than converted, since jsc_value_to_string
  // would make text of other values too.
  char* nonce_text = nonce && jsc_value_is_string(nonce) ? jsc_value_to_string(nonce) : nullptr;
  // The null test comes first, because comparing a string with a null pointer is undefined.
  bool trusted = nonce_text && app->nonce == nonce_text && shows_app(app->view);
  g_free(nonce_text);
  if (nonce) g_object_unref(nonce);
  // One text for both checks, so the reply does not tell which of them failed.
  if (!trusted) {
    call->fail("refused");
    return TRUE;
  }
  // Returns a new reference each time, which is why each value read through it is released below.
  auto property = [&](const char* key) { return jsc_value_object_get_property(value, key); };
  JSCValue* command = property("command");
  // Anything but a string leaves the name empty, which matches no command.
  if (jsc_value_is_string(command)) {
    char* text = jsc_value_to_string(command);
    call->command = text;
    g_free(text);
  }
  g_object_unref(command);
  // Looked up before the body is read, so no bytes are copied for an unknown command.
  const CommandSpec* spec = find_command(call->command);
  if (!spec) {
    call->fail("unknown command");
    return TRUE;
  }
  JSCValue* raw = property("raw");
  if (jsc_value_is_typed_array(raw)) {
    gsize length = 0;
    // The length counts elements. The bridge wraps raw data in a Uint8Array, where one element is
    // one byte.
    auto* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(raw, &length));
    call->raw.assign(bytes, length);
    call->has_raw = true;
  }
  g_object_unref(raw);
  JSCValue* args = property("args");
  char* args_json = jsc_value_to_json(args, 0);
  // The last argument turns off exceptions: text that does not parse gives a discarded value,
  // which becomes null below. A value with no JSON form, such as undefined, is read as null too.
  call->args = json::parse(args_json ? args_json : "null", nullptr, false);
  g_free(args_json);
  g_object_unref(args);
  JSCValue* headers = property("headers");
  // The bridge puts header names in lower case, so a page that sends "X-Name" is found here as
  // "x-name".
  if (jsc_value_is_object(headers) && jsc_value_object_has_property(headers, "x-name")) {
    JSCValue* x_name = jsc_value_object_get_property(headers, "x-name");
    if (jsc_value_is_string(x_name)) {
      char* text = jsc_value_to_string(x_name);
      call->x_name = std::string(text);
      g_free(text);
    }
    g_object_unref(x_name);
  }
  g_object_unref(headers);
  if (call->args.is_discarded()) call->args = nullptr;
  // Types are settled here, so the command bodies can read their arguments without testing them
  // again.
  if (auto error = check_arguments(*spec, call->args)) {
    call->fail(*error);
    return TRUE;
  }
  app->dispatch(std::move(call));
  return TRUE;
}

// Answers each request for the page's scheme from the packaged files. There is no "not found"
// reply, as find_asset turns an unknown path into the page itself.
void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = find_asset(path ? path : "/");
  // The stream reads the asset in place, without a copy or a free function, so the packaged data
  // must stay valid while a response is being read.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_content_type(response, content_type(asset->path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", CSP);
  // With "nosniff" the engine reads the type from these headers, which
  // replace the response's own: a style sheet without it has no rules.
  soup_message_headers_append(headers, "Content-Type", content_type(asset->path));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The page loads its own files in CORS mode ("crossorigin").
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin().c_str());
  // The response takes over the headers, so they are not freed here, unlike the response and the
  // stream below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Keeps the view on the page's origin. FALSE leaves a decision to WebKit's default, which lets it
// through; other navigations and requests for a new window are ignored.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The outside page has to match exactly and needs the test flag, while the page's own origin
    // admits any path below it.
    if ((uri && std::string_view(uri).starts_with(app_origin() + "/")) ||
        (app->allow_navigation && uri && std::string_view(uri) == OUTSIDE_PAGE)) {
      return FALSE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Handles the window's close button. TRUE stops the close while the page asks the user. Otherwise
// the state is saved now, because in on_destroy the window pointer is already cleared.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->close_guard()) return TRUE;
  app->save_state();
  return FALSE;
}

// File drag-and-drop goes to the page as the events "drag-enter",
// "drag-over", "drag-leave" and "drag-drop" (with the dropped paths);
// other drags keep the web view's own handling.
bool offers_files(GdkDragContext* context) {
  // The list holds atoms stored as pointers, so the atom is converted the same way before the
  // search.
  return g_list_find(gdk_drag_context_list_targets(context),
                     GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string("text/uri-list")));
}

// The first motion with files sends "drag-enter" and each one sends "drag-over". The file names
// are not known yet, so "paths" is empty until the drop.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!offers_files(context)) return FALSE;
  if (!app->dragging) {
    app->dragging = true;
    app->emit("drag-enter", json{{"paths", json::array()}});
  }
  app->emit("drag-over", nullptr);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* app = static_cast<App*>(data);
  // Without a "drag-enter" before it, as with a drag that offers no files, the page is told
  // nothing.
  if (!app->dragging) return;
  app->dragging = false;
  app->emit("drag-leave", nullptr);
}

// Requests the data and returns; on_drag_data gets it later and finishes the drag. `drop_pending`
// marks that request, as the same signal also brings data the web view asked for.
gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!offers_files(context)) return FALSE;
  app->drop_pending = true;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

// Sends the dropped paths to the page and ends the drag. Data the shell did not ask for is left to
// the web view's own handler.
void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                  guint, guint time, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->drop_pending) return;
  app->drop_pending = false;
  app->dragging = false;
  json paths = json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    // A URI that is not a file URI has given null by now. A path that is not UTF-8 is skipped, as
    // dumping it in emit() would throw.
    if (path && g_utf8_validate(path, -1, nullptr)) paths.push_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  app->emit("drag-drop", json{{"paths", paths}});
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Stops the web view's own handler from using the same data after the drag was finished above.
  g_signal_stop_emission_by_name(view, "drag-data-received");
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* app = static_cast<App*>(data);
  // Cleared before quit(), so that save_state does not read a window that is being destroyed.
  app->window = nullptr;
  app->view = nullptr;
  // A window destroyed from outside (its X window killed) leaves nothing to
  // ask the user in: quit as a close does, so the engine stops with it. During
  // a quit already under way this changes nothing.
  app->quit();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<App*>(data)->fullscreen =
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Ends the snapshot started in on_load_changed. `data` is a duplicated path that this callback
// owns and frees.
void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* path = static_cast<char*>(data);
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (surface) {
    cairo_surface_write_to_png(surface, path);
    cairo_surface_destroy(surface);
  }
  std::printf("snapshot %s\n", surface ? "written" : "failed");
  std::fflush(stdout);
  g_free(path);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  // Earlier stages of the load are passed over. A failed load ends with this stage too, so the
  // window does not stay hidden because of it.
  if (event != WEBKIT_LOAD_FINISHED) return;
  app->show_window();
  if (!app->test_hooks) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(app->window), &width, &height);
  std::printf("window %dx%d\n", width, height);
  std::fflush(stdout);
  if (!app->test_script.empty()) {
    webkit_web_view_evaluate_javascript(view, app->test_script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // One run only: a second load in the same test finds the script empty.
    app->test_script.clear();
  }
  if (const char* snapshot = std::getenv("PAVILUNE_TEST_SNAPSHOT"); snapshot && !app->snapped) {
    app->snapped = true;
    // Once the page has had time to draw its first screen.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 2000,
        [](gpointer data) -> gboolean {
          auto* app = static_cast<App*>(data);
          // Two seconds later the view may be gone, and then no snapshot is taken.
          if (app->view) {
            webkit_web_view_get_snapshot(app->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                         WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                         g_strdup(std::getenv("PAVILUNE_TEST_SNAPSHOT")));
          }
          return G_SOURCE_REMOVE;
        },
        app, nullptr);
  }
}

// The test page's way out: its messages are printed as lines starting with "page " for the test to
// read. When navigation is allowed, "navigate:" and some HTML loads that HTML under the outside
// address, so a test can see how the shell treats a foreign page.
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* app = static_cast<App*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  constexpr std::string_view NAVIGATE = "navigate:";
  if (app->allow_navigation && std::string_view(text).starts_with(NAVIGATE)) {
    webkit_web_view_load_html(app->view, text + NAVIGATE.size(), std::string(OUTSIDE_PAGE).c_str());
    g_free(text);
    return;
  }
  std::printf("page %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

// Whether the desktop asks for dark windows: the GTK setting, or a theme
// whose name ends in "-dark" (as Adwaita-dark).
bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  const std::string_view name = theme ? theme : "";
  // The length test keeps substr within the name: "Adwaita-dark" ends in "-dark", while "dark" has
  // just four characters and is not compared.
  const bool dark_theme = name.size() >= 5 && name.substr(name.size() - 5) == "-dark";
  g_free(theme);
  return dark || dark_theme;
}

// Converts the locale names to the form the web uses, "pt_BR" to "pt-BR". Names with a charset or
// modifier are dropped, as GLib also lists them without it, and so are "C" and "POSIX", which name
// no language.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    std::string tag = *name;
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    for (auto& c : tag) {
      if (c == '_') c = '-';
    }
    out.push_back(tag);
  }
  if (out.empty()) out.push_back("en");
  return out;
}

// Builds the window, the web view and the menu and starts the load. Everything the page needs is
// registered before webkit_web_view_load_uri: the scheme that serves it, the bridge and its
// handler, and the navigation policy.
void on_activate(GtkApplication* application, gpointer data) {
  auto* app = static_cast<App*>(data);
  // The window is built once; a later activation leaves it as it is.
  if (app->window) return;
  app->window = gtk_application_window_new(application);
  GtkWindow* window = GTK_WINDOW(app->window);
  gtk_window_set_title(window, "pavilune");
  gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
  GdkGeometry geometry{};
  geometry.min_width = WINDOW_MIN_WIDTH;
  geometry.min_height = WINDOW_MIN_HEIGHT;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (auto state = load_window_state(window_state_path())) {
    gtk_window_move(window, state->x, state->y);
    gtk_window_set_decorated(window, state->decorated);
    if (state->fullscreen) gtk_window_fullscreen(window);
  }
  g_signal_connect(app->window, "delete-event", G_CALLBACK(on_delete), app);
  g_signal_connect(app->window, "destroy", G_CALLBACK(on_destroy), app);
  g_signal_connect(app->window, "window-state-event", G_CALLBACK(on_window_state), app);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, SCHEME, on_scheme, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // "Secure" makes WebKit treat the scheme like https, and "CORS enabled" lets the page's files be
  // loaded in CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  auto languages = preferred_languages();
  std::vector<const char*> language_ptrs;
  for (const auto& l : languages) language_ptrs.push_back(l.c_str());
  language_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, language_ptrs.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_message), app);
  // The placeholders are filled before injection. The nonce consists of hexadecimal digits, so it
  // fits inside the script's quotes and its function name.
  std::string bridge =
      replace_all(replace_all(BRIDGE, "@NONCE@", app->nonce), "@HANDLER@", HANDLER);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (app->test_hooks) {
    webkit_user_content_manager_register_script_message_handler(content, "paviluneTest");
    g_signal_connect(content, "script-message-received::paviluneTest", G_CALLBACK(on_test_message),
                     app);
  }

  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, nullptr));
  // The view holds its own references to both from here on.
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
  g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);
  g_signal_connect(app->view, "drag-motion", G_CALLBACK(on_drag_motion), app);
  g_signal_connect(app->view, "drag-leave", G_CALLBACK(on_drag_leave), app);
  g_signal_connect(app->view, "drag-drop", G_CALLBACK(on_drag_drop), app);
  g_signal_connect(app->view, "drag-data-received", G_CALLBACK(on_drag_data), app);

  app->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(app->window), app->box);
  gtk_box_pack_end(GTK_BOX(app->box), GTK_WIDGET(app->view), TRUE, TRUE, 0);
  app->install_menu();
  // The page's own background until it paints, in the scheme the desktop
  // prefers (the page follows it until a theme is chosen).
  GdkRGBA background{};
  gdk_rgba_parse(&background, prefers_dark() ? PAGE_DARK : PAGE_LIGHT);
  webkit_web_view_set_background_color(app->view, &background);
  webkit_web_view_load_uri(app->view, (app_origin() + "/index.html").c_str());
  // The window itself is not shown here; show_window does that after the load or the timeout.
  gtk_widget_show_all(app->box);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, SHOW_LATEST_MS,
      [](gpointer data) -> gboolean {
        static_cast<App*>(data)->show_window();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  // Last, so the page's view is there when an exit of the engine is to be reported to it.
  app->sidecar->start();
}

}  // namespace

// Sets up the App and everything that points to it, runs the loop and ends the process with its
// status. The nonce, the engine object and the menu handlers must be ready before the loop starts,
// because on_activate uses all three.
void run(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) {
    std::fputs("pavilune: no secure random source\n", stderr);
    std::exit(101);
  }
  App app;
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  app.nonce = hex;
#ifdef PAVILUNE_TEST_HOOKS
  app.test_hooks = std::getenv("PAVILUNE_TEST_HOOKS") != nullptr;
  if (app.test_hooks) {
    app.allow_navigation = std::getenv("PAVILUNE_TEST_ALLOW_NAVIGATION") != nullptr;
    if (const char* file = std::getenv("PAVILUNE_TEST_SCRIPT")) {
      gchar* text = nullptr;
      if (g_file_get_contents(file, &text, nullptr, nullptr)) app.test_script = text;
      g_free(text);
    }
  }
#endif
  // The callback only queues a task, so the page is told from the main loop and not from wherever
  // the exit was noticed.
  app.sidecar = std::make_unique<Sidecar>(SidecarOptions{
      .program = default_engine_program(),
      .parent_pid = ::getpid(),
      .on_exited = [&app] { on_main([&app] { app.emit("engine-exited", nullptr); }); },
  });
  // Other menu items are passed on by id as "menu" events, and the page carries them out.
  app.menu_handlers.forward = [&app](const std::string& id) { app.emit("menu", id); };
  app.menu_handlers.standard = [&app](StandardItem item) {
    switch (item) {
      case StandardItem::cut:
        return webkit_web_view_execute_editing_command(app.view, WEBKIT_EDITING_COMMAND_CUT);
      case StandardItem::copy:
        return webkit_web_view_execute_editing_command(app.view, WEBKIT_EDITING_COMMAND_COPY);
      case StandardItem::paste:
        return webkit_web_view_execute_editing_command(app.view, WEBKIT_EDITING_COMMAND_PASTE);
      case StandardItem::quit:
        // Quit asks the page first, like closing the window.
        if (!app.close_guard()) app.quit();
        return;
      case StandardItem::none:
        return;
    }
  };

  // Without this flag a second launch would hand its activation to the running program and end.
  app.application = gtk_application_new("app.pavilune.desktop", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app.application, "activate", G_CALLBACK(on_activate), &app);
#ifdef PAVILUNE_TEST_HOOKS
  if (app.test_hooks) {
    // "close" on standard input closes the window as its close button does.
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(
        input, GIOCondition(G_IO_IN | G_IO_HUP),
        [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
          auto* app = static_cast<App*>(data);
          gchar* line = nullptr;
          if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) !=
              G_IO_STATUS_NORMAL) {
            return G_SOURCE_REMOVE;
          }
          // The line still has its newline, so the start is compared and not the whole.
          if (std::string_view(line).starts_with("close") && app->window) {
            gtk_window_close(GTK_WINDOW(app->window));
          }
          g_free(line);
          return G_SOURCE_CONTINUE;
        },
        &app);
    g_io_channel_unref(input);
  }
#endif
  int status = g_application_run(G_APPLICATION(app.application), argc, argv);
  // Runs after the loop whatever ended it. std::exit below does not destroy App, so its destructor
  // could not do this.
  app.sidecar->stop();
  std::exit(status);
}

}  // namespace pavilune
