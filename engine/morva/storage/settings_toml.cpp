#include "morva/storage/settings_toml.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::storage::settings {

namespace {

[[noreturn]] void broken_file(const char* message) {
  throw SettingsInvalid("(file)", message);
}

[[noreturn]] void not_toml() {
  core::raise_error(core::ErrorCode::INTERNAL, reason::SETTINGS_NOT_TOML);
}

Json date_value(const std::string& text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), DATE_SUBTYPE);
}

// An upper bound of the nesting the TOML reader would build, found by a light
// scan of the text: the dotted parts of a table header, and along a key/value
// statement the dotted parts of its keys plus every open bracket and brace.
// The reader itself recurses without a bound on dotted keys (a header of
// 50,000 parts exhausts the stack), so the text is checked before it sees it.
bool nesting_within(std::string_view text, std::size_t limit) {
  struct Frame {
    char open;
    std::size_t dots = 0;
    bool key = false;  // inside braces: reading a key
  };
  std::vector<Frame> stack;
  std::size_t header = 0;    // the parts of the current table header
  std::size_t top_dots = 0;  // the dots of the current top-level key
  bool top_key = true;       // at the start of a statement or in its key
  bool in_header = false;
  auto depth = [&] {
    std::size_t d = header + top_dots + 1;
    for (const Frame& f : stack) d += 2 + f.dots;
    return d;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Strings are skipped whole; an unterminated one is the reader's to refuse.
      const bool multi = text.compare(i, 3, std::string(3, c)) == 0;
      std::size_t j = i + (multi ? 3 : 1);
      while (j < text.size()) {
        if (c == '"' && text[j] == '\\') {
          j += 2;
          continue;
        }
        if (multi ? text.compare(j, 3, std::string(3, c)) == 0 : text[j] == c) break;
        if (!multi && text[j] == '\n') break;
        ++j;
      }
      i = multi ? j + 2 : j;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      --i;
      continue;
    }
    if (in_header) {
      if (c == '.') ++header;
      if (c == ']') in_header = false;
      if (header > limit) return false;
      continue;
    }
    if (c == '\n' && stack.empty()) {
      top_key = true;
      top_dots = 0;
      continue;
    }
    if (stack.empty() && top_key && c == '[') {
      in_header = true;
      header = 0;
      continue;
    }
    bool& key = stack.empty() ? top_key : stack.back().key;
    if (c == '=' && key) {
      key = false;
    } else if (c == '.' && key) {
      ++(stack.empty() ? top_dots : stack.back().dots);
    } else if (c == '{' && !key) {
      stack.push_back({'{', 0, true});
    } else if (c == '[' && !key) {
      stack.push_back({'[', 0, false});
    } else if ((c == '}' || c == ']') && !stack.empty()) {
      stack.pop_back();
    } else if (c == ',' && !stack.empty() && stack.back().open == '{') {
      stack.back().key = true;
      stack.back().dots = 0;
    } else {
      continue;
    }
    if (depth() > limit) return false;
  }
  return true;
}

base::Time to_time(const toml::time& t) {
  return base::Time{t.hour, t.minute, t.second, static_cast<int>(t.nanosecond / 1000)};
}

base::Date to_date(const toml::date& d) {
  return base::Date{d.year, d.month, d.day};
}

// The ISO text Python gives a TOML date-time: an offset as "+HH:MM", "Z"
// included, and none for a local date-time.
std::string iso_date_time(const toml::date_time& dt) {
  std::string text = base::isoformat(base::DateTime{to_date(dt.date), to_time(dt.time)});
  if (dt.offset) {
    const int minutes = dt.offset->minutes;
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    text += buf;
  }
  return text;
}

