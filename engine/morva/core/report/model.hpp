// The model of the anonymisation report: one Report per output file, with a
// ZoneLine per zone and a ResidualLine per residual finding. Stage: pipeline —
// the job driver fills it after validation, the HTML page renders it, and it
// travels with the job's result.
//
// Codes and counts only: no field ever holds a cell value, an original, a fake
// or a sample. The user-chosen texts (file names, zone names and places) are
// left out of every printed form. The records are values that cannot be
// changed once made: no setters, no assignment.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/datetime_types.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::report {

// A wall-clock time with its offset from UTC, as the driver reads the local clock.
struct ZonedTime {
  base::DateTime local;
  std::int32_t utc_offset_minutes = 0;
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// "2026-12-17T04:05:06.000007+01:00" (microseconds only when not zero).
std::string to_string(const ZonedTime& time);

// The report line of one zone. `name` and `where` are user text.
class ZoneLine {
 public:
  ZoneLine(std::string id, std::string name, std::string where, std::string strategy = "auto",
           std::string kind = "unknown_text", std::int64_t replaced = 0, std::int64_t kept = 0);
  ZoneLine(const ZoneLine&) = default;
  ZoneLine(ZoneLine&&) = default;
  ZoneLine& operator=(const ZoneLine&) = delete;
  ZoneLine& operator=(ZoneLine&&) = delete;

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& where() const { return where_; }
  const std::string& strategy() const { return strategy_; }
  // A value kind code, "empty" for a zone that met no value.
  const std::string& kind() const { return kind_; }
  std::int64_t replaced() const { return replaced_; }
  std::int64_t kept() const { return kept_; }

  friend bool operator==(const ZoneLine&, const ZoneLine&) = default;

 private:
  std::string id_;
  std::string name_;
  std::string where_;
  std::string strategy_;
  std::string kind_;
  std::int64_t replaced_;
  std::int64_t kept_;
};

// "ZoneLine(id=z1, strategy=auto, kind=email, replaced=3, kept=1)".
std::string to_string(const ZoneLine& line);
std::ostream& operator<<(std::ostream& os, const ZoneLine& line);

// The report line of one residual finding. `action` is one of "always",
// "cleaned", "kept", "flagged" (residual_action, cleanups.hpp).
class ResidualLine {
 public:
  ResidualLine(std::string code, std::int64_t count, std::int64_t mentions, std::string action);
  ResidualLine(const ResidualLine&) = default;
  ResidualLine(ResidualLine&&) = default;
  ResidualLine& operator=(const ResidualLine&) = delete;
  ResidualLine& operator=(ResidualLine&&) = delete;

  const std::string& code() const { return code_; }
  std::int64_t count() const { return count_; }
  std::int64_t mentions() const { return mentions_; }
  const std::string& action() const { return action_; }

  friend bool operator==(const ResidualLine&, const ResidualLine&) = default;

 private:
  std::string code_;
  std::int64_t count_;
  std::int64_t mentions_;
  std::string action_;
};

// "ResidualLine(code=comments, count=2, mentions=1, action=cleaned)".
std::string to_string(const ResidualLine& line);
std::ostream& operator<<(std::ostream& os, const ResidualLine& line);

// The fields of a Report that have defaults; filled by name before the
// Report is made.
struct ReportDetails {
  std::string input_format;  // "XLSX", "CSV"... or "?" (format_label)
  std::string output_format;
  std::int64_t input_bytes = 0;
  std::int64_t output_bytes = 0;
  double seconds = 0.0;  // from the job's start, one decimal
  std::vector<ZoneLine> zones;
  std::vector<ResidualLine> residuals;
  bool validation_ok = true;
  std::vector<std::string> validation_warnings;  // "leak_" + a residual code
  std::vector<std::string> notices;              // members of NOTICE_CODES
};

// The report of one output file. `input_name` and `output_name` are file names
// without their folder: user text.
class Report {
 public:
  Report(ZonedTime created, std::string app_version, std::string input_name,
         std::string output_name, ReportDetails details = {});
  Report(const Report&) = default;
  Report(Report&&) = default;
  Report& operator=(const Report&) = delete;
  Report& operator=(Report&&) = delete;

  const ZonedTime& created() const { return created_; }
  const std::string& app_version() const { return app_version_; }
  const std::string& input_name() const { return input_name_; }
  const std::string& output_name() const { return output_name_; }
  const std::string& input_format() const { return d_.input_format; }
  const std::string& output_format() const { return d_.output_format; }
  std::int64_t input_bytes() const { return d_.input_bytes; }
  std::int64_t output_bytes() const { return d_.output_bytes; }
  double seconds() const { return d_.seconds; }
  const std::vector<ZoneLine>& zones() const { return d_.zones; }
  const std::vector<ResidualLine>& residuals() const { return d_.residuals; }
  bool validation_ok() const { return d_.validation_ok; }
  const std::vector<std::string>& validation_warnings() const { return d_.validation_warnings; }
  const std::vector<std::string>& notices() const { return d_.notices; }

  // Totals over the zone lines, 0 without zones.
  std::int64_t replaced() const;
  std::int64_t kept() const;

  friend bool operator==(const Report& a, const Report& b);

 private:
  ZonedTime created_;
  std::string app_version_;
  std::string input_name_;
  std::string output_name_;
  ReportDetails d_;
};

// Every field but the two file names; zones by their own printed form.
std::string to_string(const Report& report);
std::ostream& operator<<(std::ostream& os, const Report& report);

// The inventory warnings that the report shows as notices.
inline const std::set<std::string, std::less<>> NOTICE_CODES = {
    "was_encrypted",      "extension_mismatch", "vba_present",
    "xls_output_is_xlsx", "csv_ragged_rows",    "csv_ambiguous_dates",
};

// The members of NOTICE_CODES among `warnings`, in their order.
std::vector<std::string> notices_of(const std::vector<std::string>& warnings);

// The names the zones go by in a report, in their order: each its own name,
// or "" (shown as a dash) when that name holds an original of the job as
// whole words, as the title of a header row that was really data would.
std::vector<std::string> zone_names(std::span<const std::string_view> names,
                                    const SecretValueSet& originals);

}  // namespace morva::core::report
