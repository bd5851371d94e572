// Zone profiles: zones described by a workbook's structure (sheet name, header
// texts, table name, A1 range), never by its values, so that the zones of one
// workbook can be saved and applied to another of the same layout.
//
// This module only parses and writes the zone-profile document (JSON, schema
// version 1) and checks its shape; finding the zones in a file belongs to the
// format adapter. Sheet names, headers, table and column names, zone and
// profile names and options are user text: kept in memory only, never in an
// error, never in a printed form.
//
// Thread safety: pure functions; records are plain values.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::core {

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr std::array<std::string_view, 4> SELECTOR_KINDS = {"columns_by_header", "table",
                                                                   "sheet_all", "range"};
// Profile option name -> target option key; other keys pass unchanged.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> OPTION_ALIASES = {{
    {"normalize_text", "normalize"},
    {"fake_data_locale", "locale"},
    {"noise_percent", "noise_pct"},
    {"numeric_strategy", "numbers"},
    {"date_strategy", "dates"},
    {"text_strategy", "text"},
}};
// Options nested deeper than this are refused ("bad_options"): copying and
// writing JSON recurse, and a hostile document must not exhaust the stack.
inline constexpr int MAX_OPTIONS_DEPTH = 64;

// How the cells of a zone are found. Direct construction checks nothing.
struct Selector {
  std::string kind{};
  std::vector<std::string> headers{};  // columns_by_header, as written
  std::string table{};                 // table
  std::vector<std::string> columns{};  // table; empty = the whole table
  std::string ref{};                   // range: upper case, no "$"

  friend bool operator==(const Selector&, const Selector&) = default;
};

struct ZoneSpec {
  std::string id{};
  Selector selector{};
  std::string name{};
  std::string family = "sheets";
  std::string sheet{};
  // None: found by column analysis; 0: no header row; n: row n (1-based).
  std::optional<std::int64_t> header_row{};
  std::string strategy = "auto";
  nlohmann::ordered_json options = nlohmann::ordered_json::object();

  friend bool operator==(const ZoneSpec&, const ZoneSpec&) = default;
};

struct Profile {
  std::vector<ZoneSpec> zones{};
  std::string id{};
  std::string name{};
  std::string created_at{};
  std::string updated_at{};

  friend bool operator==(const Profile&, const Profile&) = default;
};

// A zone, or part of one, that a file does not have. Codes only.
struct Unmatched {
  std::string zone_id{};
  std::string reason{};
  std::int64_t missing = 0;

  friend bool operator==(const Unmatched&, const Unmatched&) = default;
};

// Printed forms show ids, kinds, ranges, families, header rows, strategies and
// dates only; a shown text that is not a short token prints as <redacted>.
std::string to_string(const Selector& s);
std::string to_string(const ZoneSpec& z);
std::string to_string(const Profile& p);
std::string to_string(const Unmatched& u);
std::ostream& operator<<(std::ostream& os, const Selector& s);
std::ostream& operator<<(std::ostream& os, const ZoneSpec& z);
std::ostream& operator<<(std::ostream& os, const Profile& p);
std::ostream& operator<<(std::ostream& os, const Unmatched& u);

// Reads a decoded zone-profile document (full or bare {"zones": [...]}). The
// first broken rule throws MorvaError(E_INVALID_PLAN) with `reason`, plus
// `target` for failures inside a zone whose id was accepted.
Profile parse_profile(const nlohmann::ordered_json& data);

// The full document form, keys in their fixed order; "updated_at" (and an empty
// "created_at") is now in UTC, "%Y-%m-%dT%H:%M:%SZ". Checks nothing.
nlohmann::ordered_json profile_to_dict(const Profile& profile);
// The same with a given "now" stamp.
nlohmann::ordered_json profile_to_dict(const Profile& profile, const std::string& now);

// Renames profile option names to target option keys and maps locale aliases
// ("auto" drops the entry). Checks no value.
nlohmann::ordered_json target_options(const nlohmann::ordered_json& options);

}  // namespace morva::core
