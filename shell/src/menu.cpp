/*
 * Turns the texts the page sent into a tree of menu entries and decides which chosen ids go back
 * to it. build_menu assembles the tree through a Builder, which takes ids, built-in labels and
 * accelerators from one table and lets choose_label replace the labels. forwarded_id reads the
 * same table, so a new row is forwarded at once but appears only when build_menu places it. Recent
 * files are identified by position, so set_recent, Builder and forwarded_id depend on the same
 * limit of ten.
 */
#include "menu.hpp"

#include <array>
#include <cassert>

#include "text.hpp"

namespace pavilune {
namespace {

// Keep the size of the array below equal to its rows: a spare slot would have an empty id, and
// forwarded_id would then accept an empty id.
struct ItemSpec {
  std::string_view id;
  std::string_view label;
  std::string_view accelerator;
  bool bind = true;
};

// Undo, redo and select all show their keys but leave them to the page:
// the toolkit runs window accelerators before the web view, and a bound
// Ctrl+Z or Ctrl+A would never reach a text field.
constexpr std::array<ItemSpec, 22> ITEMS{{
    {"about", "About pavilune", ""},
    {"notices", "Third-Party Software\u2026", ""},
    {"settings", "Settings\u2026", "<Control>comma"},
    {"home", "Back to the Start Screen", ""},
    {"open", "Open\u2026", "<Control>o"},
    {"close", "Close File", "<Control>w"},
    {"export", "Export\u2026", "<Control>e"},
    {"undo", "Undo", "<Control>z", false},
    {"redo", "Redo", "<Control><Shift>z", false},
    {"select_all", "Select All", "<Control>a", false},
    {"find", "Find\u2026", "<Control>f"},
    {"find_next", "Find Next", "<Control>g"},
    {"find_prev", "Find Previous", "<Control><Shift>g"},
    {"create_zone", "Create Zone  \u21a9", ""},
    {"remove_zone", "Remove from Zones  \u232b", ""},
    {"reset_zones", "Clear Zones\u2026", ""},
    {"toggle_zones", "Zone List", "<Control><Alt>s"},
    {"toggle_inspector", "Inspector", "<Control><Alt>i"},
    {"check", "Check\u2026", ""},
    {"restore", "Real Data\u2026", ""},
    {"qa", "AI Chat\u2026", ""},
    {"profiles", "Profiles\u2026", ""},
}};

const ItemSpec& spec(std::string_view id) {
  for (const auto& item : ITEMS) {
    if (item.id == id) return item;
  }
  // An unknown id is a programming error: the assert stops the program, and with NDEBUG defined
  // the first row, "about", stands in.
  assert(false && "known menu id");
  return ITEMS[0];
}

std::string key_of(std::string_view id) {
  return "menu." + std::string(id);
}

// Holds only a reference, so the texts must outlive the builder; the entries it returns own their
// strings.
class Builder {
 public:
  explicit Builder(const MenuTexts& texts) : texts_(texts) {}

  MenuEntry item(std::string_view id) const {
    const auto& s = spec(id);
    return MenuEntry{.kind = MenuEntry::Kind::item,
                     .id = std::string(id),
                     .label = choose_label(texts_.labels, key_of(id), s.label),
                     .accelerator = std::string(s.accelerator),
                     .bind_accelerator = s.bind};
  }

  // For entries without a row in ITEMS: they carry no accelerator, and forwarded_id has to accept
  // their ids separately.
  MenuEntry named(std::string_view id, std::string_view builtin, bool enabled = true) const {
    return MenuEntry{.kind = MenuEntry::Kind::item,
                     .id = std::string(id),
                     .label = choose_label(texts_.labels, key_of(id), builtin),
                     .enabled = enabled};
  }

  // Leaves the id empty, so forwarded_id rejects it. Unlike the other makers of items, it takes
  // the label key whole, with "menu." included.
  MenuEntry standard(StandardItem which, std::string_view key, std::string_view builtin,
                     std::string_view accelerator = "") const {
    return MenuEntry{.kind = MenuEntry::Kind::item,
                     .label = choose_label(texts_.labels, key, builtin),
                     .accelerator = std::string(accelerator),
                     .standard = which};
  }

  MenuEntry submenu(std::string_view key, std::string_view builtin,
                    std::vector<MenuEntry> children) const {
    return MenuEntry{.kind = MenuEntry::Kind::submenu,
                     .label = choose_label(texts_.labels, key, builtin),
                     .children = std::move(children)};
  }

