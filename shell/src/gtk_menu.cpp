/*
 * Turns the menu model into GTK widgets. make_menu_bar hands the top entries to fill, which calls
 * itself for each submenu; every other item gets an Activation that carries what on_activate needs
 * to pick a handler.
 */
#include "gtk_menu.hpp"

#include <memory>

namespace pavilune {
namespace {

// One item's link to the handlers. The id is a copy, so the entries may go once the bar is built,
// but `handlers` is a bare pointer.
struct Activation {
  const MenuHandlers* handlers;
  std::string id;
  StandardItem standard;
};

// A standard item goes to `standard` whatever its id; another is forwarded only if forwarded_id
// accepts its id.
void on_activate(GtkMenuItem*, gpointer data) {
  const auto* a = static_cast<const Activation*>(data);
  if (a->standard != StandardItem::none) {
    a->handlers->standard(a->standard);
  } else if (forwarded_id(a->id)) {
    a->handlers->forward(a->id);
  }
}

void free_activation(gpointer data, GClosure*) {
  std::unique_ptr<Activation> owned(static_cast<Activation*>(data));
}

void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, GtkAccelGroup* accel,
          const MenuHandlers* handlers) {
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::separator) {
      gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.kind == MenuEntry::Kind::submenu) {
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel);
      fill(GTK_MENU_SHELL(menu), entry.children, accel, handlers);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    } else {
      // Owned by the signal connection: freed with the item.
      auto* activation =
          std::make_unique<Activation>(Activation{handlers, entry.id, entry.standard}).release();
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), activation, free_activation,
                            GConnectFlags(0));
      if (!entry.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accelerator_parse(entry.accelerator.c_str(), &key, &mods);
        // An unbound accelerator is just drawn beside the label: the menu does not react to the
        // keys, which go on to the focused widget.
        if (entry.bind_accelerator) {
          gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        } else {
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, mods);
        }
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

}  // namespace

GtkWidget* make_menu_bar(const std::vector<MenuEntry>& entries, GtkAccelGroup* accel,
                         const MenuHandlers* handlers) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), entries, accel, handlers);
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace pavilune
