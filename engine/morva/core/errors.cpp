#include "morva/core/errors.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>

#include "morva/base/numbers.hpp"

namespace morva::core {
namespace {

constexpr std::array<std::string_view, 19> kCodeTexts = {
    "E_INTERNAL",     "E_FILE_NOT_FOUND",     "E_FILE_CORRUPT",       "E_FILE_ENCRYPTED",
    "E_BAD_PASSWORD", "E_FILE_LOCKED",        "E_UNSUPPORTED_FORMAT", "E_OUT_OF_MEMORY",
    "E_WRITE_FAILED", "E_VALIDATION_FAILED",  "E_CANCELLED",          "E_INVALID_PLAN",
    "E_UNAUTHORIZED", "E_PROFILE_NOT_FOUND",  "E_PROFILE_INVALID",    "E_SETTINGS_INVALID",
    "E_KEY_INVALID",  "E_KEY_WRONG_ORIGINAL", "E_KEY_MISMATCH",
};

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '/' || c == '-';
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
          out += "'" + v + "'";
        }
      },
      value.get());
}

}  // namespace

std::string_view to_string(ErrorCode code) {
  return kCodeTexts.at(static_cast<std::size_t>(code));
}

ErrorCode error_code_from_string(std::string_view text) {
  for (std::size_t i = 0; i < kCodeTexts.size(); ++i)
    if (kCodeTexts[i] == text) return static_cast<ErrorCode>(i);
  throw std::invalid_argument("not an error code");
}

std::ostream& operator<<(std::ostream& os, ErrorCode code) {
  return os << to_string(code);
}

bool is_safe_token(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

MorvaError::MorvaError(ErrorCode code, Params params) : code_(code) {
  params_.reserve(params.size());
  for (auto& [key, value] : params) {
    if (const auto* text = std::get_if<std::string>(&value.get()); text && !is_safe_token(*text)) {
      throw std::invalid_argument("unsafe error param '" + key +
                                  "': only numbers and short tokens are allowed");
    }
    params_.emplace_back(std::move(key), std::move(value));
  }
}

const ParamValue* MorvaError::param(std::string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return &value;
  return nullptr;
}

nlohmann::ordered_json MorvaError::to_dict() const {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  for (const auto& param : params_)
    std::visit([&params, &param](const auto& v) { params[param.first] = v; }, param.second.get());
  return {{"code", to_string(code_)}, {"params", std::move(params)}};
}

MorvaError MorvaError::from_dict(const nlohmann::ordered_json& dict) {
  if (!dict.is_object() || !dict.contains("code") || !dict["code"].is_string())
    throw std::invalid_argument("malformed error dictionary");
  const ErrorCode code = error_code_from_string(dict["code"].get<std::string>());
  Params params;
  if (dict.contains("params")) {
    const auto& given = dict["params"];
    if (!given.is_object()) throw std::invalid_argument("malformed error dictionary");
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
        throw std::invalid_argument("unsafe error param '" + key +
                                    "': only numbers and short tokens are allowed");
      }
    }
  }
  return MorvaError(code, std::move(params));
}

const char* MorvaError::what() const noexcept {
  return kCodeTexts[static_cast<std::size_t>(code_)].data();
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

}  // namespace morva::core
