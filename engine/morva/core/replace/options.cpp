/*
 * Turns a target's strategy name and raw option map into one checked record with every default
 * filled in. The work runs on a private copy of the options: unknown names are refused first, then
 * a strategy name is rewritten as the option it stands for, and only then is each value checked
 * and copied out. Because that rewriting comes first, a value supplied by a strategy name passes
 * the same checks as one written by hand. The first failure ends the run with an error that
 * carries the target's id and a reason, not the refused value.
 */
#include "morva/core/replace/options.hpp"

#include <algorithm>
#include <ostream>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/fake/locale.hpp"
#include "morva/core/replace/reasons.hpp"

namespace morva::core::replace {
namespace {

using Json = nlohmann::ordered_json;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& allowed, std::string_view text) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// Gives a pointer into `values`, or null when the name is absent. An option present as JSON null
// still gives a pointer, so callers decide what null means. The pointer must not outlive a change
// to `values`, since adding a key to an ordered map can move its entries.
const Json* find(const Json& values, std::string_view name) {
  const auto it = values.find(std::string(name));
  return it == values.end() ? nullptr : &*it;
}

// The value given, or the default; refused unless it is one of the allowed
// texts, compared exactly.
template <std::size_t N>
std::string pick(const Target& target, const Json& values, std::string_view name,
                 const char* refused, const std::array<std::string_view, N>& allowed,
                 std::string_view fallback) {
  const Json* given = find(values, name);
  if (given == nullptr) return std::string(fallback);
  // The type test has to come first, as get_ref throws on a value that is no string. An explicit
  // null is therefore refused here, not defaulted.
  if (!given->is_string() || !one_of(allowed, given->get_ref<const std::string&>())) {
    raise_error(ErrorCode::INVALID_PLAN, refused, {{"target", target.id()}});
  }
  return given->get<std::string>();
}

const base::Regex& group_pattern() {
  static const base::Regex pattern("[a-z0-9_]{1,32}");
  return pattern;
}

}  // namespace

// An option written out wins over the strategy name: strategy "noise" with numbers = "scale" gives
// "scale", while "noise" alone gives "noise".
TargetOptions TargetOptions::from_target(const Target& target) {
  const Json& options = target.options();
  if (!options.is_object() && !options.is_null())
    raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_OPTION, {{"target", target.id()}});

  Json values = options.is_object() ? options : Json::object();
  for (const auto& item : values.items())
    if (!one_of(OPTION_NAMES, item.key()))
      raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_OPTION, {{"target", target.id()}});

  if (target.strategy() != "auto") {
    const auto shortcut = std::find_if(SHORTCUTS.begin(), SHORTCUTS.end(), [&](const Shortcut& s) {
      return s.strategy == target.strategy();
    });
    if (shortcut == SHORTCUTS.end())
      raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_STRATEGY, {{"target", target.id()}});
    const std::string option(shortcut->option);
    // Presence alone counts, so an option given as null also blocks the shortcut and is refused
    // later by pick.
    if (!values.contains(option)) values[option] = std::string(shortcut->value);
  }

  TargetOptions out;

  if (const Json* noise = find(values, "noise_pct")) {
    // A boolean is no number here, and neither is null.
    if (!noise->is_number() || noise->is_boolean())
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_NOISE_PCT, {{"target", target.id()}});
    const double pct = noise->get<double>();
    // Both ends are excluded, and the negated form also refuses NaN, which fails every comparison.
    if (!(pct > 0.0 && pct < 100.0))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_NOISE_PCT, {{"target", target.id()}});
    out.noise_pct = pct;
  }

  // Null means not given for the locale, as for scale_group below; the two booleans refuse it.
  if (const Json* locale = find(values, "locale"); locale != nullptr && !locale->is_null()) {
    if (!locale->is_string() || !one_of(fake::LANGS, locale->get_ref<const std::string&>()))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_LOCALE, {{"target", target.id()}});
    out.locale = locale->get<std::string>();
  }

  if (const Json* keep = find(values, "keep_weekday")) {
    if (!keep->is_boolean())
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_KEEP_WEEKDAY, {{"target", target.id()}});
    out.keep_weekday = keep->get<bool>();
  }
  if (const Json* norm = find(values, "normalize")) {
    if (!norm->is_boolean())
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_NORMALIZE, {{"target", target.id()}});
    out.normalize = norm->get<bool>();
  }

  if (const Json* group = find(values, "scale_group"); group != nullptr && !group->is_null()) {
    // The whole text must match: 1 to 32 lower-case letters, digits or underscores, so an empty
    // name is refused.
    if (!group->is_string() || !group_pattern().matches_fully(group->get_ref<const std::string&>()))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_SCALE_GROUP, {{"target", target.id()}});
    out.scale_group = group->get<std::string>();
  }

  out.numbers = pick(target, values, "numbers", reason::BAD_NUMBERS, NUMBER_STRATEGIES, "scale");
  out.dates = pick(target, values, "dates", reason::BAD_DATES, DATE_STRATEGIES, "shift");
  out.text = pick(target, values, "text", reason::BAD_TEXT, TEXT_STRATEGIES, "auto");
  out.scale_scope =
      pick(target, values, "scale_scope", reason::BAD_SCALE_SCOPE, SCALE_SCOPES, "zone");
  return out;
}

// An absent scale_group prints as "none", just like a group of that name. noise_pct prints with
// six decimals, 10.0 as "10.000000".
std::string to_string(const TargetOptions& o) {
  std::string out = "TargetOptions(numbers=" + o.numbers + ", dates=" + o.dates +
                    ", text=" + o.text + ", scale_scope=" + o.scale_scope +
                    ", scale_group=" + o.scale_group.value_or("none") +
                    ", noise_pct=" + std::to_string(o.noise_pct) +
                    ", keep_weekday=" + (o.keep_weekday ? "true" : "false") +
                    ", locale=" + o.locale.value_or("none") +
                    ", normalize=" + (o.normalize ? "true" : "false") + ")";
  return out;
}

std::ostream& operator<<(std::ostream& os, const TargetOptions& options) {
  return os << to_string(options);
}

}  // namespace morva::core::replace
