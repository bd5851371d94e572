/*
 * Builds the GTK window around a web view that shows the packaged page, and runs the program from
 * start to exit. run() fills one App, connects the engine child and the menu to it and enters the
 * GTK loop; activation then builds the window, and the signal handlers get the same App as their
 * data. Events reach the page through App::emit. Closing the window and the menu's Quit both pass
 * close_guard first, so the page can ask about unsaved work. When the loop ends, the engine is
 * stopped before the process exits.
 */
#include "desktop.hpp"

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "morva/api/http/shell_origins.hpp"
#include "window.hpp"
#include "x11_errors.hpp"

namespace pavilune {

using nlohmann::json;

const std::string& app_origin() {
  return morva::api::SHELL_ORIGINS.front();
}

// Runs a small script that calls the page function named after the nonce; where that function does
// not exist, the empty fallback makes the call do nothing. Event and payload are written as JSON,
// which also makes them valid script literals: emit("menu", "x") ends in ("menu","x"); and a
// nullptr payload becomes null.
void App::emit(const std::string& event, const json& payload) {
  // on_destroy clears the view, so an event that comes after the window is gone is dropped here.
  if (!view) return;
  std::string script = "(window.__pavilune_emit_" + nonce + "||(()=>{}))(" + json(event).dump() +
                       "," + payload.dump() + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Reads the flag without clearing it, so every further attempt to close asks the page again until
// the flag is set to false, as quit() does.
bool App::close_guard() {
  if (!unsaved.load()) return false;
  emit("close-requested", nullptr);
  return true;
}

// Builds a whole new bar and accelerator group instead of changing the old ones, so it can run
// again after each change of the texts. The window and the box must exist by then.
void App::install_menu() {
  MenuTexts copy;
  {
    // The lock covers just the copy; the GTK work below runs without it.
    std::lock_guard lock(labels_mutex);
    copy = texts;
  }
  auto entries = build_menu(copy);
  if (menu_bar) gtk_widget_destroy(menu_bar);
  if (accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(window), accel);
    g_object_unref(accel);
  }
  // App keeps this reference until the next rebuild releases it; the window takes one of its own.
  accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  menu_bar = make_menu_bar(entries, accel, &menu_handlers);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), menu_bar, 0);
}

// Reached from both the end of the load and the timeout: `shown` makes the second arrival do
// nothing, and a window already destroyed is left alone.
void App::show_window() {
  if (shown || !window) return;
  shown = true;
  gtk_widget_show(window);
  tolerate_outside_destroy(window);
  // Gives the page the keyboard at once, without a click into it first.
  if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Clearing the flag first keeps close_guard from holding back a close that arrives while the
// program is ending.
void App::quit() {
  unsaved.store(false);
  save_state();
  g_application_quit(G_APPLICATION(application));
}

// Does nothing without a path or once on_destroy has cleared the window, so a late quit keeps the
// state that was saved before.
void App::save_state() {
  auto file = window_state_path();
  if (file.empty() || !window) return;
  WindowState state;
  gtk_window_get_position(GTK_WINDOW(window), &state.x, &state.y);
  state.fullscreen = fullscreen;
  state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
  save_window_state(file, state);
}

namespace {

// The page's background colours (its --bg), painted before the page loads.
constexpr const char* PAGE_LIGHT = "#f7f5f0";
constexpr const char* PAGE_DARK = "#121316";
// The longest the window waits hidden for the page to load.
constexpr guint SHOW_LATEST_MS = 1500;

// TRUE keeps the window open while the page asks the user; FALSE lets GTK destroy it. The state is
// saved here because on_destroy clears the window pointer before it calls quit(), which then has
// nothing left to save.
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
  return g_list_find(gdk_drag_context_list_targets(context),
                     GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string("text/uri-list")));
}

// Motion repeats as the pointer moves, so `dragging` turns the first one into a single
// "drag-enter" while each sends "drag-over". The paths are still empty, as the data is requested
// at the drop.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!offers_files(context)) return FALSE;
  if (!app->dragging) {
    app->dragging = true;
    app->emit("drag-enter", json{{"paths", json::array()}});
  }
  app->emit("drag-over", nullptr);
  // Tells the drag's source that a copy would be accepted here; the TRUE below keeps the view's
  // own handler out of it.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK emits this signal before "drag-drop" too, so a page that receives a drop can see
// "drag-leave" first.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->dragging) return;
  app->dragging = false;
  app->emit("drag-leave", nullptr);
}

