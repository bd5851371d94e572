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

// Library code throws MorvaError only: a broken precondition (a fault of the
// calling code, not of the input) is INTERNAL with a "reason". A "part" param,
// when present, is a package part's folder (as "xl/worksheets").
enum class ErrorCode {
  // An unexpected engine failure, or a state that must not happen.
  INTERNAL,
  // An input file, an output folder or a job does not exist.
  FILE_NOT_FOUND,
  // The file cannot be read as its format; "reason" names the damage.
  FILE_CORRUPT,
  // The file is password-protected and no password was given.
  FILE_ENCRYPTED,
  // The given password does not open the file.
  BAD_PASSWORD,
  // The file is held open by another program.
  FILE_LOCKED,
  // Not a format the engine reads or writes.
  UNSUPPORTED_FORMAT,
  // Memory ran out (a worker over its limit, or an allocation refused).
  OUT_OF_MEMORY,
  // Writing or committing an output, report or copy failed.
  WRITE_FAILED,
  // The re-read anonymised copy failed validation; nothing was committed.
  VALIDATION_FAILED,
  // The user cancelled the work (raised by the cancel token).
  CANCELLED,
  // An invalid request, target, zone, profile, option or cleanup; "reason" names the check.
  INVALID_PLAN,
  // An API request without the right token.
  UNAUTHORIZED,
  // No zone profile has that id.
  PROFILE_NOT_FOUND,
  // A stored zone profile does not parse.
  PROFILE_INVALID,
  // An invalid settings update.
  SETTINGS_INVALID,
  // Not a readable Key file.
  KEY_INVALID,
  // The Key does not open with the originals given.
  KEY_WRONG_ORIGINAL,
  // Replaying the export confirmed none of the Key's pairs.
  KEY_MISMATCH,
};

// The wire form, "E_" + the member name.
std::string_view to_string(ErrorCode code);
// Any text that is not a code's wire form is an INTERNAL MorvaError (reason "bad_enum_text").
ErrorCode error_code_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, ErrorCode code);

// True when `text` is 1 to 64 characters of [A-Za-z0-9_.:/-].
bool is_safe_token(std::string_view text);

// One param value: an integer, a double, a boolean or a safe token. Built
// implicitly from each of those (and from any enumeration that has a
// `to_string`), so that call sites read as `{"reason", "bad_zip"}`. A text that
// is not a safe token is refused when the error is made (see MorvaError).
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
  // A text param that is not a safe token is a fault of the calling code: the
  // constructor throws MorvaError(INTERNAL, reason "unsafe_param", "key" when
  // the key itself is safe) instead; the refused value is never repeated.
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
  // The inverse, for errors that cross a process pipe. A malformed dictionary
  // (an unknown code included) is MorvaError(INTERNAL, reason "bad_error_dict"),
  // an unsafe param as in the constructor.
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

// The one way library code raises an engine error: MorvaError(code) with the
// param "reason" (none for nullptr) followed by `more`. Each package keeps its
// reason texts as named constants in its own reasons.hpp.
[[noreturn]] void raise_error(ErrorCode code, const char* reason = nullptr, Params more = {});

}  // namespace morva::core
