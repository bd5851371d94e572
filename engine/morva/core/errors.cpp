/*
 * Builds, checks and converts the engine's error values. Errors raised through raise_error pass
 * the MorvaError constructor, which refuses text params that are not safe tokens, and from_dict
 * goes through the same constructor, so a dictionary read back is checked again. One table ties
 * the codes to their wire texts for printing, writing and parsing.
 */
#include "morva/core/errors.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "morva/base/numbers.hpp"
#include "morva/core/enum_text.hpp"
#include "morva/core/reasons.hpp"

namespace morva::core {
namespace {

// The texts stand in the order of the ErrorCode enumerators, and the template argument names the
// last of them. A new code needs its text at the same position, and a new last code needs the
// argument changed too.
constexpr auto kCodeTexts = base::enum_texts<ErrorCode::KEY_MISMATCH>({
    "E_INTERNAL",     "E_FILE_NOT_FOUND",     "E_FILE_CORRUPT",       "E_FILE_ENCRYPTED",
    "E_BAD_PASSWORD", "E_FILE_LOCKED",        "E_UNSUPPORTED_FORMAT", "E_OUT_OF_MEMORY",
    "E_WRITE_FAILED", "E_VALIDATION_FAILED",  "E_CANCELLED",          "E_INVALID_PLAN",
    "E_UNAUTHORIZED", "E_PROFILE_NOT_FOUND",  "E_PROFILE_INVALID",    "E_SETTINGS_INVALID",
    "E_KEY_INVALID",  "E_KEY_WRONG_ORIGINAL", "E_KEY_MISMATCH",
});

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '/' || c == '-';
}

// A text param that could carry user data is a fault of the code that made
// the error (INTERNAL "unsafe_param"): the refused value is never repeated,
// its key only when the key itself is safe.
Params refused_key(const std::string& key) {
  // Dropping an unsafe key also ends the recursion: the error raised about a refused param holds
  // only safe tokens, so its own construction is not refused in turn.
  if (!is_safe_token(key)) return {};
  return {{"key", key}};
}

void print_param(std::string& out, const ParamValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += base::repr_float(v);
        } else {
          // No escaping is needed, since a stored text has passed is_safe_token and holds neither
          // quotes nor backslashes.
          out += "'" + v + "'";
        }
      },
      value.get());
}

}  // namespace

std::string_view to_string(ErrorCode code) {
  return kCodeTexts.text(code);
}

ErrorCode error_code_from_string(std::string_view text) {
  return parse_enum_text(kCodeTexts, text);
}

std::ostream& operator<<(std::ostream& os, ErrorCode code) {
  return os << to_string(code);
}

bool is_safe_token(std::string_view text) {
  // The size is in bytes, which equals characters for the texts that pass, as is_token_char
  // accepts ASCII only.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

MorvaError::MorvaError(ErrorCode code, Params params) : code_(code) {
  params_.reserve(params.size());
  for (auto& [key, value] : params) {
    // Only the text alternative is tested; numbers and booleans pass as they are. A value such as
    // 'my file.xlsx' is refused for its space, and the caller then gets the INTERNAL error in
    // place of the one it was making.
    if (const auto* text = std::get_if<std::string>(&value.get()); text && !is_safe_token(*text))
      raise_error(ErrorCode::INTERNAL, reason::UNSAFE_PARAM, refused_key(key));
    params_.emplace_back(std::move(key), std::move(value));
  }
}

// A linear search in which the first of two equal names wins. The pointer leads into params_, so
// it must not be used after the error is gone.
const ParamValue* MorvaError::param(std::string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return &value;
  return nullptr;
}

nlohmann::ordered_json MorvaError::to_dict() const {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  // The visitor assigns the stored type itself, so integers, doubles, booleans and texts stay
  // distinct in the JSON and from_dict can tell them apart.
  for (const auto& param : params_)
    std::visit([&params, &param](const auto& v) { params[param.first] = v; }, param.second.get());
  return {{"code", to_string(code_)}, {"params", std::move(params)}};
}

MorvaError MorvaError::from_dict(const nlohmann::ordered_json& dict) {
  // The order of these tests matters: operator[] on a const JSON object requires the key to exist,
  // so contains comes first.
  if (!dict.is_object() || !dict.contains("code") || !dict["code"].is_string())
    raise_error(ErrorCode::INTERNAL, reason::BAD_ERROR_DICT);
  // Uses the table directly rather than error_code_from_string, so that an unknown code is
  // reported as a bad dictionary and not as bad enum text.
  const std::optional<ErrorCode> code = kCodeTexts.parse(dict["code"].get<std::string>());
  if (!code) raise_error(ErrorCode::INTERNAL, reason::BAD_ERROR_DICT);
  Params params;
  // A missing "params" is accepted and gives an error without params.
  if (dict.contains("params")) {
    const auto& given = dict["params"];
    if (!given.is_object()) raise_error(ErrorCode::INTERNAL, reason::BAD_ERROR_DICT);
    for (const auto& [key, value] : given.items()) {
      if (value.is_boolean()) {
        params.emplace_back(key, value.get<bool>());
      } else if (value.is_number_integer()) {
        params.emplace_back(key, value.get<std::int64_t>());
      } else if (value.is_number_float()) {
        params.emplace_back(key, value.get<double>());
      } else if (value.is_string()) {
        params.emplace_back(key, value.get<std::string>());
      } else {
        // Null, arrays and nested objects end here, as ParamValue has no alternative for them.
        raise_error(ErrorCode::INTERNAL, reason::UNSAFE_PARAM, refused_key(key));
      }
    }
  }
  return MorvaError(*code, std::move(params));
}

const char* MorvaError::what() const noexcept {
  // Returns the table's constant text instead of building a string, which suits a noexcept method.
  return kCodeTexts.text(code_).data();
}

std::string MorvaError::repr() const {
  std::string out = "MorvaError(" + std::string(to_string(code_)) + ", {";
  bool first = true;
  for (const auto& [key, value] : params_) {
    if (!first) out += ", ";
    first = false;
    out += "'" + key + "': ";
    print_param(out, value);
  }
  return out + "})";
}

std::ostream& operator<<(std::ostream& os, const MorvaError& error) {
  return os << error.repr();
}

void raise_error(ErrorCode code, const char* reason, Params more) {
  Params params;
  // The null test must come first, because ParamValue would build a std::string from the pointer.
  // The reason goes in ahead of the other params and so leads in the printed and JSON forms.
  if (reason != nullptr) params.emplace_back("reason", reason);
  for (auto& param : more) params.push_back(std::move(param));
  throw MorvaError(code, std::move(params));
}

}  // namespace morva::core
