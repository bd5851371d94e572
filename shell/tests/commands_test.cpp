/*
 * Checks the command table and the argument checker without opening a window. The table is a
 * template over its handler class, so the tests fill it with a recorder whose handlers only write
 * down their own names. Lookup is then tested for exact spelling, and argument checking by a table
 * of JSON texts with the verdict expected for each. The last test looks at the wording of an error
 * instead of the verdict.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pavilune {
namespace {

using nlohmann::json;

// A stand-in for the window: each handler writes its own name where the call
// says, so a test sees which handler a command runs.
struct Recorder {
  using CallPtr = std::string*;
// The name serves both as the method's name and, through #name, as the text it writes, so the two
// cannot drift apart.
#define HANDLER(name)      \
  void name(CallPtr ran) { \
    *ran = #name;          \
  }
  HANDLER(engine_info)
  HANDLER(restart_engine)
  HANDLER(quit_app)
  HANDLER(set_unsaved)
  HANDLER(set_menu_labels)
  HANDLER(set_menu_recent)
  HANDLER(pick_files)
  HANDLER(pick_folder)
  HANDLER(save_copy)
  HANDLER(fit_home)
  HANDLER(fit_for_work)
  HANDLER(check_update)
  HANDLER(install_update)
  HANDLER(open_site)
#undef HANDLER
};

// Fixes the template argument, so both the lookup tests and the argument tests use the same table.
const Command<Recorder>* find(std::string_view name) {
  return find_command<Recorder>(name);
}

TEST(Commands, EachNameRunsItsOwnHandler) {
  Recorder recorder;
  for (const auto& command : command_table<Recorder>()) {
    std::string ran;
    (recorder.*command.run)(&ran);
    // Catches two rows with swapped handlers: a row named quit_app that ran restart_engine would
    // leave "restart_engine" in `ran`.
    EXPECT_EQ(ran, command.spec.name);
    EXPECT_EQ(find(command.spec.name), find(ran));
  }
}

TEST(Commands, NamesMatchExactly) {
  for (const char* name :
       {"engine_info", "restart_engine", "quit_app", "set_unsaved", "set_menu_labels",
        "set_menu_recent", "pick_files", "pick_folder", "save_copy", "fit_home", "fit_for_work",
        "check_update", "install_update", "open_site"}) {
    ASSERT_NE(find(name), nullptr) << name;
  }
  // Near misses that a lenient lookup would let through: other letter case, a hyphen, a trailing
  // space and the empty name, then names that are simply not in the table.
  for (const char* name : {"Engine_Info", "ENGINE_INFO", "engine-info", "engine_info ", "",
                           "plugin:window|close", "eval"}) {
    EXPECT_EQ(find(name), nullptr) << name;
  }
  EXPECT_EQ(find("engine_info")->spec.kind, CommandKind::sync);
  EXPECT_EQ(find("open_site")->spec.kind, CommandKind::sync);
  EXPECT_EQ(find("save_copy")->spec.kind, CommandKind::async);
  EXPECT_TRUE(find("save_copy")->spec.raw_body);
}

// One call: the command, its arguments as JSON text, and whether the checker should accept them.
struct ArgCase {
  const char* command;
  const char* args;
  bool fits;
};

class Arguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(Arguments, AreTypeChecked) {
  const auto* command = find(GetParam().command);
  // Stops here on an unknown command, since the next line reads through the pointer.
  ASSERT_NE(command, nullptr);
  // The checker returns an error or nothing, so `fits` is compared with the absence of an error.
  auto error = check_arguments(command->spec, json::parse(GetParam().args));
  EXPECT_EQ(!error.has_value(), GetParam().fits) << GetParam().args;
}

// The rows fix the finer rules: unknown extra members are accepted; the optional "directory" may
// be null or left out, while a null "title" is refused; 1 and "true" do not pass for a boolean;
// elements inside lists and label maps are checked too; and a height may be whole or fractional.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgCase{"set_unsaved", R"({"value": true})", true}, ArgCase{"set_unsaved", R"({})", false},
        ArgCase{"set_unsaved", R"({"value": 1})", false},
        ArgCase{"set_unsaved", R"({"value": "true"})", false},
        ArgCase{"set_unsaved", R"(null)", false}, ArgCase{"set_unsaved", R"([true])", false},
        ArgCase{"engine_info", R"({})", true}, ArgCase{"engine_info", R"({"extra": 1})", true},
        ArgCase{"set_menu_labels", R"({"labels": {"menu.open": "Open"}})", true},
        ArgCase{"set_menu_labels", R"({"labels": {"menu.open": 1}})", false},
        ArgCase{"set_menu_labels", R"({"labels": []})", false},
        ArgCase{"set_menu_recent", R"({"enabled": true, "names": ["a"]})", true},
        ArgCase{"set_menu_recent", R"({"enabled": true, "names": [1]})", false},
        ArgCase{"set_menu_recent", R"({"enabled": true})", false},
        ArgCase{"pick_files", R"({"title": "t", "multiple": true, "directory": null})", true},
        ArgCase{"pick_files", R"({"title": "t", "multiple": false, "directory": "/"})", true},
        ArgCase{"pick_files", R"({"title": "t", "multiple": false})", true},
        ArgCase{"pick_files", R"({"title": "t", "multiple": false, "directory": 3})", false},
        ArgCase{"pick_files", R"({"title": null, "multiple": false, "directory": null})", false},
        ArgCase{"pick_folder", R"({"title": "t"})", true}, ArgCase{"pick_folder", R"({})", false},
        ArgCase{"fit_home", R"({"height": 702.5})", true},
        ArgCase{"fit_home", R"({"height": 700})", true},
        ArgCase{"fit_home", R"({"height": "700"})", false},
        ArgCase{"open_site", R"({"path": "en/terms/"})", true},
        ArgCase{"open_site", R"({"path": ["en"]})", false}, ArgCase{"open_site", R"({})", false},
        ArgCase{"save_copy", R"({"any": "thing"})", true}));

TEST(Arguments, ErrorNamesTheArgumentNeverItsValue) {
  auto error = check_arguments(find("fit_home")->spec, json::parse(R"({"height": "s3cret"})"));
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("height"), std::string::npos);
  // The message must name the argument at fault without echoing what the caller put in it.
  EXPECT_EQ(error->find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace pavilune