Json convert(const toml::node& node, std::size_t level) {
  if (level > MAX_DEPTH) broken_file("nested too deeply");
  if (const auto* table = node.as_table()) {
    // The reader keeps a table sorted by key; the text's order is rebuilt
    // from where each key was read.
    std::vector<std::pair<const toml::key*, const toml::node*>> members;
    for (const auto& [key, value] : *table) members.emplace_back(&key, &value);
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    Json out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    for (const auto& [key, value] : members) {
      object.emplace_back(std::string(key->str()), convert(*value, level + 1));
    }
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& item : *array) out.push_back(convert(item, level + 1));
    return out;
  }
  if (const auto* v = node.as_string()) return v->get();
  if (const auto* v = node.as_integer()) return v->get();
  if (const auto* v = node.as_floating_point()) return v->get();
  if (const auto* v = node.as_boolean()) return v->get();
  if (const auto* v = node.as_date()) return date_value(base::isoformat(to_date(v->get())));
  if (const auto* v = node.as_time()) return date_value(base::isoformat(to_time(v->get())));
  if (const auto* v = node.as_date_time()) return date_value(iso_date_time(v->get()));
  broken_file("not TOML");
}

// ---- writing ---------------------------------------------------------------

// A basic string: quotation mark and backslash escaped, \b \n \f \r by
// name, other control characters but the tab as \u00XX, the rest as is.
void put_string(std::string& out, std::string_view text) {
  if (!base::is_valid_utf8(text)) not_toml();
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void put_key(std::string& out, std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (bare) {
    out += key;
  } else {
    put_string(out, key);
  }
}

void put_value(std::string& out, const Json& value, bool top);

void put_inline_table(std::string& out, const Json& table) {
  if (table.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const auto& [key, value] : table.items()) {
    if (!first) out += ", ";
    first = false;
    put_key(out, key);
    out += " = ";
    put_value(out, value, false);
  }
  out += " }";
}

// A value in the file. A list at a key of its own spreads over several
// lines; inside another value it stays on one line (an inline table cannot
// span lines).
void put_value(std::string& out, const Json& value, bool top) {
  switch (value.type()) {
    case Json::value_t::string:
      put_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned: {
      const std::uint64_t u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) not_toml();
      out += std::to_string(u);
      return;
    }
    case Json::value_t::number_float:
      out += base::repr_float(value.get<double>());
      return;
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      put_string(out, std::string(bytes.begin(), bytes.end()));
      return;
    }
    case Json::value_t::array:
      if (value.empty()) {
        out += "[]";
      } else if (top) {
        out += "[\n";
        for (const auto& item : value) {
          out += "    ";
          put_value(out, item, false);
          out += ",\n";
        }
        out += "]";
      } else {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
          if (!first) out += ", ";
          first = false;
          put_value(out, item, false);
        }
        out += ']';
      }
      return;
    case Json::value_t::object:
      put_inline_table(out, value);
      return;
    default:
      not_toml();
  }
}

// A table's body: its plain keys, then each sub-table under its dotted
// header, preceded by an empty line.
void put_table(std::string& out, const std::string& header, const Json& table) {
  for (const auto& [key, value] : table.items()) {
    if (value.is_object()) continue;
    put_key(out, key);
    out += " = ";
    put_value(out, value, true);
    out += '\n';
  }
  for (const auto& [key, value] : table.items()) {
    if (!value.is_object()) continue;
    std::string name = header;
    if (!name.empty()) name += '.';
    put_key(name, key);
    out += "\n[";
    out += name;
    out += "]\n";
    put_table(out, name, value);
  }
}

}  // namespace

Json parse_toml(std::string_view text) {
  if (!nesting_within(text, 2 * MAX_DEPTH)) broken_file("nested too deeply");
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    broken_file("not TOML");
  }
  return convert(table, 0);
}

Settings read_document(std::string_view bytes) {
  if (bytes.size() > MAX_FILE_BYTES) broken_file("too large");
  if (bytes.starts_with("\xEF\xBB\xBF")) broken_file("byte-order mark");
  if (!base::is_valid_utf8(bytes)) broken_file("not UTF-8");
  return Settings::from_json(parse_toml(bytes));
}

std::string write_toml(const Json& form) {
  std::string out;
  put_table(out, "", form);
  return out;
}

std::string Settings::to_toml() const {
  return write_toml(to_json());
}

}  // namespace morva::storage::settings
