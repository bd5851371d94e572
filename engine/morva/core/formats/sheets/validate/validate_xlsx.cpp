// The validation of an .xlsx or .xlsm copy.
#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <optional>
#include <set>

#include "morva/base/beside.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/validate/mentions.hpp"
#include "morva/core/formats/sheets/validate/pivot_values.hpp"
#include "morva/core/formats/sheets/validate/sheet_checks.hpp"
#include "morva/core/formats/sheets/xlsx/reachable.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets {

namespace {

// The share that must be gained before progress is told again.
constexpr double kProgressStep = 0.004;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A table part ("xl/tables/table1.xml"), in any letter case.
bool is_table_part(std::string_view name) {
  const std::string low = lower(name);
  return low.starts_with("xl/tables/") && low.ends_with(".xml") &&
         low.find("/_rels/") == std::string::npos;
}

// The share of the package dealt with, by uncompressed bytes.
class Progress {
 public:
  Progress(double total, const ProgressFn& progress)
      : total_(std::max(total, 1.0)), progress_(progress) {}

  void tick(double amount) {
    checked_ += amount;
    const double share = std::min(checked_ / total_, 1.0);
    if (progress_ && (share - said_ >= kProgressStep || share >= 1.0)) {
      said_ = share;
      progress_(share);
    }
  }

  // Counts a part of `size` bytes in proportion to the share its check reports.
  ProgressFn part(double size) {
    const double start = checked_;
    return [this, start, size](double share) { tick(start + share * size - checked_); };
  }

 private:
  double total_;
  const ProgressFn& progress_;
  double checked_ = 0.0;
  double said_ = 0.0;
};

}  // namespace