  static MenuEntry separator() { return MenuEntry{.kind = MenuEntry::Kind::separator}; }

  MenuEntry recent() const {
    std::vector<MenuEntry> children;
    // The switch is tested first, so names stored while the list is off stay hidden.
    if (!texts_.recent_enabled) {
      children.push_back(named("recent_enable", "Turn On in Settings\u2026"));
    } else if (texts_.recent_names.empty()) {
      children.push_back(named("recent_none", "No Recent Files", false));
    } else {
      for (std::size_t i = 0; i < texts_.recent_names.size() && i < MAX_RECENT; ++i) {
        const auto& name = texts_.recent_names[i];
        // first_chars needs valid UTF-8, so any other name gets an empty label. Its entry stays,
        // and the id is still the name's place in the list.
        std::string label =
            valid_utf8(name) ? std::string(first_chars(name, MAX_RECENT_CHARS)) : std::string();
        children.push_back(MenuEntry{.kind = MenuEntry::Kind::item,
                                     .id = "recent_" + std::to_string(i),
                                     .label = std::move(label)});
      }
      children.push_back(separator());
      children.push_back(named("recent_clear", "Clear Menu"));
    }
    return submenu("menu.recent", "Open Recent", std::move(children));
  }

 private:
  const MenuTexts& texts_;
};

}  // namespace

std::string choose_label(const std::map<std::string, std::string>& labels, std::string_view key,
                         std::string_view builtin) {
  auto found = labels.find(std::string(key));
  // The order matters: trim_unicode decodes without checks, so valid_utf8 must pass first. A text
  // of 80 bytes is used, one of 81 gives the built-in label.
  if (found != labels.end() && found->second.size() <= MAX_LABEL_BYTES &&
      valid_utf8(found->second) && !trim_unicode(found->second).empty()) {
    return found->second;
  }
  return std::string(builtin);
}

// The tree copies what it needs, so later changes to `texts` show only after another call.
std::vector<MenuEntry> build_menu(const MenuTexts& texts) {
  Builder b(texts);
  auto sep = Builder::separator;
  return {
      b.submenu("menu.file", "File",
                {b.item("open"), b.recent(), b.item("home"), sep(), b.item("close"), sep(),
                 b.item("export"), sep(), b.item("settings"), sep(),
                 b.standard(StandardItem::quit, "menu.quit", "Quit pavilune", "<Control>q")}),
      b.submenu(
          "menu.edit", "Edit",
          {b.item("undo"), b.item("redo"), sep(), b.standard(StandardItem::cut, "menu.cut", "Cut"),
           b.standard(StandardItem::copy, "menu.copy", "Copy"),
           b.standard(StandardItem::paste, "menu.paste", "Paste"), b.item("select_all"), sep(),
           b.item("find"), b.item("find_next"), b.item("find_prev"), sep(), b.item("create_zone"),
           b.item("remove_zone"), b.item("reset_zones")}),
      b.submenu("menu.view", "View",
                {b.item("toggle_zones"), b.item("toggle_inspector"), sep(), b.item("check")}),
      b.submenu("menu.tools", "Tools", {b.item("profiles"), b.item("restore"), b.item("qa")}),
      b.submenu("menu.help", "Help", {b.item("notices"), sep(), b.item("about")}),
  };
}

bool forwarded_id(std::string_view id) {
  for (const auto& item : ITEMS) {
    if (item.id == id) return true;
  }
  if (id == "recent_clear" || id == "recent_enable") return true;
  constexpr std::string_view RECENT = "recent_";
  // The length test also protects back() from an empty id. "recent_3" has 7 + 1 characters and
  // passes; "recent_10" and "recent_none" are too long. Only the form counts: "recent_7" passes
  // even with three names stored.
  return id.size() == RECENT.size() + 1 && id.starts_with(RECENT) && id.back() >= '0' &&
         id.back() <= '9';
}

void set_recent(MenuTexts& texts, bool enabled, std::vector<std::string> names) {
  // Ten names give the ids "recent_0" to "recent_9"; a higher limit would need a second digit in
  // forwarded_id.
  if (names.size() > MAX_RECENT) names.resize(MAX_RECENT);
  texts.recent_enabled = enabled;
  texts.recent_names = std::move(names);
}

}  // namespace pavilune
