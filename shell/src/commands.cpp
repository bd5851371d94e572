#include "commands.hpp"

#include <array>

namespace pavilune {
namespace {

enum class ArgType { boolean, number, string, string_or_null, object, string_array };

struct ArgSpec {
  std::string_view command;
  std::string_view name;
  ArgType type;
};

constexpr std::array<CommandSpec, 14> COMMANDS{{
    {"engine_info", CommandKind::sync},
    {"restart_engine", CommandKind::async},
    {"quit_app", CommandKind::sync},
    {"set_unsaved", CommandKind::sync},
    {"set_menu_labels", CommandKind::sync},
    {"set_menu_recent", CommandKind::sync},
    {"pick_files", CommandKind::async},
    {"pick_folder", CommandKind::async},
    {"save_copy", CommandKind::async, true},
    {"fit_home", CommandKind::async},
    {"fit_for_work", CommandKind::async},
    {"check_update", CommandKind::async},
    {"install_update", CommandKind::async},
    {"open_site", CommandKind::sync},
}};

constexpr std::array<ArgSpec, 10> ARGS{{
    {"set_unsaved", "value", ArgType::boolean},
    {"set_menu_labels", "labels", ArgType::object},
    {"set_menu_recent", "enabled", ArgType::boolean},
    {"set_menu_recent", "names", ArgType::string_array},
    {"pick_files", "title", ArgType::string},
    {"pick_files", "multiple", ArgType::boolean},
    {"pick_files", "directory", ArgType::string_or_null},
    {"pick_folder", "title", ArgType::string},
    {"fit_home", "height", ArgType::number},
    {"open_site", "path", ArgType::string},
}};

bool fits(ArgType type, const nlohmann::json& value) {
  switch (type) {
    case ArgType::boolean:
      return value.is_boolean();
    case ArgType::number:
      return value.is_number();
    case ArgType::string:
      return value.is_string();
    case ArgType::string_or_null:
      return value.is_string() || value.is_null();
    case ArgType::object:
      if (!value.is_object()) return false;
      for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) return false;
      }
      return true;
    case ArgType::string_array:
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : COMMANDS) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::optional<std::string> check_arguments(const CommandSpec& command, const nlohmann::json& args) {
  std::string prefix = "invalid args for command " + std::string(command.name);
  if (command.raw_body) return std::nullopt;
  if (!args.is_object()) return prefix + ": not an object";
  for (const auto& arg : ARGS) {
    if (arg.command != command.name) continue;
    auto found = args.find(std::string(arg.name));
    // An argument that may be null may also be left out.
    if (found == args.end() && arg.type == ArgType::string_or_null) continue;
    if (found == args.end()) return prefix + ": missing " + std::string(arg.name);
    if (!fits(arg.type, *found)) return prefix + ": wrong type of " + std::string(arg.name);
  }
  return std::nullopt;
}

}  // namespace pavilune
