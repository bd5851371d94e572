// The native menu bar made from the toolkit-free menu model.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "menu.hpp"

namespace pavilune {

struct MenuHandlers {
  std::function<void(const std::string& id)> forward;
  std::function<void(StandardItem)> standard;
};

// A new menu bar for `entries`; its accelerators go into `accel`.
// `handlers` must outlive the bar.
GtkWidget* make_menu_bar(const std::vector<MenuEntry>& entries, GtkAccelGroup* accel,
                         const MenuHandlers* handlers);

}  // namespace pavilune
