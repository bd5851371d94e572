// The bridge between the page and the program: the page side's script, the
// checks on every message (this load's nonce, the program's own page, a known
// command, arguments of the right types) and the command handlers, which the
// command table (commands.hpp) names.
#include <filesystem>
#include <map>
#include <thread>
#include <variant>
#include <vector>

#include "commands.hpp"
#include "desktop.hpp"
#include "dialogs.hpp"
#include "site.hpp"
#include "window.hpp"

namespace pavilune {
namespace {

using nlohmann::json;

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

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty, since
// an empty text is found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A native dialog with the call it answers.
struct DialogCall {
  // The reference that gtk_file_chooser_native_new returned; each response handler drops it as its
  // last step.
  GtkFileChooserNative* dialog;
  std::unique_ptr<Call> call;
};

// The local path of `file`, or nullopt when it has none or the path is not valid UTF-8. File names
// on disk may hold arbitrary bytes, and Call::ok would throw on them, because json::dump accepts
// only UTF-8.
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

// Returns as soon as the dialog is shown; the answer comes later through `done`. `configure` runs
// before that, so it may capture the caller's locals by reference. `done` is a plain function
// pointer and cannot capture, so all it needs must travel in the DialogCall.
template <typename F>
void show_dialog(App* app, GtkFileChooserAction action, const char* title,
                 std::unique_ptr<Call> call, F configure,
                 void (*done)(GtkNativeDialog*, gint, gpointer)) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, GTK_WINDOW(app->window), action, nullptr, nullptr);
  configure(GTK_FILE_CHOOSER(dialog));
  // Ownership passes through the signal's raw data pointer; `done` must put it back into a
  // unique_ptr, or the call and its reply would leak.
  auto* pending = std::make_unique<DialogCall>(DialogCall{dialog, std::move(call)}).release();
  g_signal_connect(dialog, "response", G_CALLBACK(done), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// False while the view has no address yet. The added slash ends the origin, so a longer host name
// that merely begins with the same text does not match.
bool shows_app(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && std::string_view(uri).starts_with(app_origin() + "/");
}

}  // namespace

// The nonce lands in two places, the constant sent with each message and the name of the emit
// function, so it has to be plain text that fits inside a quoted script string.
std::string bridge_script(const std::string& nonce) {
  return replace_all(replace_all(BRIDGE, "@NONCE@", nonce), "@HANDLER@", HANDLER);
}

// Releases the references on_message took. A call may outlive that signal handler by a whole
// dialog or thread, so it needs its own.
Call::~Call() {
  if (reply) webkit_script_message_reply_unref(reply);
  if (context) g_object_unref(context);
}

// Settles the page's promise with `value`; a nullptr argument arrives there as null.
void Call::ok(const json& value) {
  std::string text = value.dump();
  JSCValue* v = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// Rejects the page's promise with `error` as its message.
void Call::fail(const std::string& error) {
  webkit_script_message_reply_return_error_message(reply, error.c_str());
}

// Answers with the engine's details once it is ready; otherwise the other alternative of the
// variant, a text, becomes the error.
void App::engine_info(CallPtr call) {
  auto info = sidecar->info();
  if (auto* ready = std::get_if<EngineInfo>(&info)) {
    return call->ok(json::parse(engine_info_json(*ready)));
  }
  call->fail(std::get<std::string>(info));
}

void App::restart_engine(CallPtr call) {
  // The thread and the closure posted to the main thread both hold the call, hence the change to a
  // shared_ptr. The start runs off the main thread so that the window keeps responding, and the
  // reply goes back to it.
  std::thread([call = std::shared_ptr<Call>(std::move(call))] {
    call->app->sidecar->start();
    on_main([call] { call->ok(nullptr); });
  }).detach();
}

void App::quit_app(CallPtr call) {
  // The reply goes out before quit() begins the shutdown.
  call->ok(nullptr);
  quit();
}

void App::set_unsaved(CallPtr call) {
  unsaved.store(call->args["value"].get<bool>());
  call->ok(nullptr);
}

void App::set_menu_labels(CallPtr call) {
  {
    // The lock covers only the change to `texts`; its scope closes before install_menu() runs.
    std::lock_guard lock(labels_mutex);
    texts.labels = call->args["labels"].get<std::map<std::string, std::string>>();
  }
  install_menu();
  call->ok(nullptr);
}

void App::set_menu_recent(CallPtr call) {
  {
    std::lock_guard lock(labels_mutex);
    set_recent(texts, call->args["enabled"].get<bool>(),
               call->args["names"].get<std::vector<std::string>>());
  }
  install_menu();
  call->ok(nullptr);
}

void App::pick_files(CallPtr call) {
  // The arguments are copied out first, because `call` is moved into the dialog below.
  std::string title = call->args["title"].get<std::string>();
  bool multiple = call->args["multiple"].get<bool>();
  std::optional<std::string> directory;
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
        // A folder that no longer exists is passed over and the dialog opens wherever GTK chooses.
        if (directory && g_file_test(directory->c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, directory->c_str());
        }
      },
      [](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
        // Cancelling is not an error: the page gets an empty array.
        json paths = json::array();
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          for (GSList* f = files; f; f = f->next) {
            // A chosen file without a usable path is left out of the answer, so it can be shorter
            // than the selection.
            if (auto path = utf8_path(G_FILE(f->data))) paths.push_back(*path);
          }
          // Frees the list and the reference held on each file in it.
          g_slist_free_full(files, g_object_unref);
        }
        pending->call->ok(paths);
        g_object_unref(dialog);
      });
}

