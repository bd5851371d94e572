/*
 * Turns a decoded JSON document into a Profile and back, and prepares zone options for a target.
 * Parsing runs top down, from document to zone to selector, and stops at the first broken rule by
 * throwing, so a caller gets a whole Profile or none. The small readers take a failure callback,
 * which lets each caller raise its own reason code. Writing omits values that parsing would
 * restore as defaults. Printed forms pass their texts through one redaction helper.
 */
#include "morva/core/profile.hpp"

#include <algorithm>
#include <ctime>
#include <ostream>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/model.hpp"
#include "morva/core/reasons.hpp"

namespace morva::core {
namespace {

using Json = nlohmann::ordered_json;

// Matching is exact and case-sensitive: "en_gb", or a locale outside this list, goes through
// target_options() unchanged.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kLocaleAliases = {{
    {"it_IT", "it"},
    {"en_GB", "en"},
    {"en_US", "en"},
    {"es_ES", "es"},
    {"fr_FR", "fr"},
    {"pt_PT", "pt"},
    {"de_DE", "de"},
}};

bool is_blank(std::string_view text) {
  return text.empty() || base::isspace(text);
}

// The value under `key`, or nullptr when the key is absent.
const Json* member(const Json& object, const char* key) {
  // The pointer refers into the document itself, so it is valid only while that document lives
  // unchanged. A key holding null is found, not absent; callers decide what null means.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Reads one key by a rule; `broken` is called with no argument on failure.
template <typename Fail>
std::string required_text(const Json* v, Fail broken) {
  // `broken` must throw: if it returned, the next line would dereference a null `v` or read a
  // value of the wrong type.
  if (v == nullptr || !v->is_string() || is_blank(v->get_ref<const std::string&>())) broken();
  return v->get<std::string>();
}

template <typename Fail>
std::string optional_text(const Json* v, Fail broken) {
  // Absent and null both read as empty. Unlike required_text(), blank text is accepted and kept as
  // written.
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) broken();
  return v->get<std::string>();
}

template <typename Fail>
std::vector<std::string> text_list(const Json* v, Fail broken) {
  std::vector<std::string> out;
  // An empty result covers absent, null and [] alike. Headers are then refused by the caller,
  // while an empty column list stands for the whole table.
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) broken();
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One blank or non-text entry refuses the whole list; entries are not skipped or trimmed.
    if (!e.is_string() || is_blank(e.get_ref<const std::string&>())) broken();
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// One cell reference: \$?[A-Za-z]{1,3}\$?[0-9]{1,7}, consumed from `pos`.
bool cell_reference(std::string_view s, std::size_t& pos) {
  if (pos < s.size() && s[pos] == '$') ++pos;
  // The loops count one past the allowed maximum so that an overlong run is noticed: "ABCD1" stops
  // at n = 4 and fails, rather than being read as "ABC" with text left over.
  std::size_t n = 0;
  while (pos < s.size() && ascii_letter(s[pos]) && n < 4) ++pos, ++n;
  if (n < 1 || n > 3) return false;
  if (pos < s.size() && s[pos] == '$') ++pos;
  n = 0;
  while (pos < s.size() && ascii_digit(s[pos]) && n < 8) ++pos, ++n;
  return n >= 1 && n <= 7;
}

// The whole text is one reference, or two joined by ":".
bool is_a1_range(std::string_view s) {
  // For "$B$2:d10" the first call leaves `pos` at 4, on the ":", and the second runs to the end at
  // 8. Comparing `pos` with the size is what refuses trailing text such as "A1 x".
  std::size_t pos = 0;
  if (!cell_reference(s, pos)) return false;
  if (pos == s.size()) return true;
  if (s[pos] != ':') return false;
  ++pos;
  return cell_reference(s, pos) && pos == s.size();
}

// Nesting depth of a JSON value, walked without recursion; stops counting
// once past `limit`.
int depth_over(const Json& root, int limit) {
  // The root counts as level 1, so with a limit of 64 the 64th level passes and a 65th makes this
  // return 65. A result of 0 means "within the limit", not a depth.
  std::vector<std::pair<const Json*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (d > limit) return d;
    if (v->is_structured())
      for (const auto& child : *v)
        if (child.is_structured()) stack.emplace_back(&child, d + 1);
  }
  return 0;
}

