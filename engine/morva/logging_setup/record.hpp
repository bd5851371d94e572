// What one log call hands to the handlers, and the typed vocabulary engine code
// logs with. The rule that keeps user data out of the log starts here: a
// message is a string literal (checked when the call is compiled), its
// printf-style arguments are numbers or booleans only, and extra fields are
// the members of `Extra`, whose names are exactly the allowed ones. Records
// forwarded by child processes arrive as data and are checked at run time by
// the gate (gate.hpp) instead.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace morva::logging_setup {

// The numbers identify a level on the wire (a forwarded record carries one).
enum class Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG" … "CRITICAL"; any other number is "Level N".
std::string level_name(int level);

// An exception attached to a record: its type name without any namespace and,
// for an engine error, its code's wire form. Nothing else of it is kept.
struct ExceptionInfo {
  std::string type_name;
  std::optional<std::string> code;
};

// The exception held by `error`, as a record keeps it; nullopt for an empty
// pointer (an empty exception slot counts as none).
std::optional<ExceptionInfo> describe_exception(const std::exception_ptr& error);

// One log record. Values are JSON values so that forwarded records, which
// may hold anything, are judged by the same gate as the engine's own.
struct Record {
  std::string logger;
  int level = static_cast<int>(Level::INFO);
  std::chrono::system_clock::time_point created;
  // The message template; anything but a string is dropped by the gate.
  nlohmann::json message;
  // The %-arguments: null or an empty array for none, an array (by
  // position) or an object (by name).
  nlohmann::json args;
  // Extra fields in the order given, names unchecked until the gate.
  std::vector<std::pair<std::string, nlohmann::json>> extra;
  std::optional<ExceptionInfo> exception;
};

// A number or a boolean: what a message argument may be. Character types are
// left out, since a char usually holds a piece of text.
template <typename T>
concept LogArg = (std::integral<T> || std::floating_point<T>)&&!std::same_as<T, char> &&
                 !std::same_as<T, signed char> && !std::same_as<T, unsigned char> &&
                 !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                 !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// The value of one extra field: absent, a number, a boolean or a text (which
// the gate admits only as a short token of [A-Za-z0-9_.:-]).
class ExtraValue {
 public:
  ExtraValue() = default;
  template <LogArg T>
  requires(!std::same_as<T, bool>) ExtraValue(T v) {
    if constexpr (std::floating_point<T>) {
      value_ = static_cast<double>(v);
    } else if constexpr (std::is_signed_v<T>) {
      value_ = static_cast<std::int64_t>(v);
    } else {
      value_ = static_cast<std::uint64_t>(v);
    }
  }
  ExtraValue(bool v) : value_(v) {}
  ExtraValue(const char* v) : value_(std::string(v)) {}
  ExtraValue(std::string_view v) : value_(std::string(v)) {}
  ExtraValue(std::string v) : value_(std::move(v)) {}

  bool present() const { return !std::holds_alternative<std::monostate>(value_); }
  nlohmann::json to_json() const;

 private:
  std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string> value_;
};

// The extra fields a record may carry: exactly the allowed names, in their
// alphabetical order (designated initializers follow it):
//   log.info("engine started", Extra{.count = n, .version = kVersion});
struct Extra {
  ExtraValue cells{};
  ExtraValue cols{};
  ExtraValue correlation_id{};
  ExtraValue count{};
  ExtraValue duration_ms{};
  ExtraValue error_code{};
  ExtraValue family{};
  ExtraValue file_id{};
  ExtraValue job_id{};
  ExtraValue parts{};
  ExtraValue phase{};
  ExtraValue profile_id{};
  ExtraValue rows{};
  ExtraValue size_bytes{};
  ExtraValue strategy{};
  ExtraValue target_id{};
  ExtraValue version{};

  // The present fields as (name, value), in the order above.
  std::vector<std::pair<std::string, nlohmann::json>> fields() const;
};

