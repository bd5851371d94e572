#include "morva/logging_setup/gate.hpp"

#include <algorithm>

namespace morva::logging_setup {

bool is_allowed_extra(std::string_view name) {
  return std::find(ALLOWED_EXTRA.begin(), ALLOWED_EXTRA.end(), name) != ALLOWED_EXTRA.end();
}

bool is_log_token(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':' || c == '-';
  });
}

bool is_safe_scalar(const nlohmann::json& value, bool allow_str) {
  if (value.is_boolean() || value.is_number()) return true;
  if (value.is_string()) return allow_str && is_log_token(value.get_ref<const std::string&>());
  return false;
}

bool ScrubbingFilter::is_safe(const Record& record) {
  if (!record.message.is_string()) return false;
  const nlohmann::json& args = record.args;
  if (args.is_array() || args.is_object()) {
    for (const auto& value : args) {
      if (!is_safe_scalar(value, false)) return false;
    }
  } else if (!args.is_null() && !is_safe_scalar(args, false)) {
    return false;
  }
  return std::all_of(record.extra.begin(), record.extra.end(), [](const auto& field) {
    return is_allowed_extra(field.first) && is_safe_scalar(field.second, true);
  });
}

bool ScrubbingFilter::filter(const Record& record) {
  if (is_safe(record)) return true;
  dropped_.fetch_add(1);
  return false;
}

}  // namespace morva::logging_setup