Selector parse_selector(const Json* v, const std::string& id) {
  if (v == nullptr || !v->is_object())
    raise_error(ErrorCode::INVALID_PLAN, reason::BAD_SELECTOR, {{"target", id}});
  Selector sel;
  const Json* kind = member(*v, "kind");
  if (kind == nullptr || !kind->is_string() ||
      std::find(SELECTOR_KINDS.begin(), SELECTOR_KINDS.end(),
                kind->get_ref<const std::string&>()) == SELECTOR_KINDS.end())
    raise_error(ErrorCode::INVALID_PLAN, reason::BAD_SELECTOR_KIND, {{"target", id}});
  // Each kind reads just its own fields, and "sheet_all" needs none. Fields that belong to another
  // kind are ignored and not kept.
  sel.kind = kind->get<std::string>();
  if (sel.kind == "columns_by_header") {
    sel.headers = text_list(member(*v, "headers"), [&] {
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_HEADERS, {{"target", id}});
    });
    // text_list() reports a missing or null list as empty without calling the callback, so this
    // check is what makes headers mandatory.
    if (sel.headers.empty())
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_HEADERS, {{"target", id}});
  } else if (sel.kind == "table") {
    sel.table = required_text(member(*v, "table"), [&] {
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TABLE, {{"target", id}});
    });
    sel.columns = text_list(member(*v, "columns"), [&] {
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_COLUMNS, {{"target", id}});
    });
  } else if (sel.kind == "range") {
    const std::string given = required_text(member(*v, "ref"), [&] {
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_RANGE, {{"target", id}});
    });
    const std::string_view ref = base::strip(given);
    if (!is_a1_range(ref))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_RANGE, {{"target", id}});
    // Text such as "$b$2:d10" is stored as "B2:D10", so selectors that differ only in case or "$"
    // compare equal.
    for (char c : ref) {
      if (c == '$') continue;
      sel.ref += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return sel;
}

ZoneSpec parse_zone(const Json& z, std::size_t position, const std::vector<ZoneSpec>& earlier) {
  if (!z.is_object()) raise_error(ErrorCode::INVALID_PLAN, reason::ZONE_NOT_OBJECT);
  ZoneSpec zone;
  // The id is settled before the other fields because their errors carry it as `target`. Errors
  // about the id itself do not, so a refused text is never echoed. A null id is refused, not
  // replaced by the default.
  if (const Json* id = member(z, "id")) {
    if (!id->is_string()) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_ZONE_ID);
    zone.id = id->get<std::string>();
  } else {
    // `position` is 1-based: a third zone without an id becomes "z3". If an earlier zone already
    // took "z3" explicitly, the duplicate check below refuses this one.
    zone.id = "z" + std::to_string(position);
  }
  if (!is_target_id(zone.id)) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_ZONE_ID);
  for (const auto& e : earlier)
    if (e.id == zone.id) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_ZONE_ID);
  const std::string& id = zone.id;

  zone.selector = parse_selector(member(z, "selector"), id);

  // For family, strategy and options an absent key leaves the ZoneSpec default, but an explicit
  // null is refused.
  if (const Json* family = member(z, "family")) {
    if (!family->is_string() || !is_family(family->get_ref<const std::string&>()))
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_FAMILY, {{"target", id}});
    zone.family = family->get<std::string>();
  }

  const auto bad_sheet = [&] {
    raise_error(ErrorCode::INVALID_PLAN, reason::BAD_SHEET, {{"target", id}});
  };
  // A table is named by its selector, so its sheet may be missing; the other kinds need a
  // non-blank sheet. This choice is why the selector is parsed first.
  zone.sheet = zone.selector.kind == "table" ? optional_text(member(z, "sheet"), bad_sheet)
                                             : required_text(member(z, "sheet"), bad_sheet);

  // Null means the same as absent. The JSON library holds a parsed 5 as unsigned, but one built
  // from a C++ int as signed, so both forms are read; -1 fits neither branch and is refused.
  if (const Json* row = member(z, "header_row"); row != nullptr && !row->is_null()) {
    // Booleans are their own JSON type; 5.0 is a float. Rows beyond the
    // 64-bit range cannot name a row of any file and are refused too.
    if (row->is_number_integer() && !row->is_number_unsigned() && row->get<std::int64_t>() >= 0) {
      zone.header_row = row->get<std::int64_t>();
    } else if (row->is_number_unsigned() &&
               row->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      zone.header_row = static_cast<std::int64_t>(row->get<std::uint64_t>());
    } else {
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_HEADER_ROW, {{"target", id}});
    }
  }

  if (const Json* strategy = member(z, "strategy")) {
    if (!strategy->is_string())
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_STRATEGY, {{"target", id}});
    zone.strategy = strategy->get<std::string>();
  }

  if (const Json* options = member(z, "options")) {
    // The depth test has to come before the copy below, since copying is itself recursive.
    if (!options->is_object() || depth_over(*options, MAX_OPTIONS_DEPTH) != 0)
      raise_error(ErrorCode::INVALID_PLAN, reason::BAD_OPTIONS, {{"target", id}});
    zone.options = *options;
  }

  zone.name = optional_text(member(z, "name"), [&] {
    raise_error(ErrorCode::INVALID_PLAN, reason::BAD_NAME, {{"target", id}});
  });
  return zone;
}

