#include "morva/logging_setup/formatter.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

#include "morva/base/numbers.hpp"
#include "morva/logging_setup/gate.hpp"

namespace morva::logging_setup {

namespace {

using Json = nlohmann::json;

std::string dump_text(std::string_view text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One scalar member value; anything else has passed no gate and is written
// as JSON would write it.
std::string dump_value(const Json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return "\"nan\"";
    if (std::isinf(d)) return d < 0 ? "\"-inf\"" : "\"inf\"";
    return base::repr_float(d);
  }
  if (value.is_string()) return dump_text(value.get_ref<const std::string&>());
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(when.time_since_epoch());
  const auto secs = floor<seconds>(ms);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>((ms - secs).count()));
  return buf;
}

std::string JsonLinesFormatter::format(const Record& record) const {
  std::string message = record.message.is_string()
                            ? record.message.get<std::string>()
                            : record.message.dump(-1, ' ', false, Json::error_handler_t::replace);
  const bool has_args = (record.args.is_array() || record.args.is_object())
                            ? !record.args.empty()
                            : !record.args.is_null();
  if (has_args) {
    message = percent_format(message, record.args.is_array() || record.args.is_object()
                                          ? record.args
                                          : Json::array({record.args}));
  }
  std::vector<std::pair<std::string, std::string>> members;
  members.emplace_back("ts", dump_text(format_timestamp(record.created)));
  members.emplace_back("level", dump_text(level_name(record.level)));
  members.emplace_back("logger", dump_text(record.logger));
  members.emplace_back("msg", dump_text(message));
  for (const auto& [name, value] : record.extra) {
    if (is_allowed_extra(name)) members.emplace_back(name, dump_value(value));
  }
  if (record.exception) {
    members.emplace_back("exc_type", dump_text(record.exception->type_name));
    const auto& code = record.exception->code;
    if (code && is_log_token(*code)) {
      const std::string value = dump_text(*code);
      bool replaced = false;
      for (auto& member : members) {
        if (member.first == "error_code") {
          member.second = value;
          replaced = true;
        }
      }
      if (!replaced) members.emplace_back("error_code", value);
    }
  }
  std::string line = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) line += ", ";
    line += dump_text(members[i].first);
    line += ": ";
    line += members[i].second;
  }
  line += '}';
  return line;
}

}  // namespace morva::logging_setup
