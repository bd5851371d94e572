// The commands the page may call: their exact names, whether they run on
// the main thread, and the type check of their arguments, which happens
// before any command body runs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pavilune {

enum class CommandKind { sync, async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  // Whether the arguments are the raw body (bytes) instead of JSON.
  bool raw_body = false;
};

// The command named exactly `name` (letter case counts), or nothing.
const CommandSpec* find_command(std::string_view name);

// The error text of a call with arguments that do not fit the command, or
// nothing when they fit. Names only the command and the argument, never a
// value.
std::optional<std::string> check_arguments(const CommandSpec& command, const nlohmann::json& args);

}  // namespace pavilune
