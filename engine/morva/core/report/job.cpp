/*
 * Narrows the places a failed validation names to forms that may be shown, builds the records a
 * job takes and returns, and prints them. The two filters work by allow list and give nullopt for
 * whatever does not fit, so a caller has to handle absence. The stream operators go through the
 * to_string functions, so a field left out of the printed form there stays out of streams as well.
 */
#include "morva/core/report/job.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "morva/base/regex.hpp"

namespace morva::core::report {
namespace {

// A package part path: folders of letters and "_", a name of letters with an
// optional number, an .xml or .vml suffix; or the relationships member of such
// a part or of the package ("xl/worksheets/_rels/sheet1.xml.rels",
// "_rels/.rels"), where hyperlink targets live. Nothing else may name a place
// in an error, since the validator's other places hold sheet names and a
// member no relationship reaches may be named anything ("__MACOSX/...").
const base::Regex& part_pattern() {
  // Compiled on the first call and reused. The first branch covers parts, the second relationships
  // members. Digits fit just before .xml or .vml, so "xl/worksheets/sheet12.xml" matches and
  // "[Content_Types].xml" does not.
  static const base::Regex pattern(
      R"([A-Za-z]+(?:/[A-Za-z_]+)*\d*\.(?:xml|vml))"
      R"(|(?:[A-Za-z]+(?:/[A-Za-z_]+)*/)?_rels/(?:[A-Za-z]+\d*\.(?:xml|vml))?\.rels)");
  return pattern;
}

void codes(std::ostream& os, const std::vector<std::string>& items) {
  os << "[";
  for (std::size_t i = 0; i < items.size(); ++i) os << (i > 0 ? ", " : "") << items[i];
  os << "]";
}

}  // namespace

// The whole text has to match: a search would accept a longer text that merely contains a part
// path.
std::optional<std::string> error_part(const std::optional<std::string>& where) {
  if (!where || !part_pattern().matches_fully(*where)) return std::nullopt;
  return *where;
}

std::optional<std::pair<std::int64_t, std::string>> error_cells(
    const formats::ValidationResult& result) {
  // Sheet positions count from 1, so zero or less names no sheet, and cells without a sheet would
  // point nowhere.
  if (!result.sheet || *result.sheet < 1 || result.cells.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& ref : result.cells) {
    const bool a1 =
        !ref.empty() && ref.size() <= 10 && std::all_of(ref.begin(), ref.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    // Stops at the first unfit reference instead of skipping it, so the result is an unbroken run
    // from the start of the list. The 1 is the separator, which keeps the text within 64
    // characters: of ten-character references five fit (54), as a sixth would make 65.
    if (!a1 || joined.size() + ref.size() + 1 > 64) break;
    if (!joined.empty()) joined += '/';
    joined += ref;
  }
  if (joined.empty()) return std::nullopt;
  return std::make_pair(*result.sheet, joined);
}

Member::Member(formats::OpenFile& f, std::vector<Target> targets, std::filesystem::path dest,
               std::optional<std::vector<std::string>> cleanups, std::vector<std::string> keep,
               std::optional<formats::NameMap> renames)
    : f_(&f),
      targets_(std::move(targets)),
      dest_(std::move(dest)),
      cleanups_(std::move(cleanups)),
      keep_(std::move(keep)),
      renames_(std::move(renames)) {}

std::string to_string(const Member& member) {
  std::ostringstream os;
  os << "Member(targets=[";
  for (std::size_t i = 0; i < member.targets().size(); ++i)
    os << (i > 0 ? ", " : "") << to_string(member.targets()[i]);
  os << "], cleanups=";
  // "None" and "[]" differ: absent cleanups mean the recommended ones, an empty list means that
  // none were chosen.
  if (member.cleanups()) {
    codes(os, *member.cleanups());
  } else {
    os << "None";
  }
  os << ", keep=";
  codes(os, member.keep());
  os << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const Member& member) {
  return os << to_string(member);
}

formats::ValidationResult passed_validation() {
  formats::ValidationResult result;
  result.ok = true;
  return result;
}

// Parameters and fields share their names, so code added to a body here would see the moved-from
// parameters. The count is stored as given and not checked against `counts`.
JobResult::JobResult(std::filesystem::path out, std::vector<replace::TargetCounts> counts,
                     std::int64_t values_seen, std::shared_ptr<SecretValueSet> originals,
                     std::vector<formats::Finding> findings, std::vector<std::string> cleaned,
                     formats::ValidationResult validation, std::optional<Report> report,
                     std::optional<std::filesystem::path> report_path, formats::NameMap renamed)
    : out(std::move(out)),
      counts(std::move(counts)),
      values_seen(values_seen),
      originals(std::move(originals)),
      findings(std::move(findings)),
      cleaned(std::move(cleaned)),
      validation(std::move(validation)),
      report(std::move(report)),
      report_path(std::move(report_path)),
      renamed(std::move(renamed)) {}

// Counts of 3 replaced and 1 kept, then 5 and 0, give 9; an empty list gives 0.
std::int64_t values_seen(const std::vector<replace::TargetCounts>& counts) {
  std::int64_t total = 0;
  for (const auto& c : counts) total += c.replaced + c.kept;
  return total;
}

std::string to_string(const JobResult& result) {
  std::ostringstream os;
  os << "JobResult(counts=[";
  for (std::size_t i = 0; i < result.counts.size(); ++i) {
    const auto& c = result.counts[i];
    os << (i > 0 ? ", " : "") << "TargetCounts(target_id=" << c.target_id
       << ", replaced=" << c.replaced << ", kept=" << c.kept << ", kind=" << c.kind << ")";
  }
  os << "], values_seen=" << result.values_seen << ", findings=[";
  for (std::size_t i = 0; i < result.findings.size(); ++i)
    os << (i > 0 ? ", " : "") << formats::to_string(result.findings[i]);
  os << "], cleaned=";
  codes(os, result.cleaned);
  os << ", validation=" << formats::to_string(result.validation) << ", report=";
  if (result.report) {
    // The report's own printed form omits the file names, so nesting it here does not bring them
    // back.
    os << to_string(*result.report);
  } else {
    os << "None";
  }
  os << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const JobResult& result) {
  return os << to_string(result);
}

}  // namespace morva::core::report