std::string shown(const std::string& text) {
  return is_safe_token(text) ? text : std::string("<redacted>");
}

std::string now_utc() {
  const std::time_t t = std::time(nullptr);
  // gmtime_r fills this local instead of a shared static buffer, so concurrent calls do not
  // disturb each other.
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

Profile parse_profile(const nlohmann::ordered_json& data) {
  if (!data.is_object()) raise_error(ErrorCode::INVALID_PLAN, reason::PROFILE_NOT_OBJECT);
  // A missing version is accepted, which lets a bare {"zones": [...]} through; a null one is not a
  // number and is refused.
  if (const Json* version = member(data, "schema_version")) {
    // A number equal to 1 (1.0 too); true is not a number here.
    if (!version->is_number() || version->get<double>() != 1.0)
      raise_error(ErrorCode::INVALID_PLAN, reason::PROFILE_VERSION);
  }
  const Json* zones = member(data, "zones");
  if (zones == nullptr || !zones->is_array() || zones->empty())
    raise_error(ErrorCode::INVALID_PLAN, reason::NO_ZONES);

  Profile profile;
  profile.zones.reserve(zones->size());
  std::size_t position = 0;
  // parse_zone() finishes before push_back changes the vector, so it sees exactly the zones before
  // this one and can check its id against them.
  for (const auto& z : *zones) profile.zones.push_back(parse_zone(z, ++position, profile.zones));

  // These fields are read after the zones, so a document with both a bad zone and a bad id reports
  // the zone.
  profile.id = optional_text(member(data, "id"),
                             [] { raise_error(ErrorCode::INVALID_PLAN, reason::BAD_ID); });
  profile.name = optional_text(member(data, "name"),
                               [] { raise_error(ErrorCode::INVALID_PLAN, reason::BAD_NAME); });
  profile.created_at = optional_text(
      member(data, "created_at"), [] { raise_error(ErrorCode::INVALID_PLAN, reason::BAD_DATE); });
  profile.updated_at = optional_text(
      member(data, "updated_at"), [] { raise_error(ErrorCode::INVALID_PLAN, reason::BAD_DATE); });
  return profile;
}

nlohmann::ordered_json profile_to_dict(const Profile& profile) {
  return profile_to_dict(profile, now_utc());
}

nlohmann::ordered_json profile_to_dict(const Profile& profile, const std::string& now) {
  Json zones = Json::array();
  for (const auto& z : profile.zones) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the written document.
    Json sel = Json::object();
    sel["kind"] = z.selector.kind;
    if (z.selector.kind == "columns_by_header") {
      sel["headers"] = z.selector.headers;
    } else if (z.selector.kind == "table") {
      sel["table"] = z.selector.table;
      // Left out when empty, as parsing reads a missing list back as empty.
      if (!z.selector.columns.empty()) sel["columns"] = z.selector.columns;
    } else if (z.selector.kind == "range") {
      sel["ref"] = z.selector.ref;
    }
    Json zone = Json::object();
    zone["id"] = z.id;
    zone["name"] = z.name;
    if (z.family != "sheets") zone["family"] = z.family;
    if (!z.sheet.empty()) zone["sheet"] = z.sheet;
    // Tests presence, not value: a header row of 0 is written, and only an unset one is omitted.
    if (z.header_row) zone["header_row"] = *z.header_row;
    zone["selector"] = std::move(sel);
    zone["strategy"] = z.strategy;
    // A ZoneSpec built directly may hold options that are not an object; writing {} keeps
    // parse_profile() from refusing the result.
    zone["options"] = z.options.is_object() ? z.options : Json::object();
    zones.push_back(std::move(zone));
  }
  Json doc = Json::object();
  doc["schema_version"] = SCHEMA_VERSION;
  doc["id"] = profile.id;
  doc["name"] = profile.name;
  // On a first save both stamps come from the same `now` and are equal; later saves keep the
  // creation stamp and move only the update stamp.
  doc["created_at"] = profile.created_at.empty() ? now : profile.created_at;
  doc["updated_at"] = now;
  doc["zones"] = std::move(zones);
  return doc;
}

