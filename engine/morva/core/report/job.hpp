// What one anonymisation job is given and returns per file, and the constants
// every step of the job agrees on. Stage: pipeline — the job driver runs over
// Members and returns JobResults; the export job and the export API build and
// read them.
//
// Paths, renames and the set of originals are user data: they never appear in
// a printed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/report/model.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::report {

// Collect-phase progress: one event after every 50,000th value observed,
// counted across every file of the job.
inline constexpr std::int64_t PROGRESS_EVERY = 50000;
// The residual codes a job may be asked to clean: every code the check calls
// cleanable. "doc_properties" is among them although every job cleans it
// without being asked, so asking for it changes nothing.
inline const std::set<std::string, std::less<>> CLEANUP_CODES = {
    "chart_cache",    "comments",      "data_validation_list", "doc_properties",
    "external_links", "header_footer", "hyperlinks",           "images",
    "pivot_cache",    "vba_code",
};
// Hidden copies of cell values that nobody sees in the grid: caches of pivot
// tables and charts, and link targets. Left out while they hold zone values,
// their cleanup refuses the export; a part the user can read and judge
// (comments, headers and footers, list validations…) may be kept by choice.
inline const std::set<std::string, std::less<>> CLEANUPS_NOT_KEPT = {"chart_cache", "hyperlinks",
                                                                     "pivot_cache"};
// An output's report: the output's stem followed by this, in its folder.
inline constexpr std::string_view REPORT_SUFFIX = "_report.html";
// The fewest characters a trimmed text needs to take part in the linked-files check.
inline constexpr std::size_t CROSS_MIN_LEN = 3;
// Before/after pairs per target in an inspector preview.
inline constexpr std::size_t SAMPLE_PAIRS = 5;
// The most values an inspector preview reads from the start of a file.
inline constexpr std::int64_t PREVIEW_MAX_VALUES = 120000;

// The place a failed validation names, when it may travel in an error: only
// a whole package part path ("xl/worksheets/sheet1.xml") or the plain path of
// a relationships member ("xl/worksheets/_rels/sheet1.xml.rels"); a sheet
// name, a cell reference or anything else gives nullopt.
std::optional<std::string> error_part(const std::optional<std::string>& where);
// The cells a failed validation names, when they may travel in an error: the
// sheet's position and the A1 references joined by "/" ("B3/B7"); nullopt
// when it names none.
std::optional<std::pair<std::int64_t, std::string>> error_cells(
    const formats::ValidationResult& result);

// One file of a job. The file is the caller's and must outlive the job.
// `cleanups` absent means the recommended ones; `keep` takes codes out of the
// choice whatever it was; `renames` (container id to name) absent means the
// containers keep their names unless automatic naming gives them one.
class Member {
 public:
  Member(formats::OpenFile& f, std::vector<Target> targets, std::filesystem::path dest,
         std::optional<std::vector<std::string>> cleanups = std::nullopt,
         std::vector<std::string> keep = {},
         std::optional<formats::NameMap> renames = std::nullopt);

  formats::OpenFile& f() const { return *f_; }
  const std::vector<Target>& targets() const { return targets_; }
  const std::filesystem::path& dest() const { return dest_; }
  const std::optional<std::vector<std::string>>& cleanups() const { return cleanups_; }
  const std::vector<std::string>& keep() const { return keep_; }
  const std::optional<formats::NameMap>& renames() const { return renames_; }

  // The names the report gives the files, when the paths are private copies
  // ("input.xlsx", "output.xlsx"): the user's file name, and the stem of the
  // copy's name, which takes the extension the copy is committed with.
  // Empty: the last component of the path.
  void show_as(std::string input_name, std::string output_stem) {
    input_name_ = std::move(input_name);
    output_stem_ = std::move(output_stem);
  }
  const std::string& input_name() const { return input_name_; }
  const std::string& output_stem() const { return output_stem_; }

 private:
  formats::OpenFile* f_;
  std::vector<Target> targets_;
  std::filesystem::path dest_;
  std::optional<std::vector<std::string>> cleanups_;
  std::vector<std::string> keep_;
  std::optional<formats::NameMap> renames_;
  std::string input_name_;
  std::string output_stem_;
};

// "Member(targets=[...], cleanups=None, keep=[])": never the file, the
// destination or the renames.
std::string to_string(const Member& member);
std::ostream& operator<<(std::ostream& os, const Member& member);

// A passing validation: ok, no failures, warnings, place or timings.
formats::ValidationResult passed_validation();

// What a job returns for one file. Every result of one job holds the same set
// of originals, which the caller wipes once, through any of them. Only
// `report_path` is assigned after the record is made, by the driver's commit.
struct JobResult {
  JobResult(std::filesystem::path out, std::vector<replace::TargetCounts> counts,
            std::int64_t values_seen, std::shared_ptr<SecretValueSet> originals,
            std::vector<formats::Finding> findings = {}, std::vector<std::string> cleaned = {},
            formats::ValidationResult validation = passed_validation(),
            std::optional<Report> report = std::nullopt,
            std::optional<std::filesystem::path> report_path = std::nullopt,
            formats::NameMap renamed = {});

  std::filesystem::path out;
  std::vector<replace::TargetCounts> counts;
  std::int64_t values_seen;
  std::shared_ptr<SecretValueSet> originals;
  std::vector<formats::Finding> findings;
  std::vector<std::string> cleaned;  // sorted by code point
  formats::ValidationResult validation;
  std::optional<Report> report;
  std::optional<std::filesystem::path> report_path;
  formats::NameMap renamed;
};

// The replaced plus kept values over `counts`.
std::int64_t values_seen(const std::vector<replace::TargetCounts>& counts);

// Shows counts, values_seen, findings, cleaned, validation and report; never
// the output path, the originals, the report path or the renamed containers.
std::string to_string(const JobResult& result);
std::ostream& operator<<(std::ostream& os, const JobResult& result);

}  // namespace morva::core::report
