#include "morva/logging_setup/record.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "morva/base/numbers.hpp"
#include "morva/core/errors.hpp"
#include "morva/logging_setup/reasons.hpp"

namespace morva::logging_setup {

namespace {

// The class name alone: "morva::core::MorvaError" → "MorvaError".
std::string short_type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  const std::size_t bracket = name.find('<');
  const std::size_t colons = name.rfind("::", bracket);
  if (colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

// A message that does not fit its arguments is a fault of the code that
// logs it, never of user data.
[[noreturn]] void bad_format() {
  core::raise_error(core::ErrorCode::INTERNAL, reason::BAD_LOG_FORMAT);
}

// Python's str() of a number or boolean.
std::string python_str(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return base::repr_float(v.get<double>());
  bad_format();  // a message argument is not a number
}

std::string pad(std::string_view sign, std::string_view prefix, std::string body,
                const Conversion& c, bool zero_allowed) {
  const std::size_t used = sign.size() + prefix.size() + body.size();
  const std::size_t width = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
  std::string out;
  if (used >= width) {
    out.append(sign).append(prefix).append(body);
  } else if (c.left) {
    out.append(sign).append(prefix).append(body).append(width - used, ' ');
  } else if (c.zero && zero_allowed) {
    out.append(sign).append(prefix).append(width - used, '0').append(body);
  } else {
    out.append(width - used, ' ').append(sign).append(prefix).append(body);
  }
  return out;
}

std::string sign_of(bool negative, const Conversion& c) {
  if (negative) return "-";
  if (c.plus) return "+";
  if (c.space) return " ";
  return "";
}

std::string format_integer(const nlohmann::json& v, const Conversion& c) {
  bool negative = false;
  std::string digits;
  const int base = c.type == 'o' ? 8 : (c.type == 'x' || c.type == 'X') ? 16 : 10;
  std::uint64_t magnitude = 0;
  bool have_magnitude = true;
  if (v.is_boolean()) {
    magnitude = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_unsigned()) {
    magnitude = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    negative = i < 0;
    magnitude = negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  } else if (v.is_number_float() && base == 10) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) bad_format();  // a non-finite number cannot be an integer
    const double t = std::trunc(d);
    negative = t < 0;
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", std::fabs(t));
    digits = buf;
    have_magnitude = false;
  } else {
    bad_format();  // this conversion takes an integer
  }
  if (have_magnitude) {
    constexpr std::string_view kLower = "0123456789abcdef";
    constexpr std::string_view kUpper = "0123456789ABCDEF";
    const std::string_view set = c.type == 'X' ? kUpper : kLower;
    do {
      digits.insert(digits.begin(), set[magnitude % static_cast<std::uint64_t>(base)]);
      magnitude /= static_cast<std::uint64_t>(base);
    } while (magnitude != 0);
  }
  if (c.precision > 0 && digits.size() < static_cast<std::size_t>(c.precision)) {
    digits.insert(0, static_cast<std::size_t>(c.precision) - digits.size(), '0');
  }
  std::string_view prefix;
  if (c.alt) prefix = c.type == 'o' ? "0o" : c.type == 'x' ? "0x" : c.type == 'X' ? "0X" : "";
  return pad(sign_of(negative, c), prefix, std::move(digits), c, true);
}

std::string format_float(const nlohmann::json& v, const Conversion& c) {
  double d = 0;
  if (v.is_boolean()) {
    d = v.get<bool>() ? 1 : 0;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else {
    bad_format();  // this conversion takes a number
  }
  const bool upper = c.type == 'E' || c.type == 'F' || c.type == 'G';
  if (!std::isfinite(d)) {
    std::string body = std::isnan(d) ? "nan" : "inf";
    if (upper) body = std::isnan(d) ? "NAN" : "INF";
    return pad(sign_of(std::isinf(d) && d < 0, c), "", std::move(body), c, false);
  }
  std::string spec = "%";
  if (c.left) spec += '-';
  if (c.zero) spec += '0';
  if (c.plus) spec += '+';
  if (c.space) spec += ' ';
  if (c.alt) spec += '#';
  if (c.width >= 0) spec += std::to_string(c.width);
  spec += '.';
  spec += std::to_string(c.precision >= 0 ? c.precision : 6);
  spec += c.type;
  const int n = std::snprintf(nullptr, 0, spec.c_str(), d);
  if (n < 0) bad_format();  // a number could not be formatted
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec.c_str(), d);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format_one(const nlohmann::json& v, const Conversion& c) {
  switch (c.type) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return format_integer(v, c);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      return format_float(v, c);
    default: {  // s, r, a
      std::string text = python_str(v);
      if (c.precision >= 0 && text.size() > static_cast<std::size_t>(c.precision)) {
        text.resize(static_cast<std::size_t>(c.precision));
      }
      return pad("", "", std::move(text), c, false);
    }
  }
}

}  // namespace

std::string level_name(int level) {
  switch (level) {
    case 10:
      return "DEBUG";
    case 20:
      return "INFO";
    case 30:
      return "WARNING";
    case 40:
      return "ERROR";
    case 50:
      return "CRITICAL";
    default:
      return "Level " + std::to_string(level);
  }
}

std::optional<ExceptionInfo> describe_exception(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const core::MorvaError& e) {
    return ExceptionInfo{short_type_name(typeid(e)), std::string(core::to_string(e.code()))};
  } catch (const std::exception& e) {
    return ExceptionInfo{short_type_name(typeid(e)), std::nullopt};
  } catch (...) {
    return ExceptionInfo{"unknown", std::nullopt};
  }
}

nlohmann::json ExtraValue::to_json() const {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          return nullptr;
        } else {
          return v;
        }
      },
      value_);
}

std::vector<std::pair<std::string, nlohmann::json>> Extra::fields() const {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  auto add = [&out](const char* name, const ExtraValue& value) {
    if (value.present()) out.emplace_back(name, value.to_json());
  };
  add("cells", cells);
  add("cols", cols);
  add("correlation_id", correlation_id);
  add("count", count);
  add("duration_ms", duration_ms);
  add("error_code", error_code);
  add("family", family);
  add("file_id", file_id);
  add("job_id", job_id);
  add("parts", parts);
  add("phase", phase);
  add("profile_id", profile_id);
  add("rows", rows);
  add("size_bytes", size_bytes);
  add("strategy", strategy);
  add("target_id", target_id);
  add("version", version);
  return out;
}

std::string percent_format(std::string_view text, const nlohmann::json& args) {
  const bool by_name = args.is_object();
  const bool positional = args.is_array();
  if (!by_name && !positional && !args.is_null())
    bad_format();  // arguments are an array or an object
  std::size_t next = 0;
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t percent = text.find('%', pos);
    out.append(text.substr(pos, percent == std::string_view::npos ? text.npos : percent - pos));
    if (percent == std::string_view::npos) break;
    pos = percent + 1;
    Conversion c;
    if (!read_conversion(text, pos, c)) bad_format();  // a conversion cannot be read
    if (c.type == '%') {
      out += '%';
      continue;
    }
    if (by_name) {
      if (c.key.empty()) bad_format();  // a mapping takes named conversions
      const auto it = args.find(std::string(c.key));
      if (it == args.end()) bad_format();  // a named argument is missing
      out += format_one(*it, c);
    } else {
      if (!c.key.empty() || !positional || next >= args.size()) {
        bad_format();  // not enough arguments for the message
      }
      out += format_one(args[next++], c);
    }
  }
  if (positional && next != args.size()) bad_format();  // not all arguments converted
  return out;
}

}  // namespace morva::logging_setup
