#include "morva/storage/settings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "morva/base/text.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::storage::settings {

namespace {

// A list of texts given inline or as a named constant.
class Names {
 public:
  Names(std::initializer_list<std::string_view> list) : items_(list.begin(), list.size()) {}
  template <std::size_t N>
  Names(const std::array<std::string_view, N>& list) : items_(list) {}
  bool contains(std::string_view text) const {
    return std::find(items_.begin(), items_.end(), text) != items_.end();
  }

 private:
  std::span<const std::string_view> items_;
};

constexpr std::array<std::string_view, 7> kLanguages = {"system", "it", "en", "es",
                                                        "fr",     "pt", "de"};
constexpr std::array<std::string_view, 8> kFakeLocales = {"auto",  "it_IT", "en_GB", "en_US",
                                                          "es_ES", "fr_FR", "pt_PT", "de_DE"};
// The cleanup codes an export may apply; a list of default cleanups may hold
// only these.
constexpr std::array<std::string_view, 9> kCleanupCodes = {
    "comments",      "external_links", "data_validation_list", "pivot_cache", "vba_code",
    "header_footer", "chart_cache",    "hyperlinks",           "images"};

bool one_of(std::string_view text, const Names& names) {
  return names.contains(text);
}

// A date or time read from TOML becomes its ISO text once it is kept as an
// undeclared value.
Json plain(const Json& value) {
  if (value.is_binary() && value.get_binary().has_subtype() &&
      value.get_binary().subtype() == DATE_SUBTYPE) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  if (value.is_array() || value.is_object()) {
    Json out = value.is_array() ? Json::array() : Json::object();
    if (value.is_array()) {
      for (const auto& item : value) out.push_back(plain(item));
    } else {
      auto& members = out.get_ref<Json::object_t&>();
      for (const auto& [key, item] : value.items()) members.emplace_back(key, plain(item));
    }
    return out;
  }
  return value;
}

// Validates one section's declared keys in order, collecting problems, and
// keeps its other keys as undeclared values.
class SectionReader {
 public:
  SectionReader(std::vector<Problem>& problems, std::string_view section, const Json* table,
                Json& extra, Names declared)
      : problems_(problems), section_(section), table_(table) {
    if (table_ == nullptr) return;
    auto& members = extra.get_ref<Json::object_t&>();
    for (const auto& [key, value] : table_->items()) {
      if (!one_of(key, declared)) members.emplace_back(key, plain(value));
    }
  }

  void integer(std::string_view key, std::int64_t& out, std::optional<std::int64_t> min,
               std::optional<std::int64_t> max) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_number_integer()) return fail(key, "expected an integer");
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(key, "integer out of range");
    }
    const std::int64_t i = v->get<std::int64_t>();
    if (min && i < *min) return fail(key, "below the minimum");
    if (max && i > *max) return fail(key, "above the maximum");
    out = i;
  }

  void boolean(std::string_view key, bool& out) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return fail(key, "expected a boolean");
    out = v->get<bool>();
  }

  void choice(std::string_view key, std::string& out, Names allowed) {
    const Json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return fail(key, "expected a text");
    if (!one_of(v->get_ref<const std::string&>(), allowed))
      return fail(key, "not an allowed value");
    out = v->get<std::string>();
  }

  // Returns whether the text passed the kind and length checks, for a
  // custom rule to follow.
  bool text(std::string_view key, std::string& out, std::size_t min_len, std::size_t max_len) {
    const Json* v = find(key);
    if (v == nullptr) return false;
    if (!v->is_string()) {
      fail(key, "expected a text");
      return false;
    }
    const std::size_t length = base::cp_length(v->get_ref<const std::string&>());
    if (length < min_len) {
      fail(key, "too short");
      return false;
    }
    if (length > max_len) {
      fail(key, "too long");
      return false;
    }
    out = v->get<std::string>();
    return true;
  }

  const Json* find(std::string_view key) const {
    if (table_ == nullptr) return nullptr;
    const auto it = table_->find(key);
    return it == table_->end() ? nullptr : &*it;
  }

  void fail(std::string_view key, const char* message) {
    std::string location(section_);
    if (!location.empty()) location += '.';
    location += key;
    problems_.push_back({std::move(location), message});
  }

 private:
  std::vector<Problem>& problems_;
  std::string_view section_;
  const Json* table_;
};

// The suffix rule: none of the nine characters a file name cannot hold, no
// white space at either end, and not "." or "..".
bool safe_suffix(const std::string& suffix) {
  if (suffix.find_first_of("/\\:*?\"<>|") != std::string::npos) return false;
  if (base::strip(suffix).size() != suffix.size()) return false;
  return suffix != "." && suffix != "..";
}

