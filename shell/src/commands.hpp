// The commands the page may call: one table of their exact names, whether
// they run on the main thread, the type of each argument (checked before any
// command body runs) and the handler that runs them. The handlers are members
// of `Host`, the desktop program's window state (desktop.hpp) or a stand-in
// in the tests, named after their commands.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pavilune {

enum class CommandKind { sync, async };

enum class ArgType { boolean, number, string, string_or_null, object, string_array };

struct ArgSpec {
  std::string_view name;  // empty: no argument
  ArgType type = ArgType::boolean;
};

// The most arguments a command takes.
inline constexpr std::size_t MAX_ARGS = 3;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::array<ArgSpec, MAX_ARGS> args{};
  // Whether the arguments are the raw body (bytes) instead of JSON.
  bool raw_body = false;
};

template <typename Host>
struct Command {
  CommandSpec spec;
  void (Host::*run)(typename Host::CallPtr);
};

// The table: each command's name, kind, arguments (or raw body) and handler.
template <typename Host>
constexpr std::array<Command<Host>, 14> command_table() {
  using K = CommandKind;
  using A = ArgType;
  return {{
      {{"engine_info", K::sync}, &Host::engine_info},
      {{"restart_engine", K::async}, &Host::restart_engine},
      {{"quit_app", K::sync}, &Host::quit_app},
      {{"set_unsaved", K::sync, {{{"value", A::boolean}}}}, &Host::set_unsaved},
      {{"set_menu_labels", K::sync, {{{"labels", A::object}}}}, &Host::set_menu_labels},
      {{"set_menu_recent", K::sync, {{{"enabled", A::boolean}, {"names", A::string_array}}}},
       &Host::set_menu_recent},
      {{"pick_files",
        K::async,
        {{{"title", A::string}, {"multiple", A::boolean}, {"directory", A::string_or_null}}}},
       &Host::pick_files},
      {{"pick_folder", K::async, {{{"title", A::string}}}}, &Host::pick_folder},
      {{"save_copy", K::async, {}, true}, &Host::save_copy},
      {{"fit_home", K::async, {{{"height", A::number}}}}, &Host::fit_home},
      {{"fit_for_work", K::async}, &Host::fit_for_work},
      {{"check_update", K::async}, &Host::check_update},
      {{"install_update", K::async}, &Host::install_update},
      {{"open_site", K::sync, {{{"path", A::string}}}}, &Host::open_site},
  }};
}

// The command named exactly `name` (letter case counts), or nothing.
template <typename Host>
const Command<Host>* find_command(std::string_view name) {
  static constexpr std::array<Command<Host>, 14> TABLE = command_table<Host>();
  for (const auto& command : TABLE) {
    if (command.spec.name == name) return &command;
  }
  return nullptr;
}

// The error text of a call with arguments that do not fit the command, or
// nothing when they fit. Names only the command and the argument, never a
// value.
std::optional<std::string> check_arguments(const CommandSpec& command, const nlohmann::json& args);

}  // namespace pavilune