ValidationResult validate_xlsx(
    const xlsx::WorkbookStructure& original, const std::filesystem::path& out,
    const std::vector<XlsxSheet>& sheets, const SecretValueSet& originals,
    const std::map<std::string, std::string>& digests, const std::vector<std::string>& accepted,
    const xlsx::OoxmlPackage* source, const SheetRenameMap* renamed, const ProgressFn& progress) {
  ValidationReport report;
  const replace::LeakMatcher matcher(originals);
  const std::set<std::string, std::less<>> accepted_set(accepted.begin(), accepted.end());

  std::shared_ptr<io::FileSource> file;
  {
    std::error_code ec;
    if (std::filesystem::is_directory(out, ec)) return failed_alone(code::OUTPUT_MISSING);
    try {
      file = io::FileSource::open(out);
    } catch (const MorvaError&) {
      return failed_alone(code::OUTPUT_MISSING);
    }
  }
  std::optional<xlsx::OoxmlPackage> pkg;
  xlsx::WorkbookStructure structure;
  try {
    pkg.emplace(file);
    structure = xlsx::load_structure(*pkg);
  } catch (const MorvaError&) {
    return failed_alone(code::PACKAGE_INVALID);
  }

  if (!structure_same(original, structure, renamed)) report.fail(code::STRUCTURE_CHANGED);
  if (!content_types_ok(*pkg, source)) report.fail(code::CONTENT_TYPES);
  if (!relationships_ok(*pkg, source)) report.fail(code::BROKEN_RELATIONSHIP);

  // The matcher's index and the keyed digests of the originals each take a
  // while on a big job: made side by side.
  std::future<void> index = base::beside([&matcher] { matcher.prepare(nullptr); });
  SheetStrings strings;
  ValidationKeys keys = ValidationKeys::build(originals);

  std::set<std::string, std::less<>> skip;
  for (const XlsxSheet& sheet : sheets) skip.insert(sheet.part);
  const std::optional<std::string>& table = structure.shared_strings_part;
  if (table) skip.insert(*table);
  std::map<std::string, double, std::less<>> sizes;
  double total = 0;
  for (const std::string& name : pkg->names()) {
    if (name.ends_with('/')) continue;
    const auto size = static_cast<double>(pkg->size(name));
    sizes[name] = size;
    total += size;
  }
  Progress share(total, progress);
  auto size_of = [&](std::string_view name) {
    auto it = sizes.find(name);
    return it == sizes.end() ? 0.0 : it->second;
  };

  // Members no relationship reaches are no part of the workbook and may be
  // anything: never parsed, their bytes are searched as plain text. A part
  // the input reaches stays a part even when a cleanup cut its link.
  std::vector<std::string> unreached;
  std::set<std::string, std::less<>> parsed_skip = skip;
  {
    const xlsx::ReachableParts reached(*pkg);
    std::optional<xlsx::ReachableParts> reached_before;
    if (source) reached_before.emplace(*source);
    for (const std::string& name : pkg->names()) {
      if (name.ends_with('/') || skip.contains(name) || reached.contains(name)) continue;
      if (reached_before && reached_before->contains(name)) continue;
      unreached.push_back(name);
      parsed_skip.insert(name);
    }
  }
  const std::set<std::string, std::less<>> unreached_set(unreached.begin(), unreached.end());

  index.get();
  std::map<std::string, Mention> mentions;
  if (matcher) {
    mentions = collect_mentions(*pkg, parsed_skip, matcher);
    mentions.merge(collect_plain_mentions(*pkg, unreached, matcher));
  }
  report.lap("mentions");

  // The shared-string table is checked against every sheet's findings; it is
  // read while the first sheet's cells are checked (by a pool of processes,
  // or on this thread while the table is read on another).
  const bool has_table = table && pkg->has(*table);
  std::optional<SharedStringTable> table_read;
  const Meanwhile read_table = [&](CancelToken& token) {
    if (has_table && !table_read) table_read = read_shared_strings(*pkg, *table, &token);
  };
  for (const XlsxSheet& sheet : sheets) {
    if (!pkg->has(sheet.part)) {
      report.fail(code::STRUCTURE_CHANGED);
      continue;
    }
    std::optional<std::string> expected;
    if (auto it = digests.find(sheet.part); it != digests.end()) expected = it->second;
    check_sheet(*pkg, out, sheet, matcher, keys, expected, strings, report, accepted_set,
                share.part(size_of(sheet.part)), !mentions.empty(), read_table);
  }
  report.lap("sheets");

  if (has_table) {
    const ProgressFn sst_done = share.part(size_of(*table));
    if (!table_read) table_read = read_shared_strings(*pkg, *table);
    check_shared_strings(*table_read, matcher, strings, report, sst_done, !mentions.empty());
    table_read.reset();
    sst_done(1.0);
  }
  report.lap("shared_strings");

  // The numbers and dates of the input's zones, read once a pivot cache asks.
  std::optional<ZoneNumbers> numbers;
  for (const std::string& name : pkg->names()) {
    if (name.ends_with('/') || skip.contains(name)) continue;
    share.tick(size_of(name));
    const std::string low = lower(name);
    if ((low.ends_with(".xml") || low.ends_with(".rels")) && !unreached_set.contains(name)) {
      bool ok;
      {
        container::MemberSource member(pkg->open(name));
        ok = well_formed(member);
      }
      if (!ok && !malformed_before(source, name)) report.fail(code::XML_NOT_WELL_FORMED, name);
    }
    std::optional<std::string> leak;
    if (auto it = mentions.find(name); it != mentions.end()) {
      Mention mention = std::move(it->second);
      mentions.erase(it);
      if (!allowed_mentions(matcher, strings.allowed, mention.texts)) leak = mention.code;
      wipe(mention);
    }
    if (!leak && source && is_pivot_cache_part(name)) {
      if (!numbers) numbers = zone_numbers(*source, original, sheets);
      container::MemberSource member(pkg->open(name));
      if (names_zone_number(member, *numbers, original.date1904)) leak = "pivot_cache";
    }
    if (!leak) continue;
    const std::string leak_code = std::string(code::LEAK_PREFIX) + *leak;
    // A table's column names are its header cells' texts: an original there
    // is a zone cell the copy failed to fake, never an accepted residual.
    if (accepted_set.contains(*leak) && !is_table_part(name)) {
      report.warn(leak_code);
    } else {
      report.fail(leak_code, name);
    }
  }
  report.lap("other_parts");

  strings.allowed.clear();
  if (numbers) numbers->clear();
  keys.wipe();
  pkg->close();
  return report.result();
}

}  // namespace morva::core::formats::sheets
