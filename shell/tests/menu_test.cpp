/*
 * Checks how a menu bar is built from a MenuTexts value: which label wins, which entries stand in
 * which order, which keys are shown or bound, and which ids are forwarded. Most tests flatten one
 * menu level with shape() and compare it whole, then reach single entries with find() or by index.
 * Recent files go through set_recent() into the same MenuTexts that build_menu() reads, so the bar
 * is built again after each change. Label choice and forwarding run as tables of cases.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

namespace pavilune {
namespace {

struct LabelCase {
  const char* name;
  // Without a value the key is left out of the map. An empty string puts the key in with no text,
  // which is a case of its own.
  std::optional<std::string> sent;
  std::string shown;
};

class LabelChoice : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelChoice, PicksSentOrBuiltIn) {
  std::map<std::string, std::string> labels;
  if (GetParam().sent) labels["menu.open"] = *GetParam().sent;
  // Keeps the map from being empty in the not_sent case, so the choice has to go by key.
  labels["menu.other"] = "Other";
  EXPECT_EQ(choose_label(labels, "menu.open", "Open\u2026"), GetParam().shown);
}

// 1 + 78 + 1 = 80 bytes. It is expected back with both spaces, so a label is not trimmed.
const std::string SPACED_80 = " " + std::string(78, 'x') + " ";
// U+00E9 takes two bytes in UTF-8, so 40 of them make 80 bytes. One more gives 82 bytes in only 41
// characters, which shows that the limit counts bytes.
const std::string MULTIBYTE_80 = [] {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "\u00e9";
  return s;
}();

// The limit lies between 80 and 81 bytes, and a longer label gives way to the built-in one instead
// of being cut. A no-break space counts as blank, like a space or a tab.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelChoice,
    ::testing::Values(LabelCase{"not_sent", std::nullopt, "Open\u2026"},
                      LabelCase{"sent", "\u00d6ffnen\u2026", "\u00d6ffnen\u2026"},
                      LabelCase{"empty", "", "Open\u2026"},
                      LabelCase{"spaces_only", "  \t\u00a0", "Open\u2026"},
                      LabelCase{"bytes_80_with_spaces", SPACED_80, SPACED_80},
                      LabelCase{"multibyte_80_bytes", MULTIBYTE_80, MULTIBYTE_80},
                      LabelCase{"bytes_81", std::string(81, 'x'), "Open\u2026"},
                      LabelCase{"multibyte_82_bytes", MULTIBYTE_80 + "\u00e9", "Open\u2026"},
                      LabelCase{"bad_utf8", "\xff", "Open\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

// Searches depth first, an entry before its children, and returns the first match or nullptr. The
// pointer points into the given vector, so the bar must outlive it.
const MenuEntry* find(const std::vector<MenuEntry>& entries, std::string_view id) {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
    if (auto* inner = find(e.children, id)) return inner;
  }
  return nullptr;
}

// Describes one level only. An entry without an id appears by its label, which is why "File",
// "Cut" and "Quit pavilune" stand among the ids below.
std::vector<std::string> shape(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.kind == MenuEntry::Kind::separator) {
      out.push_back("-");
    } else {
      out.push_back(e.id.empty() ? e.label : e.id);
    }
  }
  return out;
}

// Relies on File being the first menu and Open Recent its second entry. The reference is valid
// only as long as the bar.
const MenuEntry& recent_menu(const std::vector<MenuEntry>& bar) {
  return bar[0].children[1];
}

TEST(BuildMenu, BuiltInShapeAndTexts) {
  auto bar = build_menu({});
  // Stops the test here on a mismatch, because the checks below index the five menus directly.
  ASSERT_EQ(shape(bar), (std::vector<std::string>{"File", "Edit", "View", "Tools", "Help"}));
  EXPECT_EQ(shape(bar[0].children),
            (std::vector<std::string>{"open", "Open Recent", "home", "-", "close", "-", "export",
                                      "-", "settings", "-", "Quit pavilune"}));
  EXPECT_EQ(shape(bar[1].children),
            (std::vector<std::string>{"undo", "redo", "-", "Cut", "Copy", "Paste", "select_all",
                                      "-", "find", "find_next", "find_prev", "-", "create_zone",
                                      "remove_zone", "reset_zones"}));
  EXPECT_EQ(shape(bar[2].children),
            (std::vector<std::string>{"toggle_zones", "toggle_inspector", "-", "check"}));
  EXPECT_EQ(shape(bar[3].children), (std::vector<std::string>{"profiles", "restore", "qa"}));
  EXPECT_EQ(shape(bar[4].children), (std::vector<std::string>{"notices", "-", "about"}));
  EXPECT_EQ(find(bar, "open")->label, "Open\u2026");
  EXPECT_EQ(find(bar, "undo")->label, "Undo");
  EXPECT_EQ(find(bar, "create_zone")->label, "Create Zone  \u21a9");
  EXPECT_EQ(shape(recent_menu(bar).children), std::vector<std::string>{"recent_enable"});
  // Index 10 counts the separators too: they sit at 3, 5, 7 and 9, and Quit follows the last one.
  EXPECT_EQ(bar[0].children[10].standard, StandardItem::quit);
}

TEST(BuildMenu, TextEditingKeysAreShownButNotBound) {
  auto bar = build_menu({});
  // These entries still carry an accelerator text, as the check of redo below shows. Only the flag
  // that binds it is off.
  for (const char* id : {"undo", "redo", "select_all"}) {
    EXPECT_FALSE(find(bar, id)->bind_accelerator) << id;
  }
  EXPECT_TRUE(find(bar, "open")->bind_accelerator);
  EXPECT_EQ(find(bar, "open")->accelerator, "<Control>o");
  EXPECT_EQ(find(bar, "toggle_zones")->accelerator, "<Control><Alt>s");
  EXPECT_EQ(find(bar, "redo")->accelerator, "<Control><Shift>z");
  for (const auto& cut_copy_paste : bar[1].children) {
    if (cut_copy_paste.standard != StandardItem::none) {
      EXPECT_TRUE(cut_copy_paste.accelerator.empty());
    }
  }
}

TEST(BuildMenu, SentLabelsReplaceAndUnusedKeysDoNothing) {
  MenuTexts texts;
  // No entry uses "menu.window". It must neither add a menu nor disturb the labels beside it.
  texts.labels = {{"menu.file", "Datei"}, {"menu.open", "\u00d6ffnen"}, {"menu.window", "Fenster"}};
  auto bar = build_menu(texts);
  EXPECT_EQ(bar[0].label, "Datei");
  EXPECT_EQ(find(bar, "open")->label, "\u00d6ffnen");
  EXPECT_EQ(bar[1].label, "Edit");
  texts.labels = {{"menu.window", "Fenster"}};
  auto builtin = build_menu({});
  auto with_unused = build_menu(texts);
  for (std::size_t i = 0; i < builtin.size(); ++i) {
    EXPECT_EQ(shape(with_unused[i].children), shape(builtin[i].children));
  }
}

TEST(BuildMenu, RecentEntries) {
  MenuTexts texts;
  std::vector<std::string> names;
  // Two more than are kept: file10 and file11 are dropped, and the order of the rest stays.
  for (int i = 0; i < 12; ++i) names.push_back("file" + std::to_string(i) + ".xlsx");
  // Over the limit of 120, so it is cut to 120. The next name is exactly 120 long and stays whole.
  names[1] = std::string(200, 'n');
  names[2] = std::string(120, 'm');
  set_recent(texts, true, names);
  EXPECT_EQ(texts.recent_names.size(), 10u);
  // The built bar is a temporary that lives until the end of this statement, so the children are
  // copied out of it.
  auto children = recent_menu(build_menu(texts)).children;
  EXPECT_EQ(shape(children),
            (std::vector<std::string>{"recent_0", "recent_1", "recent_2", "recent_3", "recent_4",
                                      "recent_5", "recent_6", "recent_7", "recent_8", "recent_9",
                                      "-", "recent_clear"}));
  EXPECT_EQ(children[0].label, "file0.xlsx");
  EXPECT_EQ(children[1].label, std::string(120, 'n'));
  EXPECT_EQ(children[2].label, std::string(120, 'm'));
  EXPECT_EQ(children[9].label, "file9.xlsx");
  EXPECT_TRUE(children[0].accelerator.empty());
  EXPECT_EQ(children[11].label, "Clear Menu");

  // Turned on but with no names, the submenu holds one disabled entry and no separator or clear
  // entry.
  set_recent(texts, true, {});
  children = recent_menu(build_menu(texts)).children;
  ASSERT_EQ(shape(children), std::vector<std::string>{"recent_none"});
  EXPECT_FALSE(children[0].enabled);
  EXPECT_EQ(children[0].label, "No Recent Files");

  // Turned off, the submenu does not show the name passed here, only the entry that points to the
  // settings.
  set_recent(texts, false, {"a.xlsx"});
  children = recent_menu(build_menu(texts)).children;
  ASSERT_EQ(shape(children), std::vector<std::string>{"recent_enable"});
  EXPECT_EQ(children[0].label, "Turn On in Settings\u2026");
}

struct ForwardCase {
  const char* id;
  bool forwarded;
};

class Forwarding : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(Forwarding, OnlyThePagesIds) {
  EXPECT_EQ(forwarded_id(GetParam().id), GetParam().forwarded);
}

// After "recent_" only one digit is accepted, matching the ten entries at most: "recent_9" passes
// and "recent_10" does not. Case matters, so "Open" is refused while "open" passes.
INSTANTIATE_TEST_SUITE_P(
    Table, Forwarding,
    ::testing::Values(ForwardCase{"open", true}, ForwardCase{"toggle_zones", true},
                      ForwardCase{"profiles", true}, ForwardCase{"recent_0", true},
                      ForwardCase{"recent_9", true}, ForwardCase{"recent_clear", true},
                      ForwardCase{"recent_enable", true}, ForwardCase{"recent_none", false},
                      ForwardCase{"recent_10", false}, ForwardCase{"recent_", false},
                      ForwardCase{"recent_x", false}, ForwardCase{"", false},
                      ForwardCase{"Open", false}, ForwardCase{"quit", false},
                      ForwardCase{"cut", false}));

}  // namespace
}  // namespace pavilune
