// The engine's one error type. Every failure that crosses a boundary of the
// engine (an HTTP answer, a child process's pipe) is a MorvaError: a stable code
// and a few named params. Params are checked when the error is made so that no
// error can ever carry user data: only numbers, booleans and short ASCII tokens.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morva::core {

enum class ErrorCode {
  INTERNAL,
  FILE_NOT_FOUND,
  FILE_CORRUPT,
  FILE_ENCRYPTED,
  BAD_PASSWORD,
  FILE_LOCKED,
  UNSUPPORTED_FORMAT,
  OUT_OF_MEMORY,
  WRITE_FAILED,
  VALIDATION_FAILED,
  CANCELLED,
  INVALID_PLAN,
  UNAUTHORIZED,
  PROFILE_NOT_FOUND,
  PROFILE_INVALID,
  SETTINGS_INVALID,
  KEY_INVALID,
  KEY_WRONG_ORIGINAL,
  KEY_MISMATCH,
};

// The wire form, "E_" + the member name.
std::string_view to_string(ErrorCode code);
// Throws std::invalid_argument for any text that is not a code's wire form.
ErrorCode error_code_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, ErrorCode code);

// True when `text` is 1 to 64 characters of [A-Za-z0-9_.:/-].
bool is_safe_token(std::string_view text);

// One param value: an integer, a double, a boolean or a safe token. Built
// implicitly from each of those (and from any enumeration that has a
// `to_string`), so that call sites read as `{"reason", "bad_zip"}`. A text that
// is not a safe token is refused with std::invalid_argument naming the key only.
class ParamValue {
 public:
  using Variant = std::variant<std::int64_t, double, bool, std::string>;

  template <std::integral T>
  requires(!std::same_as<T, bool>) ParamValue(T v) : value_(static_cast<std::int64_t>(v)) {}
  ParamValue(bool v) : value_(v) {}
  ParamValue(double v) : value_(v) {}
  ParamValue(const char* v) : value_(std::string(v)) {}
  ParamValue(std::string_view v) : value_(std::string(v)) {}
  ParamValue(std::string v) : value_(std::move(v)) {}
  template <typename E>
  requires std::is_enum_v<E> && requires(E e) { to_string(e); }
  ParamValue(E e) : value_(std::string(to_string(e))) {}

  const Variant& get() const { return value_; }
  friend bool operator==(const ParamValue&, const ParamValue&) = default;

 private:
  Variant value_;
};

using Params = std::vector<std::pair<std::string, ParamValue>>;

class MorvaError : public std::exception {
 public:
  // Throws std::invalid_argument ("unsafe error param 'key': ...") when a text
  // param is not a safe token; the refused value is never part of the message.
  explicit MorvaError(ErrorCode code, Params params = {});
  MorvaError(ErrorCode code, std::initializer_list<std::pair<std::string, ParamValue>> params)
      : MorvaError(code, Params(params)) {}

  ErrorCode code() const { return code_; }
  // In the order given.
  const Params& params() const { return params_; }
  // The param of that name, or nullptr.
  const ParamValue* param(std::string_view name) const;

  // {"code": "E_...", "params": {...}} in the given param order.
  nlohmann::ordered_json to_dict() const;
  // The inverse, for errors that cross a process pipe. Throws
  // std::invalid_argument on a malformed dictionary.
  static MorvaError from_dict(const nlohmann::ordered_json& dict);

  // The wire form of the code, e.g. "E_CANCELLED".
  const char* what() const noexcept override;
  // "MorvaError(E_INVALID_PLAN, {'reason': 'no_locators', 'target': 'z1'})".
  std::string repr() const;

 private:
  ErrorCode code_;
  Params params_;
};

std::ostream& operator<<(std::ostream& os, const MorvaError& error);

}  // namespace morva::core
