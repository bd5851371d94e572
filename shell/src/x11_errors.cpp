#include "x11_errors.hpp"

#include <gdk/gdkx.h>

#include <atomic>

// Last: Xlib's internal header defines short macros of its own. It names the
// connection's resource range, which the public header hides.
#include <X11/Xlibint.h>

namespace pavilune {
namespace {

// Xlib calls its error handler without a context, so what it must recognise
// and GDK's handler it passes the rest to live here, set once when the window
// is realized.
std::atomic<XID> own_base{0};
std::atomic<XID> own_mask{0};
std::atomic<int> render_bad_picture{-1};
// BadPicture's number among the RENDER extension's own errors.
constexpr int RENDER_BAD_PICTURE = 1;
std::atomic<XErrorHandler> gdk_handler{nullptr};

// The window GTK drew in and the windows inside it share this client's
// resource range; when another client destroys the window, requests already
// on their way fail against any of them, the toplevel or a child, and so do
// the pixmaps and pictures GTK then fails to make on them, and their freeing.
bool names_own_vanished_window(const XErrorEvent& error) {
  const int code = error.error_code;
  const bool vanished = code == BadWindow || code == BadDrawable || code == BadPixmap ||
                        code == render_bad_picture.load();
  if (!vanished) return false;
  const XID mask = own_mask.load();
  return mask != 0 && error.resourceid != 0 && (error.resourceid & ~mask) == own_base.load();
}

int on_x_error(Display* display, XErrorEvent* error) {
  if (names_own_vanished_window(*error)) return 0;
  if (XErrorHandler next = gdk_handler.load()) return next(display, error);
  return 0;
}

}  // namespace

void tolerate_outside_destroy(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  const Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk_window));
  own_mask.store(display->resource_mask);
  own_base.store(gdk_x11_window_get_xid(gdk_window) & ~display->resource_mask);
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (XQueryExtension(const_cast<Display*>(display), "RENDER", &opcode, &first_event,
                      &first_error)) {
    render_bad_picture.store(first_error + RENDER_BAD_PICTURE);
  }
  if (gdk_handler.load() == nullptr) gdk_handler.store(XSetErrorHandler(on_x_error));
}

}  // namespace pavilune
