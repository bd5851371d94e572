// The settings document: the engine's only store of user preferences, nine
// sections under a schema version, and the single source of every settings
// default. It never holds a document's content or a user's file name; its
// one path is the job root the user chose (`workspace.folder`).
//
// Validation is strict: a value is taken only in its own kind (2048.0, "2048"
// and true are not integers), enumerated texts match exactly, ranges and
// lengths (in code points) are checked, and every problem of the document is
// collected before it is refused whole. Keys the document does not declare are
// kept with any value, in the order they were read, and written back, since
// a newer engine may have written them.
//
// The engine acts on four keys: general.first_run_completed,
// performance.max_memory_mb, privacy.remember_recent_files and
// workspace.folder; the rest is validated, stored and served.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morva/core/errors.hpp"

namespace morva::storage::settings {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t SCHEMA_VERSION = 1;
// Nesting deeper than this is refused: undeclared values may be anything, but
// never deep enough to exhaust the stack of a recursive pass.
inline constexpr std::size_t MAX_DEPTH = 64;

struct General {
  std::string ui_language = "system";  // system, it, en, es, fr, pt, de
  std::string theme = "system";        // system, light, dark
  bool first_run_completed = false;
  std::int64_t onboarding_ack_version = 0;  // >= 0
  Json extra = Json::object();
  friend bool operator==(const General&, const General&) = default;
};

struct Anonymization {
  std::string numeric_strategy = "scale";        // scale, noise, shuffle, random
  std::string scale_scope = "zone";              // zone, column
  std::int64_t noise_percent = 10;               // 1..100
  std::string date_strategy = "shift";           // shift, random
  std::string text_categorical = "placeholder";  // placeholder, realistic
  bool normalize_text = true;
  std::string fake_data_locale = "auto";  // auto or one of six locales
  Json extra = Json::object();
  friend bool operator==(const Anonymization&, const Anonymization&) = default;
};

// "recommended", or a list of cleanup codes kept exactly as written.
using Cleanups = std::variant<std::string, std::vector<std::string>>;

struct Export {
  std::string suffix = "_morva";       // 1..40, then the suffix rule
  std::string report_format = "html";  // html, pdf, none
  bool remember_ack_for_session = true;
  bool clean_document_properties = true;  // only true is accepted
  Cleanups default_cleanups = std::string("recommended");
  Json extra = Json::object();
  friend bool operator==(const Export&, const Export&) = default;
};

struct Detector {
  bool enabled = true;
  std::string min_confidence = "medium";  // low, medium, high
  Json extra = Json::object();
  friend bool operator==(const Detector&, const Detector&) = default;
};

struct Performance {
  std::int64_t preview_page_rows = 500;  // 50..5000
  std::int64_t max_memory_mb = 2048;     // >= 512
  Json extra = Json::object();
  friend bool operator==(const Performance&, const Performance&) = default;
};

struct Updates {
  bool check_automatically = true;
  std::string last_check;  // at most 40
  Json extra = Json::object();
  friend bool operator==(const Updates&, const Updates&) = default;
};

struct Window {
  std::int64_t zones_width = 240;      // 180..480
  std::int64_t inspector_width = 280;  // 220..520
  Json extra = Json::object();
  friend bool operator==(const Window&, const Window&) = default;
};

struct Workspace {
  std::string folder;  // at most 1024; empty: the default job root
  Json extra = Json::object();
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct Privacy {
  bool remember_recent_files = false;
  Json extra = Json::object();
  friend bool operator==(const Privacy&, const Privacy&) = default;
};

// A plain value, built only through from_json (or with all defaults), so
// every document in hand has passed validation. Holds a user-chosen folder:
// never printed or logged.
struct Settings {
  std::int64_t schema_version = SCHEMA_VERSION;
  General general;
  Anonymization anonymization;
  Export export_;  // "export" in the JSON form and the file
  Detector detector;
  Performance performance;
  Updates updates;
  Window window;
  Workspace workspace;
  Privacy privacy;
  Json extra = Json::object();  // undeclared top-level keys

  // Validates a nested mapping (from TOML or JSON) into a document, or
  // throws SettingsInvalid listing every problem.
  static Settings from_json(const Json& mapping);
  // The JSON form: schema_version, the nine sections in order, each with its
  // declared keys in order and then its undeclared ones in read order; then
  // the undeclared top-level keys.
  Json to_json() const;
  // The file's text (settings_toml.hpp).
  std::string to_toml() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// One reason a document was refused: where ("performance.max_memory_mb") and
// a short fixed message. Both are safe to show: locations name declared keys
// only, whose values are never repeated.
struct Problem {
  std::string location;
  std::string message;
  friend bool operator==(const Problem&, const Problem&) = default;
};

// A refused document: MorvaError E_SETTINGS_INVALID, reason
// "invalid_settings", with the number of problems as "count".
class SettingsInvalid : public core::MorvaError {
 public:
  explicit SettingsInvalid(std::vector<Problem> problems);
  // A document refused for one problem.
  SettingsInvalid(std::string location, std::string message);
  const std::vector<Problem>& problems() const { return problems_; }

 private:
  std::vector<Problem> problems_;
};

// The deepest nesting of `value` (a scalar is 0), found without recursion.
std::size_t depth(const Json& value);

// The TOML reader marks dates and times as binary values of this subtype
// holding their ISO 8601 text, so that a declared key refuses them while an
// undeclared one keeps them, as text.
inline constexpr std::uint64_t DATE_SUBTYPE = 0x7D;

}  // namespace morva::storage::settings
