/*
 * Builds, compares and prints the report and its lines, and filters what may enter them. The
 * constructors store what they are given unchecked, so the filters for notice codes and zone names
 * have to run before the lines and the report are made. Printing nests: the report prints its
 * lines through join, which calls each line's own to_string, and file names, zone names and places
 * are left out on the way. Totals are summed from the zone lines, so no second count has to be
 * kept in step.
 */
#include "morva/core/report/model.hpp"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::report {
namespace {

// The unqualified to_string is found through the namespace of T, so a new line type needs its own
// to_string beside it.
template <typename T>
std::string join(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_string(items[i]);
  }
  return out + "]";
}

// Strings need this overload because no to_string takes one; being no template, it wins over the
// one above.
std::string join(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ", ";
    out += codes[i];
  }
  return out + "]";
}

// A field added to ReportDetails has to be added here too, or reports that differ only in it
// compare equal. Lists compare in order, and the seconds compare exactly, without a tolerance.
bool same_details(const ReportDetails& a, const ReportDetails& b) {
  return a.input_format == b.input_format && a.output_format == b.output_format &&
         a.input_bytes == b.input_bytes && a.output_bytes == b.output_bytes &&
         a.seconds == b.seconds && a.zones == b.zones && a.residuals == b.residuals &&
         a.validation_ok == b.validation_ok && a.validation_warnings == b.validation_warnings &&
         a.notices == b.notices;
}

}  // namespace

std::string to_string(const ZonedTime& time) {
  std::string out = base::isoformat(time.local);
  // The sign is written separately from the size because -30 / 60 is 0 and would lose it: -30
  // gives "-00:30", -210 gives "-03:30" and 330 gives "+05:30".
  const std::int32_t minutes = std::abs(time.utc_offset_minutes);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", time.utc_offset_minutes < 0 ? '-' : '+',
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return out + offset;
}

// Five strings and then two counts follow one another, so the compiler does not catch swapped
// arguments; replaced comes before kept.
ZoneLine::ZoneLine(std::string id, std::string name, std::string where, std::string strategy,
                   std::string kind, std::int64_t replaced, std::int64_t kept)
    : id_(std::move(id)),
      name_(std::move(name)),
      where_(std::move(where)),
      strategy_(std::move(strategy)),
      kind_(std::move(kind)),
      replaced_(replaced),
      kept_(kept) {}

// The name and the place are left out, which leaves the id to tell zones apart in the printed
// form.
std::string to_string(const ZoneLine& line) {
  std::ostringstream os;
  os << "ZoneLine(id=" << line.id() << ", strategy=" << line.strategy() << ", kind=" << line.kind()
     << ", replaced=" << line.replaced() << ", kept=" << line.kept() << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ZoneLine& line) {
  return os << to_string(line);
}

ResidualLine::ResidualLine(std::string code, std::int64_t count, std::int64_t mentions,
                           std::string action)
    : code_(std::move(code)), count_(count), mentions_(mentions), action_(std::move(action)) {}

std::string to_string(const ResidualLine& line) {
  std::ostringstream os;
  os << "ResidualLine(code=" << line.code() << ", count=" << line.count()
     << ", mentions=" << line.mentions() << ", action=" << line.action() << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ResidualLine& line) {
  return os << to_string(line);
}

Report::Report(ZonedTime created, std::string app_version, std::string input_name,
               std::string output_name, ReportDetails details)
    : created_(created),
      app_version_(std::move(app_version)),
      input_name_(std::move(input_name)),
      output_name_(std::move(output_name)),
      d_(std::move(details)) {}

// Summed anew on each call; a report without zones gives 0.
std::int64_t Report::replaced() const {
  std::int64_t total = 0;
  for (const auto& zone : d_.zones) total += zone.replaced();
  return total;
}

std::int64_t Report::kept() const {
  std::int64_t total = 0;
  for (const auto& zone : d_.zones) total += zone.kept();
  return total;
}

// Compares the file names too, which the printed form omits, so two reports that print alike may
// still be unequal.
bool operator==(const Report& a, const Report& b) {
  return a.created_ == b.created_ && a.app_version_ == b.app_version_ &&
         a.input_name_ == b.input_name_ && a.output_name_ == b.output_name_ &&
         same_details(a.d_, b.d_);
}

std::string to_string(const Report& report) {
  std::ostringstream os;
  os << "Report(created=" << to_string(report.created()) << ", app_version=" << report.app_version()
     << ", input_format=" << report.input_format() << ", output_format=" << report.output_format()
     << ", input_bytes=" << report.input_bytes() << ", output_bytes=" << report.output_bytes()
     << ", seconds=" << base::repr_float(report.seconds()) << ", zones=" << join(report.zones())
     << ", residuals=" << join(report.residuals())
     << ", validation_ok=" << (report.validation_ok() ? "True" : "False")
     << ", validation_warnings=" << join(report.validation_warnings())
     << ", notices=" << join(report.notices()) << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const Report& report) {
  return os << to_string(report);
}

// Keeps the order and any repeats of the warnings. A warning outside NOTICE_CODES is dropped
// silently, so a new notice has to be listed there before it can reach the report.
std::vector<std::string> notices_of(const std::vector<std::string>& warnings) {
  std::vector<std::string> out;
  for (const auto& warning : warnings)
    if (NOTICE_CODES.contains(warning)) out.push_back(warning);
  return out;
}

// A name that holds an original becomes an empty string instead of being removed, so each result
// keeps the index of its zone: if the second of three names holds one, the result is the first
// name, "" and the third. The check takes the whole list in one call and answers by position.
// Names that pass are copied, so the result does not depend on the storage behind the views.
std::vector<std::string> zone_names(std::span<const std::string_view> names,
                                    const SecretValueSet& originals) {
  const std::vector<bool> held = replace::hold_originals(names, originals);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    out.push_back(held[i] ? std::string() : std::string(names[i]));
  return out;
}

}  // namespace morva::core::report
