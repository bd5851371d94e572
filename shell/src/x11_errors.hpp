// The window under X11, destroyed by another client (a window manager, xkill).
#pragma once

#include <gtk/gtk.h>

namespace pavilune {

// Lets `window` vanish from outside without ending the program. GTK then
// sees the window's destruction and the program quits as from its close
// button; but a request GTK sent before it knew (a drawing, a pixmap) comes
// back as an X error naming it or a window inside it, and GDK's own handler
// ends the process with status 1 on any error it did not expect. Errors that
// name one of this program's own windows or drawables as no longer existing
// are ignored; every other error still goes to GDK. Does nothing off X11; call once the window
// is realized.
void tolerate_outside_destroy(GtkWidget* window);

}  // namespace pavilune
