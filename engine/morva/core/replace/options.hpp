// Strategies of the replacement engine: how a target's values are faked,
// independent of any document format. This module turns a target's strategy
// name and free option map into one validated, immutable record with every
// option present and defaulted. The anonymiser reads it once per target and
// never looks at the raw options again, so a bad plan is refused before any
// value is read.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/model.hpp"

namespace morva::core::replace {

inline constexpr std::array<std::string_view, 4> NUMBER_STRATEGIES = {"scale", "noise", "shuffle",
                                                                      "range"};
inline constexpr std::array<std::string_view, 2> DATE_STRATEGIES = {"shift", "range"};
inline constexpr std::array<std::string_view, 5> TEXT_STRATEGIES = {
    "auto", "placeholder", "realistic", "pattern", "free_text"};
inline constexpr std::array<std::string_view, 2> SCALE_SCOPES = {"zone", "column"};

// The nine option names, in field order.
inline constexpr std::array<std::string_view, 9> OPTION_NAMES = {
    "numbers",   "dates",        "text",   "scale_scope", "scale_group",
    "noise_pct", "keep_weekday", "locale", "normalize"};

// A strategy name that stands for one option value ("date_range" means
// dates = "range"). "auto" is no shortcut: the options alone decide.
struct Shortcut {
  std::string_view strategy;
  std::string_view option;
  std::string_view value;
};
inline constexpr std::array<Shortcut, 10> SHORTCUTS = {{
    {"scale", "numbers", "scale"},
    {"noise", "numbers", "noise"},
    {"shuffle", "numbers", "shuffle"},
    {"random_range", "numbers", "range"},
    {"date_shift", "dates", "shift"},
    {"date_range", "dates", "range"},
    {"placeholder", "text", "placeholder"},
    {"realistic", "text", "realistic"},
    {"pattern", "text", "pattern"},
    {"free_text", "text", "free_text"},
}};

// The validated options of one target. Built directly, every field not named
// keeps its default and nothing is checked; from_target checks everything.
// Holds option values only, never user data.
struct TargetOptions {
  std::string numbers = "scale";
  std::string dates = "shift";
  std::string text = "auto";
  std::string scale_scope = "zone";
  std::optional<std::string> scale_group = std::nullopt;
  double noise_pct = 10.0;
  bool keep_weekday = false;
  std::optional<std::string> locale = std::nullopt;
  bool normalize = true;

  // Validates in a fixed order and stops at the first failure:
  // MorvaError(E_INVALID_PLAN, {reason, target}) with reason one of
  // unknown_option, unknown_strategy, bad_noise_pct, bad_locale,
  // bad_keep_weekday, bad_normalize, bad_scale_group, bad_numbers, bad_dates,
  // bad_text, bad_scale_scope.
  static TargetOptions from_target(const Target& target);

  friend bool operator==(const TargetOptions&, const TargetOptions&) = default;
};

// "TargetOptions(numbers=scale, dates=shift, ...)": option values only.
std::string to_string(const TargetOptions& options);
std::ostream& operator<<(std::ostream& os, const TargetOptions& options);

}  // namespace morva::core::replace