nlohmann::ordered_json target_options(const nlohmann::ordered_json& options) {
  Json result = Json::object();
  if (!options.is_object()) return result;
  for (const auto& [given_key, value] : options.items()) {
    std::string key = given_key;
    // The loop goes on after a rename, but no target name is also an alias, so a key is renamed at
    // most once. New pairs must keep that true.
    for (const auto& [alias, target] : OPTION_ALIASES)
      if (key == alias) key = std::string(target);
    // Tested after the rename, so {"fake_data_locale": "en_GB"} becomes {"locale": "en"} just as
    // "locale" itself would.
    if (key == "locale" && value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text == "auto") continue;  // leaves the target's locale at its default
      bool mapped = false;
      for (const auto& [alias, target] : kLocaleAliases) {
        if (text == alias) {
          result[key] = std::string(target);
          mapped = true;
        }
      }
      if (mapped) continue;
    }
    // If an alias and its target key are both given, the later entry overwrites the value. A later
    // "auto" is skipped instead and leaves an earlier locale in place.
    result[key] = value;
  }
  return result;
}

std::string to_string(const Selector& s) {
  return "Selector(kind=" + shown(s.kind) + ", ref=" + (s.ref.empty() ? "" : shown(s.ref)) + ")";
}

std::string to_string(const ZoneSpec& z) {
  std::string out = "ZoneSpec(id=" + shown(z.id);
  out += ", selector=";
  out += to_string(z.selector);
  out += ", family=";
  out += shown(z.family);
  out += ", header_row=";
  // "None" keeps an unset row apart from 0, which means that there is no header row.
  out += z.header_row ? std::to_string(*z.header_row) : std::string("None");
  out += ", strategy=";
  out += z.strategy.empty() ? std::string() : shown(z.strategy);
  out += ")";
  return out;
}

std::string to_string(const Profile& p) {
  std::string out = "Profile(zones=[";
  for (std::size_t i = 0; i < p.zones.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_string(p.zones[i]);
  }
  out += "], id=";
  out += p.id.empty() ? std::string() : shown(p.id);
  out += ", created_at=";
  // Empty texts are printed as empty here rather than handed to shown(), so an unset field stays
  // distinct from a redacted one.
  out += p.created_at.empty() ? std::string() : shown(p.created_at);
  out += ", updated_at=";
  out += p.updated_at.empty() ? std::string() : shown(p.updated_at);
  out += ")";
  return out;
}

std::string to_string(const Unmatched& u) {
  return "Unmatched(zone_id=" + shown(u.zone_id) + ", reason=" + shown(u.reason) +
         ", missing=" + std::to_string(u.missing) + ")";
}

// The stream operators go through to_string(), so streaming a record gives the same redacted form.
std::ostream& operator<<(std::ostream& os, const Selector& s) {
  return os << to_string(s);
}
std::ostream& operator<<(std::ostream& os, const ZoneSpec& z) {
  return os << to_string(z);
}
std::ostream& operator<<(std::ostream& os, const Profile& p) {
  return os << to_string(p);
}
std::ostream& operator<<(std::ostream& os, const Unmatched& u) {
  return os << to_string(u);
}

}  // namespace morva::core