void App::pick_folder(CallPtr call) {
  std::string title = call->args["title"].get<std::string>();
  show_dialog(
      this, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title.c_str(), std::move(call),
      [](GtkFileChooser* chooser) { gtk_file_chooser_set_create_folders(chooser, TRUE); },
      [](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
        // Stays null when the user cancels or the folder has no UTF-8 path.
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

void App::save_copy(CallPtr call) {
  // Only raw bytes are saved: a JSON body never opens a dialog.
  if (!call->has_raw) {
    call->fail("no data");
    return;
  }
  // Worked out before `call` is moved away.
  std::string name = proposed_name(call->x_name);
  show_dialog(
      this, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, std::move(call),
      [&](GtkFileChooser* chooser) {
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      },
      [](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
        // Taken out of `pending`, which dies with this handler, so that the call can move on to
        // the writing thread. The page gets true for a written file, false for a cancelled dialog
        // and an error for anything else.
        std::unique_ptr<Call> call = std::move(pending->call);
        if (response != GTK_RESPONSE_ACCEPT) {
          call->ok(false);
        } else {
          GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
          // Null for a place without a local path. The path is not checked for UTF-8 here, as it
          // is never sent to the page.
          char* path = file ? g_file_get_path(file) : nullptr;
          if (file) g_object_unref(file);
          if (!path) {
            call->fail("bad path");
          } else {
            std::filesystem::path target(path);
            g_free(path);
            // The write runs off the main thread; the reply comes back to it.
            std::thread([call = std::shared_ptr<Call>(std::move(call)), target] {
              bool written = write_copy(target, call->raw);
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

void App::fit_home(CallPtr call) {
  if (!window) return call->fail("no window");
  double wanted = call->args["height"].get<double>();
  // A maximized or fullscreen window keeps its size, and the page still gets a normal reply.
  if (gtk_window_is_maximized(GTK_WINDOW(window)) || fullscreen) return call->ok(nullptr);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  int scale = gtk_widget_get_scale_factor(window);
  std::optional<Monitor> monitor;
  // Null until the window is realized; then the monitor stays unknown and the window is not moved.
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkMonitor* gm =
      gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
  GdkRectangle area{};
  if (gm) {
    gdk_monitor_get_workarea(gm, &area);
    int mscale = gdk_monitor_get_scale_factor(gm);
    monitor = Monitor{.work_height = static_cast<std::uint32_t>(area.height * mscale),
                      .scale = static_cast<double>(mscale)};
  }
  // GTK measures in logical pixels, while the current height and the work area are passed in
  // device pixels: a height of 700 at scale 2 goes in as 1400. The result is used as logical
  // pixels again.
  auto grown = fit_home_height(wanted, static_cast<std::uint32_t>(height * scale), scale, monitor);
  call->ok(nullptr);
  if (!grown) return;
  gtk_window_resize(GTK_WINDOW(window), width, *grown);
  // Centres the window in the work area: 900 high in an area of 1040 leaves 70 above. A window
  // taller than the area would give a negative offset, so max() keeps its top at the area's edge.
  if (gm) {
    gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2,
                    area.y + std::max(0, (area.height - *grown) / 2));
  }
}

void App::fit_for_work(CallPtr call) {
  if (!window) return call->fail("no window");
  if (!gtk_window_is_maximized(GTK_WINDOW(window)) && !fullscreen) {
    gtk_window_maximize(GTK_WINDOW(window));
  }
  call->ok(nullptr);
}

void App::check_update(CallPtr call) {
  call->fail("not_configured");
}

void App::install_update(CallPtr call) {
  call->fail("no_update");
}

// The page names only a path; site_address turns it into the full address or refuses it.
void App::open_site(CallPtr call) {
  auto address = site_address(call->args["path"].get<std::string>());
  if (!address) return call->fail("bad site path");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &error)) {
    g_clear_error(&error);
    return call->fail("browser failed");
  }
  call->ok(nullptr);
}

// Checks run from cheapest claim to arguments, and each failure replies at once. TRUE tells WebKit
// that the reply is taken care of, even when a handler sends it later.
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
  char* nonce_text = nonce && jsc_value_is_string(nonce) ? jsc_value_to_string(nonce) : nullptr;
  bool trusted = nonce_text && app->nonce == nonce_text && shows_app(app->view);
  g_free(nonce_text);
  if (nonce) g_object_unref(nonce);
  if (!trusted) {
    call->fail("refused");
    return TRUE;
  }
  // A missing property comes back as an undefined value, not a null pointer, so the type tests
  // below cover it. Each result must be unreferenced.
  auto property = [&](const char* key) { return jsc_value_object_get_property(value, key); };
  JSCValue* command = property("command");
  if (jsc_value_is_string(command)) {
    char* text = jsc_value_to_string(command);
    call->command = text;
    g_free(text);
  }
  g_object_unref(command);
  const Command<App>* found = find_command<App>(call->command);
  if (!found) {
    call->fail("unknown command");
    return TRUE;
  }
  JSCValue* raw = property("raw");
  if (jsc_value_is_typed_array(raw)) {
    gsize length = 0;
    auto* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(raw, &length));
    // Copied while `raw` still keeps the buffer alive. The length counts elements, which equal
    // bytes because the page script sends a Uint8Array.
    call->raw.assign(bytes, length);
    call->has_raw = true;
  }
  g_object_unref(raw);
  JSCValue* args = property("args");
  char* args_json = jsc_value_to_json(args, 0);
  // Parsing without exceptions marks bad text as discarded; that becomes null below, which
  // check_arguments reports as "not an object".
  call->args = json::parse(args_json ? args_json : "null", nullptr, false);
  g_free(args_json);
  g_object_unref(args);
  JSCValue* headers = property("headers");
  // The page script lowercases header names, so one spelling is enough.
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
  // Handlers read their arguments with get<T>() and no checks of their own, so this must come
  // before the dispatch.
  if (auto error = check_arguments(found->spec, call->args)) {
    call->fail(*error);
    return TRUE;
  }
  (app->*found->run)(std::move(call));
  return TRUE;
}

}  // namespace pavilune