// What a typed log call may pass after its message: arguments, one Extra and
// an exception.
template <typename T>
concept LogItem = LogArg<T> || std::same_as<T, Extra> || std::same_as<T, std::exception_ptr>;

// One %-conversion of a message template, as Python's printf-style
// formatting reads it: %[(name)][flags][width][.precision][length]type.
struct Conversion {
  std::string_view key;  // the mapping key; empty for a positional one
  bool left = false, zero = false, plus = false, space = false, alt = false;
  int width = -1;
  int precision = -1;
  char type = 0;  // '%' for a literal percent sign
};

// Reads the conversion that starts after the '%' at `pos - 1`; advances `pos`
// past it. False when the text is no conversion this engine formats (a star
// width, %c, a missing type). Usable at compile time.
constexpr bool read_conversion(std::string_view text, std::size_t& pos, Conversion& out) {
  out = Conversion{};
  auto at_end = [&] { return pos >= text.size(); };
  if (at_end()) return false;
  if (text[pos] == '(') {
    const std::size_t close = text.find(')', pos);
    if (close == std::string_view::npos) return false;
    out.key = text.substr(pos + 1, close - pos - 1);
    pos = close + 1;
  }
  for (; !at_end(); ++pos) {
    const char c = text[pos];
    if (c == '-') {
      out.left = true;
    } else if (c == '0') {
      out.zero = true;
    } else if (c == '+') {
      out.plus = true;
    } else if (c == ' ') {
      out.space = true;
    } else if (c == '#') {
      out.alt = true;
    } else {
      break;
    }
  }
  auto number = [&](int& into) {
    if (at_end() || text[pos] < '0' || text[pos] > '9') return;
    into = 0;
    while (!at_end() && text[pos] >= '0' && text[pos] <= '9') {
      if (into > 10000) return;  // read on; the width check below refuses it
      into = into * 10 + (text[pos] - '0');
      ++pos;
    }
  };
  number(out.width);
  if (!at_end() && text[pos] == '.') {
    ++pos;
    out.precision = 0;
    number(out.precision);
  }
  if (out.width > 10000 || out.precision > 10000) return false;
  while (!at_end() && (text[pos] == 'h' || text[pos] == 'l' || text[pos] == 'L')) ++pos;
  if (at_end()) return false;
  const char type = text[pos++];
  constexpr std::string_view kTypes = "diouxXeEfFgGsra%";
  if (kTypes.find(type) == std::string_view::npos) return false;
  out.type = type;
  return true;
}

// The number of value conversions (every one but "%%") in `text`, or -1 when
// a conversion cannot be read.
constexpr int count_conversions(std::string_view text) {
  int count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos++] != '%') continue;
    Conversion c;
    if (!read_conversion(text, pos, c)) return -1;
    if (c.type != '%') {
      if (!c.key.empty()) return -1;  // typed calls pass arguments by position
      ++count;
    }
  }
  return count;
}

// A message template that is a compile-time constant and whose conversions
// match the number of arguments given with it (a template given without
// arguments is written as it is, % signs included). Anything built at run
// time does not compile, which is the point: a message never carries data.
template <typename... Items>
class Format {
 public:
  consteval Format(const char* text) : text_(text) {
    constexpr int args = (0 + ... + (LogArg<Items> ? 1 : 0));
    constexpr int extras = (0 + ... + (std::same_as<Items, Extra> ? 1 : 0));
    constexpr int errors = (0 + ... + (std::same_as<Items, std::exception_ptr> ? 1 : 0));
    static_assert(extras <= 1 && errors <= 1, "at most one Extra and one exception per record");
    if (args > 0 && count_conversions(text_) != args) {
      throw "the message's conversions do not match its arguments";
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Python's "template % args" for the number and boolean arguments a record
// may hold: positional (an array) or by name (an object). Raises
// MorvaError(INTERNAL, "bad_log_format") when the conversions and the
// arguments do not fit.
std::string percent_format(std::string_view text, const nlohmann::json& args);

}  // namespace morva::logging_setup