void read_cleanups(SectionReader& r, Cleanups& out) {
  const Json* v = r.find("default_cleanups");
  if (v == nullptr) return;
  if (v->is_string() && v->get_ref<const std::string&>() == "recommended") {
    out = std::string("recommended");
    return;
  }
  if (v->is_array()) {
    std::vector<std::string> codes;
    for (const auto& item : *v) {
      if (!item.is_string() || !one_of(item.get_ref<const std::string&>(), kCleanupCodes)) {
        return r.fail("default_cleanups", "default_cleanups");
      }
      codes.push_back(item.get<std::string>());
    }
    out = std::move(codes);
    return;
  }
  r.fail("default_cleanups", "default_cleanups");
}

template <typename T>
void put(Json& out, const T& value) {
  out = value;
}

// Undeclared keys never repeat a declared one, so they are appended without
// a lookup (an ordered object's lookup is a linear scan).
void append_extra(Json& out, const Json& extra) {
  auto& members = out.get_ref<Json::object_t&>();
  for (const auto& [key, value] : extra.items()) members.emplace_back(key, value);
}

}  // namespace

SettingsInvalid::SettingsInvalid(std::vector<Problem> problems)
    : core::MorvaError(core::ErrorCode::SETTINGS_INVALID,
                       {{"reason", reason::INVALID_SETTINGS},
                        {"count", static_cast<std::int64_t>(problems.size())}}),
      problems_(std::move(problems)) {}

SettingsInvalid::SettingsInvalid(std::string location, std::string message)
    : SettingsInvalid(std::vector<Problem>{Problem{std::move(location), std::move(message)}}) {}

std::size_t depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    if (!node->is_array() && !node->is_object()) continue;
    deepest = std::max(deepest, level + 1);
    for (const auto& child : *node) stack.emplace_back(&child, level + 1);
  }
  return deepest;
}

Settings Settings::from_json(const Json& mapping) {
  if (!mapping.is_object()) throw SettingsInvalid("(document)", "expected a table");
  if (depth(mapping) > MAX_DEPTH) throw SettingsInvalid("(document)", "nested too deeply");
  Settings s;
  std::vector<Problem> problems;

  static constexpr std::array<std::string_view, 10> kSections = {
      "schema_version", "general", "anonymization", "export",    "detector",
      "performance",    "updates", "window",        "workspace", "privacy"};
  SectionReader top(problems, "", &mapping, s.extra, kSections);
  if (const Json* v = top.find("schema_version")) {
    if (!v->is_number_integer()) {
      top.fail("schema_version", "expected an integer");
    } else if (v->is_number_unsigned() ? v->get<std::uint64_t>() != 1
                                       : v->get<std::int64_t>() != SCHEMA_VERSION) {
      top.fail("schema_version", "unsupported schema version");
    }
  }

  // The table of a section, or nullptr when it is missing (all defaults) or
  // is no table (a problem).
  auto section = [&](std::string_view name) -> const Json* {
    const Json* v = top.find(name);
    if (v != nullptr && !v->is_object()) {
      top.fail(name, "expected a table");
      return nullptr;
    }
    return v;
  };

  {
    SectionReader r(problems, "general", section("general"), s.general.extra,
                    {"ui_language", "theme", "first_run_completed", "onboarding_ack_version"});
    r.choice("ui_language", s.general.ui_language, kLanguages);
    r.choice("theme", s.general.theme, {"system", "light", "dark"});
    r.boolean("first_run_completed", s.general.first_run_completed);
    r.integer("onboarding_ack_version", s.general.onboarding_ack_version, 0, std::nullopt);
  }
  {
    auto& a = s.anonymization;
    SectionReader r(problems, "anonymization", section("anonymization"), a.extra,
                    {"numeric_strategy", "scale_scope", "noise_percent", "date_strategy",
                     "text_categorical", "normalize_text", "fake_data_locale"});
    r.choice("numeric_strategy", a.numeric_strategy, {"scale", "noise", "shuffle", "random"});
    r.choice("scale_scope", a.scale_scope, {"zone", "column"});
    r.integer("noise_percent", a.noise_percent, 1, 100);
    r.choice("date_strategy", a.date_strategy, {"shift", "random"});
    r.choice("text_categorical", a.text_categorical, {"placeholder", "realistic"});
    r.boolean("normalize_text", a.normalize_text);
    r.choice("fake_data_locale", a.fake_data_locale, kFakeLocales);
  }
  {
    auto& e = s.export_;
    SectionReader r(problems, "export", section("export"), e.extra,
                    {"suffix", "report_format", "remember_ack_for_session",
                     "clean_document_properties", "default_cleanups"});
    std::string suffix;
    if (r.text("suffix", suffix, 1, 40)) {
      if (safe_suffix(suffix)) {
        e.suffix = std::move(suffix);
      } else {
        r.fail("suffix", "suffix");
      }
    }
    r.choice("report_format", e.report_format, {"html", "pdf", "none"});
    r.boolean("remember_ack_for_session", e.remember_ack_for_session);
    bool clean = true;
    if (r.find("clean_document_properties") != nullptr) {
      const std::size_t before = problems.size();
      r.boolean("clean_document_properties", clean);
      if (problems.size() == before && !clean) {
        r.fail("clean_document_properties", "must be true");
      }
    }
    read_cleanups(r, e.default_cleanups);
  }
  {
    auto& d = s.detector;
    SectionReader r(problems, "detector", section("detector"), d.extra,
                    {"enabled", "min_confidence"});
    r.boolean("enabled", d.enabled);
    r.choice("min_confidence", d.min_confidence, {"low", "medium", "high"});
  }
  {
    auto& p = s.performance;
    SectionReader r(problems, "performance", section("performance"), p.extra,
                    {"preview_page_rows", "max_memory_mb"});
    r.integer("preview_page_rows", p.preview_page_rows, 50, 5000);
    r.integer("max_memory_mb", p.max_memory_mb, 512, std::nullopt);
  }
  {
    auto& u = s.updates;
    SectionReader r(problems, "updates", section("updates"), u.extra,
                    {"check_automatically", "last_check"});
    r.boolean("check_automatically", u.check_automatically);
    r.text("last_check", u.last_check, 0, 40);
  }
  {
    auto& w = s.window;
    SectionReader r(problems, "window", section("window"), w.extra,
                    {"zones_width", "inspector_width"});
    r.integer("zones_width", w.zones_width, 180, 480);
    r.integer("inspector_width", w.inspector_width, 220, 520);
  }
  {
    SectionReader r(problems, "workspace", section("workspace"), s.workspace.extra, {"folder"});
    r.text("folder", s.workspace.folder, 0, 1024);
  }
  {
    SectionReader r(problems, "privacy", section("privacy"), s.privacy.extra,
                    {"remember_recent_files"});
    r.boolean("remember_recent_files", s.privacy.remember_recent_files);
  }
  if (!problems.empty()) throw SettingsInvalid(std::move(problems));
  return s;
}

