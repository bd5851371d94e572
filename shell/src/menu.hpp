// The native menu's shape, independent of the toolkit: its items, ids,
// accelerators and built-in English texts, the texts the page sends in its
// language, and which chosen ids go back to the page.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pavilune {

inline constexpr std::size_t MAX_LABEL_BYTES = 80;
inline constexpr std::size_t MAX_RECENT = 10;
inline constexpr std::size_t MAX_RECENT_CHARS = 120;

// What the page last sent: label key to text, the recent-files flag and
// names.
struct MenuTexts {
  std::map<std::string, std::string> labels{};
  bool recent_enabled = false;
  std::vector<std::string> recent_names{};
};

// The text for `key`: the page's text when it is not blank and at most 80
// bytes (used exactly as sent), otherwise `builtin`.
std::string choose_label(const std::map<std::string, std::string>& labels, std::string_view key,
                         std::string_view builtin);

enum class StandardItem { none, cut, copy, paste, quit };

struct MenuEntry {
  enum class Kind { item, separator, submenu } kind = Kind::item;
  std::string id{};     // forwarded to the page; empty for standard items
  std::string label{};  // the text shown
  // The accelerator in the toolkit's syntax ("<Control>o"); empty for none.
  std::string accelerator{};
  // Whether the accelerator is bound, or only shown: keys that text fields
  // need (undo, select all) are left to the page.
  bool bind_accelerator = true;
  bool enabled = true;
  StandardItem standard = StandardItem::none;
  std::vector<MenuEntry> children{};
};

// The whole menu bar for the texts: File, Edit, View, Tools, Help.
std::vector<MenuEntry> build_menu(const MenuTexts& texts);

// Whether a chosen id is sent to the page as the event "menu".
bool forwarded_id(std::string_view id);

// Stores the recent-files list as the command does: the flag and at most
// the first ten names.
void set_recent(MenuTexts& texts, bool enabled, std::vector<std::string> names);

}  // namespace pavilune
