#include "morva/core/formats/sheets/adapter/residuals.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/adapter/targets.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/findings.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/part_scan.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets {

std::int64_t outside_zones(const SheetsAdapter& adapter, SheetsFile& sf,
                           const std::vector<Target>& targets) {
  const Resolved resolved = resolve_targets(sf, targets);
  std::int64_t count = 0;
  for (const ColumnAnalysis& a : adapter.analyze(sf)) {
    if (!a.profile.suggested()) continue;
    auto it = resolved.zones.find(a.sheet_id);
    if (it == resolved.zones.end() || it->second.lookup(a.first_row, a.col) == nullptr) ++count;
  }
  return count;
}

std::vector<Finding> SheetsAdapter::scan_residuals(OpenFile& f, const std::vector<Target>& targets,
                                                   const SecretValueSet* originals) const {
  SheetsFile& sf = as_sheets(f);
  std::optional<replace::LeakMatcher> matcher;
  if (originals != nullptr) matcher.emplace(*originals);
  // Built up front, where a cancel can stop it: a large job's index takes long.
  if (matcher && *matcher) matcher->prepare(sf.cancel);
  const replace::LeakMatcher* m = matcher ? &*matcher : nullptr;
  const SheetKind kind = sf.src().kind;

  xlsx::CallerCounts counts;
  counts.outside = outside_zones(*this, sf, targets);
  const SheetsInventory& inv = sf.inventory();
  for (const SheetInfo& s : inv.sheets) {
    if (s.state != "visible") ++counts.hidden_sheets;
  }

  if (kind != SheetKind::XLSX && kind != SheetKind::XLSM) {
    std::int64_t mentions = 0;
    if (matcher && *matcher) {
      std::vector<std::string> names;
      for (const SheetInfo& s : inv.sheets) names.push_back(s.name);
      mentions = static_cast<std::int64_t>(matcher->count(names));
    }
    counts.names = mentions != 0 ? static_cast<std::int64_t>(inv.sheets.size()) : 0;
    counts.names_mentions = mentions;
    return xlsx::findings({}, {}, counts);
  }

  const std::shared_ptr<const xlsx::OoxmlPackage> pkg = sf.shared_package();
  const xlsx::WorkbookStructure& structure = sf.structure();
  std::map<std::string, std::string> by_part;  // ordered by part name, as the scan wants
  for (const xlsx::SheetContext& c : xlsx_contexts(sf, Resolved{})) by_part[c.part] = c.sheet_id;
  std::set<std::string, std::less<>> parts;
  for (const auto& [part, id] : by_part) parts.insert(part);

  const xlsx::Tallies tallies = xlsx::scan_parts(*pkg, parts, m);
  std::vector<xlsx::SheetScan> sheets;
  for (const auto& [part, id] : by_part) {
    // A parallel collect pass leaves the prescan of its part: the part is not read again.
    auto it = sf.prescans.find(part);
    if (it == sf.prescans.end() && sf.use_index) {
      container::MemberSource src(pkg->open(part));
      auto pre =
          std::make_shared<const xlsx::SheetPrescan>(xlsx::prescan_worksheet(src, 0, sf.cancel));
      it = sf.prescans.emplace(part, std::move(pre)).first;
    }
    if (it != sf.prescans.end()) {
      sheets.push_back(xlsx::scan_prescanned(*it->second, m, id));
    } else {
      container::MemberSource src(pkg->open(part));
      sheets.push_back(xlsx::scan_worksheet(src, m, id, 0, sf.cancel));
    }
  }
  std::int64_t name_mentions = 0;
  if (auto it = tallies.find("names"); it != tallies.end()) name_mentions = it->second.mentions;
  if (name_mentions != 0) {
    counts.names = static_cast<std::int64_t>(structure.sheets.size() +
                                             structure.defined_names.size() + inv.tables.size());
  }
  counts.names_mentions = 0;
  return xlsx::findings(tallies, sheets, counts);
}

}  // namespace morva::core::formats::sheets