Json Settings::to_json() const {
  Json out = Json::object();
  put(out["schema_version"], schema_version);
  {
    Json& g = out["general"] = Json::object();
    g["ui_language"] = general.ui_language;
    g["theme"] = general.theme;
    g["first_run_completed"] = general.first_run_completed;
    g["onboarding_ack_version"] = general.onboarding_ack_version;
    append_extra(g, general.extra);
  }
  {
    Json& a = out["anonymization"] = Json::object();
    a["numeric_strategy"] = anonymization.numeric_strategy;
    a["scale_scope"] = anonymization.scale_scope;
    a["noise_percent"] = anonymization.noise_percent;
    a["date_strategy"] = anonymization.date_strategy;
    a["text_categorical"] = anonymization.text_categorical;
    a["normalize_text"] = anonymization.normalize_text;
    a["fake_data_locale"] = anonymization.fake_data_locale;
    append_extra(a, anonymization.extra);
  }
  {
    Json& e = out["export"] = Json::object();
    e["suffix"] = export_.suffix;
    e["report_format"] = export_.report_format;
    e["remember_ack_for_session"] = export_.remember_ack_for_session;
    e["clean_document_properties"] = export_.clean_document_properties;
    std::visit([&e](const auto& v) { e["default_cleanups"] = v; }, export_.default_cleanups);
    append_extra(e, export_.extra);
  }
  {
    Json& d = out["detector"] = Json::object();
    d["enabled"] = detector.enabled;
    d["min_confidence"] = detector.min_confidence;
    append_extra(d, detector.extra);
  }
  {
    Json& p = out["performance"] = Json::object();
    p["preview_page_rows"] = performance.preview_page_rows;
    p["max_memory_mb"] = performance.max_memory_mb;
    append_extra(p, performance.extra);
  }
  {
    Json& u = out["updates"] = Json::object();
    u["check_automatically"] = updates.check_automatically;
    u["last_check"] = updates.last_check;
    append_extra(u, updates.extra);
  }
  {
    Json& w = out["window"] = Json::object();
    w["zones_width"] = window.zones_width;
    w["inspector_width"] = window.inspector_width;
    append_extra(w, window.extra);
  }
  {
    Json& w = out["workspace"] = Json::object();
    w["folder"] = workspace.folder;
    append_extra(w, workspace.extra);
  }
  {
    Json& p = out["privacy"] = Json::object();
    p["remember_recent_files"] = privacy.remember_recent_files;
    append_extra(p, privacy.extra);
  }
  append_extra(out, extra);
  return out;
}

}  // namespace morva::storage::settings