// Asks for the dropped URIs and marks the request as the shell's own. The data arrives later in
// on_drag_data, which needs the mark to tell it from data the web view asked for itself.
gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!offers_files(context)) return FALSE;
  app->drop_pending = true;
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                  guint, guint time, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->drop_pending) return;
  app->drop_pending = false;
  app->dragging = false;
  json paths = json::array();
  // Null when the selection holds no URIs; the loop is then skipped and the page gets an empty
  // list.
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path && g_utf8_validate(path, -1, nullptr)) paths.push_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  app->emit("drag-drop", json{{"paths", paths}});
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Without this the web view's own handler would process the same data after the drag is
  // finished.
  g_signal_stop_emission_by_name(view, "drag-data-received");
}

// Both pointers are cleared before quit() runs, so save_state, emit and a late show_window see
// that the widgets are gone.
void on_destroy(GtkWidget*, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->window = nullptr;
  app->view = nullptr;
  // A window destroyed from outside (its X window killed) leaves nothing to
  // ask the user in: quit as a close does, so the engine stops with it. During
  // a quit already under way this changes nothing.
  app->quit();
}

// Follows the state events, so the flag is right whether the program or the window manager changed
// the window.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<App*>(data)->fullscreen =
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Receives the path as a copy made for it by on_load_changed and frees it whether or not a
// snapshot came back.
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

// Called at each stage of a load. The finished stage also follows a failed load, so the window
// appears then as well. What comes after show_window serves the window tests.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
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
    // Emptied after one run, so a later load does not run the script again.
    app->test_script.clear();
  }
  if (const char* snapshot = std::getenv("PAVILUNE_TEST_SNAPSHOT"); snapshot && !app->snapped) {
    app->snapped = true;
    // Once the page has had time to draw its first screen.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 2000,
        [](gpointer data) -> gboolean {
          auto* app = static_cast<App*>(data);
          // The window may have been destroyed during the two seconds of waiting.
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

// Prints a test page's message to standard output. With navigation allowed, "navigate:<p>hi"
// instead loads "<p>hi" as a page whose address is OUTSIDE_PAGE.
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
  const bool dark_theme = name.size() >= 5 && name.substr(name.size() - 5) == "-dark";
  // `name` points into `theme`, so the comparison has to be done before this.
  g_free(theme);
  return dark || dark_theme;
}

// Turns GLib's locale names into language tags, in GLib's order. For de_DE.UTF-8 the names with a
// charset and the final "C" are skipped, which leaves "de-DE" and "de"; when nothing is left the
// list is "en".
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

// Builds the window on the first activation and returns at once on a later one. The scheme, the
// bridge and the view's signals are all in place before the page starts to load.
void on_activate(GtkApplication* application, gpointer data) {
  auto* app = static_cast<App*>(data);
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
    // A saved position overrides the centring above, which thus serves a start without saved
    // state.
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
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
  auto languages = preferred_languages();
  std::vector<const char*> language_ptrs;
  for (const auto& l : languages) language_ptrs.push_back(l.c_str());
  // WebKit takes a null-ended array. The pointers refer to the strings in `languages`, which must
  // stay unchanged until the call is done.
  language_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, language_ptrs.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_message), app);
  // Injected at document start, so the bridge exists before the page's own scripts run.
  std::string bridge = bridge_script(app->nonce);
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

  // Context and content manager can be set only while the view is constructed, hence g_object_new.
  // The view keeps its own references, and the two below are released.
  app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, nullptr));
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
  // Shows the box and its contents but not the window, which stays hidden until show_window.
  gtk_widget_show_all(app->box);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, SHOW_LATEST_MS,
      [](gpointer data) -> gboolean {
        static_cast<App*>(data)->show_window();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  // Started once the view exists, since emit() would drop a notice of the engine's exit before
  // that.
  app->sidecar->start();
}

}  // namespace

void run(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Negative means failure; 1 just means that the library was already initialised.
  if (sodium_init() < 0) {
    std::fputs("pavilune: no secure random source\n", stderr);
    std::exit(101);
  }
  App app;
  // 16 random bytes become 32 hexadecimal digits plus the closing NUL. Digits and letters a to f
  // can stand in the name of a script function, as emit() needs.
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  app.nonce = hex;
#ifdef PAVILUNE_TEST_HOOKS
  // The hooks need both the build flag and this environment variable.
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
  // The exit notice is queued on the main loop, so emit() runs there whichever thread reports the
  // exit.
  app.sidecar = std::make_unique<Sidecar>(SidecarOptions{
      .program = default_engine_program(),
      .parent_pid = ::getpid(),
      .on_exited = [&app] { on_main([&app] { app.emit("engine-exited", nullptr); }); },
  });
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

  // Non-unique, so each launch is a program of its own instead of activating one that already
  // runs.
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
            // End of input or a read error ends the watch; otherwise it would keep firing.
            return G_SOURCE_REMOVE;
          }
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
  app.sidecar->stop();
  // std::exit does not unwind the stack, so App's destructor does not run and the engine has to be
  // stopped explicitly first.
  std::exit(status);
}

}  // namespace pavilune
