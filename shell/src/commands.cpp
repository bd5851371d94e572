/*
 * Compares a command's JSON arguments with the names and types its table entry declares, stopping
 * at the first mismatch with an error text for the page, or returning nothing when the handler may
 * run.
 */
#include "commands.hpp"

namespace pavilune {
namespace {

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
      // One value that is not text refuses the whole object; an empty object passes.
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

std::optional<std::string> check_arguments(const CommandSpec& command, const nlohmann::json& args) {
  std::string prefix = "invalid args for command " + std::string(command.name);
  // Raw-body commands skip these checks, so save_copy tests for its bytes itself.
  if (command.raw_body) return std::nullopt;
  if (!args.is_object()) return prefix + ": not an object";
  for (const auto& arg : command.args) {
    // An entry without a name is an unused slot. Arguments the table does not name are ignored.
    if (arg.name.empty()) continue;
    auto found = args.find(std::string(arg.name));
    // An argument that may be null may also be left out.
    if (found == args.end() && arg.type == ArgType::string_or_null) continue;
    if (found == args.end()) return prefix + ": missing " + std::string(arg.name);
    if (!fits(arg.type, *found)) return prefix + ": wrong type of " + std::string(arg.name);
  }
  return std::nullopt;
}

}  // namespace pavilune
