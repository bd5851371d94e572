#include "morva/base/numbers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace morva::base {
namespace {

constexpr int kMaxFormatDecimals = 1100;

// Python's float() and int() first rewrite their argument: every non-ASCII
// whitespace character becomes an ASCII space, every non-ASCII decimal digit
// its ASCII digit, and any other non-ASCII character a '?' that no grammar
// accepts. ASCII characters stay as they are. nullopt for invalid UTF-8.
std::optional<std::string> python_number_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const auto direction = u_charDirection(c);
    if (u_charType(c) == U_SPACE_SEPARATOR || direction == U_WHITE_SPACE_NEUTRAL ||
        direction == U_BLOCK_SEPARATOR || direction == U_SEGMENT_SEPARATOR) {
      out.push_back(' ');
    } else if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER && u_charDigitValue(c) >= 0) {
      out.push_back(static_cast<char>('0' + u_charDigitValue(c)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// The whitespace that float() and int() strip after that rewrite: C isspace
// in the C locale (the ASCII separators U+001C..U+001F are not among them).
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view strip_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// float() removes underscores before it parses, but only single ones that
// stand between two digits; anything else is an error.
std::optional<std::string> remove_float_underscores(const std::string& s) {
  if (s.find('_') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  char prev = '\0';
  for (char c : s) {
    if (c == '_') {
      if (!is_digit(prev)) return std::nullopt;
    } else {
      if (prev == '_' && !is_digit(c)) return std::nullopt;
      out.push_back(c);
    }
    prev = c;
  }
  if (prev == '_') return std::nullopt;
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The infinities and NaN after float()'s sign: no second sign ("-+inf" is an
// error in Python).
std::optional<double> parse_inf_or_nan(std::string_view s) {
  if (equals_ignoring_ascii_case(s, "inf") || equals_ignoring_ascii_case(s, "infinity"))
    return HUGE_VAL;
  if (equals_ignoring_ascii_case(s, "nan")) return std::nan("");
  return std::nullopt;
}

// An unsigned decimal: digits with an optional point (at least one digit on
// one side) and an optional exponent. The value is correctly rounded; beyond
// the double range it is an infinity, below it zero.
std::optional<double> parse_unsigned_decimal(std::string_view s) {
  std::size_t i = 0;
  const std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::size_t int_len = i - int_begin;
  std::size_t frac_begin = i;
  std::size_t frac_len = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac_begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_len = i - frac_begin;
  }
  if (int_len == 0 && frac_len == 0) return std::nullopt;
  const std::size_t mantissa_end = i;

  // The exponent saturates far beyond any double so that absurd exponents
  // cannot overflow the arithmetic below.
  constexpr std::int64_t kExponentCap = 1'000'000'000;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i] == '-';
      ++i;
    }
    const std::size_t exp_begin = i;
    while (i < s.size() && is_digit(s[i])) {
      exponent = std::min(kExponentCap, exponent * 10 + (s[i] - '0'));
      ++i;
    }
    if (i == exp_begin) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  std::string normal(s.substr(0, mantissa_end));
  normal += 'e';
  normal += std::to_string(exponent);
  double value = 0;
  const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value,
                                      std::chars_format::general);
  if (result.ec == std::errc()) {
    if (result.ptr != normal.data() + normal.size()) return std::nullopt;
    return value;
  }
  if (result.ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: an overflow when the first significant digit stands at a
  // decimal position of at least 10**0 after scaling, an underflow otherwise.
  std::int64_t first_nonzero = -1;
  for (std::size_t k = 0; k < int_len + frac_len; ++k) {
    const char c = k < int_len ? s[int_begin + k] : s[frac_begin + (k - int_len)];
    if (c != '0') {
      first_nonzero = static_cast<std::int64_t>(k);
      break;
    }
  }
  if (first_nonzero < 0) return 0.0;
  const std::int64_t lead_exponent =
      static_cast<std::int64_t>(int_len) - 1 - first_nonzero + exponent;
  return lead_exponent >= 0 ? HUGE_VAL : 0.0;
}

void group_integer_digits(std::string& text) {
  std::size_t begin = text[0] == '-' ? 1 : 0;
  std::size_t end = begin;
  while (end < text.size() && is_digit(text[end])) ++end;
  std::string grouped = text.substr(0, begin);
  for (std::size_t k = begin; k < end; ++k) {
    if (k > begin && (end - k) % 3 == 0) grouped.push_back(',');
    grouped.push_back(text[k]);
  }
  grouped.append(text, end, std::string::npos);
  text = std::move(grouped);
}

std::string non_finite_text(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

std::string to_chars_text(double x, std::chars_format format, int precision) {
  // Room for 309 integer digits, the sign, the point, the exponent and the
  // requested digits.
  std::string buffer(static_cast<std::size_t>(precision) + 340, '\0');
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, format, precision);
  if (result.ec != std::errc()) throw std::logic_error("number text buffer too small");
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

}  // namespace

std::string repr_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form: "d.ddde±XX".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "nan";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  if (exponent >= 16 || exponent < -4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += "0";
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  }
  return out;
}

std::optional<double> round_half_even(double x, int ndigits) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  // Beyond these bounds every double is already a multiple of 10**-ndigits,
  // or every double rounds to zero (Python's own cut-offs).
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;

  if (ndigits >= 0) {
    // Fixed notation with `ndigits` decimals is correctly rounded from the
    // exact binary value, ties to even; reading it back gives the nearest
    // double. Rounding at or after the point cannot overflow.
    const std::string text = to_chars_text(x, std::chars_format::fixed, ndigits);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  // Rounding to tens and beyond works on the exact integer digits; a non-zero
  // fraction only matters to break what would otherwise be a tie.
  const bool negative = std::signbit(x);
  const double magnitude = std::fabs(x);
  const double whole = std::trunc(magnitude);
  const bool has_fraction = whole != magnitude;
  const std::string digits = to_chars_text(whole, std::chars_format::fixed, 0);
  const auto drop = static_cast<std::size_t>(-ndigits);
  std::string kept;
  if (digits.size() >= drop) {
    kept = digits.substr(0, digits.size() - drop);
    const std::string_view rest = std::string_view(digits).substr(digits.size() - drop);
    bool round_up = false;
    if (rest[0] > '5') {
      round_up = true;
    } else if (rest[0] == '5') {
      const bool above_half =
          has_fraction || rest.substr(1).find_first_not_of('0') != std::string_view::npos;
      const bool kept_odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
      round_up = above_half || kept_odd;
    }
    if (round_up) {
      std::size_t k = kept.size();
      while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
      if (k == 0) {
        kept.insert(kept.begin(), '1');
      } else {
        ++kept[k - 1];
      }
    }
  }
  if (kept.empty()) kept.push_back('0');
  std::string text = kept;
  text += 'e';
  text += std::to_string(drop);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int64_t> round_to_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  double rounded = std::round(x);  // half away from zero
  if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
  // 2**63 is exact as a double; the int64 range is [-2**63, 2**63).
  constexpr double kLimit = 9223372036854775808.0;
  if (!(rounded >= -kLimit && rounded < kLimit)) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::string format_fixed(double x, int decimals, bool grouped) {
  if (decimals < 0 || decimals > kMaxFormatDecimals)
    throw std::invalid_argument("format_fixed: decimals out of range");
  if (!std::isfinite(x)) return non_finite_text(x);
  std::string text = to_chars_text(x, std::chars_format::fixed, decimals);
  if (grouped) group_integer_digits(text);
  return text;
}

std::string format_general(double x, int precision) {
  if (precision < 0 || precision > kMaxFormatDecimals)
    throw std::invalid_argument("format_general: precision out of range");
  if (!std::isfinite(x)) return non_finite_text(x);
  return to_chars_text(x, std::chars_format::general, precision == 0 ? 1 : precision);
}

std::string format_int(std::int64_t n, bool grouped) {
  std::string text = std::to_string(n);
  if (grouped) group_integer_digits(text);
  return text;
}

std::optional<double> parse_plain_decimal(std::string_view text) {
  const std::size_t lead = !text.empty() && text.front() == '-' ? 1 : 0;
  if (text.size() <= lead || !(is_digit(text[lead]) || text[lead] == '.')) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_float(std::string_view text) {
  if (const std::optional<double> plain = parse_plain_decimal(text)) return plain;
  const auto ascii = python_number_ascii(text);
  if (!ascii) return std::nullopt;
  const auto plain = remove_float_underscores(*ascii);
  if (!plain) return std::nullopt;
  std::string_view s = strip_ascii_space(*plain);
  if (s.empty()) return std::nullopt;

  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto value = parse_inf_or_nan(s);
  if (!value) {
    if (s.empty() || !(is_digit(s.front()) || s.front() == '.')) return std::nullopt;
    value = parse_unsigned_decimal(s);
    if (!value) return std::nullopt;
  }
  return negative ? -*value : *value;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  const auto ascii = python_number_ascii(text);
  if (!ascii) return std::nullopt;
  std::string_view s = *ascii;
  std::size_t i = 0;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Single underscores only, and only between digits.
  if (i < s.size() && s[i] == '_') return std::nullopt;
  // The magnitude is gathered as unsigned so that -2**63 fits; anything
  // larger is out of range but still has to be a well-formed integer.
  constexpr std::uint64_t kMaxMagnitude = 9223372036854775808ULL;
  std::uint64_t magnitude = 0;
  bool too_large = false;
  std::size_t digits = 0;
  char prev = '\0';
  while (i < s.size() && (is_digit(s[i]) || s[i] == '_')) {
    if (s[i] == '_') {
      if (prev == '_') return std::nullopt;
    } else {
      ++digits;
      const auto d = static_cast<std::uint64_t>(s[i] - '0');
      if (magnitude > (kMaxMagnitude - d) / 10) {
        too_large = true;
      } else {
        magnitude = magnitude * 10 + d;
      }
    }
    prev = s[i];
    ++i;
  }
  if (digits == 0 || prev == '_') return std::nullopt;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  if (i != s.size()) return std::nullopt;
  if (too_large) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  if (magnitude == kMaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace morva::base
