#include "morva/core/replace/options.hpp"

#include <algorithm>
#include <ostream>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/fake/locale.hpp"

namespace morva::core::replace {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const Target& target, std::string_view reason) {
  throw MorvaError(ErrorCode::INVALID_PLAN, {{"reason", reason}, {"target", target.id()}});
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& allowed, std::string_view text) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

const Json* find(const Json& values, std::string_view name) {
  const auto it = values.find(std::string(name));
  return it == values.end() ? nullptr : &*it;
}

// The value given, or the default; refused unless it is one of the allowed
// texts, compared exactly.
template <std::size_t N>
std::string pick(const Target& target, const Json& values, std::string_view name,
                 const std::array<std::string_view, N>& allowed, std::string_view fallback) {
  const Json* given = find(values, name);
  if (given == nullptr) return std::string(fallback);
  if (!given->is_string() || !one_of(allowed, given->get_ref<const std::string&>())) {
    std::string reason = "bad_";
    reason += name;
    refuse(target, reason);
  }
  return given->get<std::string>();
}

const base::Regex& group_pattern() {
  static const base::Regex pattern("[a-z0-9_]{1,32}");
  return pattern;
}

}  // namespace

TargetOptions TargetOptions::from_target(const Target& target) {
  const Json& options = target.options();
  if (!options.is_object() && !options.is_null()) refuse(target, "unknown_option");

  Json values = options.is_object() ? options : Json::object();
  for (const auto& item : values.items())
    if (!one_of(OPTION_NAMES, item.key())) refuse(target, "unknown_option");

  if (target.strategy() != "auto") {
    const auto shortcut = std::find_if(SHORTCUTS.begin(), SHORTCUTS.end(), [&](const Shortcut& s) {
      return s.strategy == target.strategy();
    });
    if (shortcut == SHORTCUTS.end()) refuse(target, "unknown_strategy");
    const std::string option(shortcut->option);
    if (!values.contains(option)) values[option] = std::string(shortcut->value);
  }

  TargetOptions out;

  if (const Json* noise = find(values, "noise_pct")) {
    // A boolean is no number here, and neither is null.
    if (!noise->is_number() || noise->is_boolean()) refuse(target, "bad_noise_pct");
    const double pct = noise->get<double>();
    if (!(pct > 0.0 && pct < 100.0)) refuse(target, "bad_noise_pct");
    out.noise_pct = pct;
  }

  if (const Json* locale = find(values, "locale"); locale != nullptr && !locale->is_null()) {
    if (!locale->is_string() || !one_of(fake::LANGS, locale->get_ref<const std::string&>()))
      refuse(target, "bad_locale");
    out.locale = locale->get<std::string>();
  }

  if (const Json* keep = find(values, "keep_weekday")) {
    if (!keep->is_boolean()) refuse(target, "bad_keep_weekday");
    out.keep_weekday = keep->get<bool>();
  }
  if (const Json* norm = find(values, "normalize")) {
    if (!norm->is_boolean()) refuse(target, "bad_normalize");
    out.normalize = norm->get<bool>();
  }

  if (const Json* group = find(values, "scale_group"); group != nullptr && !group->is_null()) {
    if (!group->is_string() || !group_pattern().matches_fully(group->get_ref<const std::string&>()))
      refuse(target, "bad_scale_group");
    out.scale_group = group->get<std::string>();
  }

  out.numbers = pick(target, values, "numbers", NUMBER_STRATEGIES, "scale");
  out.dates = pick(target, values, "dates", DATE_STRATEGIES, "shift");
  out.text = pick(target, values, "text", TEXT_STRATEGIES, "auto");
  out.scale_scope = pick(target, values, "scale_scope", SCALE_SCOPES, "zone");
  return out;
}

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
