// The collect pass, the linked-files count, the rewrite pass and the validation of the written
// copy: each builds its readers' input from the same targets (targets.hpp)
// and hands the work to the reader, writer or validator of the file's kind.
#include <memory>
#include <optional>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/adapter/targets.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/csv/writer.hpp"
#include "morva/core/formats/sheets/validate/validate_csv.hpp"
#include "morva/core/formats/sheets/validate/validate_xls.hpp"
#include "morva/core/formats/sheets/validate/validate_xlsx.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xls/writer.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_texts.hpp"
#include "morva/core/formats/sheets/xlsx/writer/collect_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/index_values.hpp"
#include "morva/core/formats/sheets/xlsx/writer/outside_values.hpp"
#include "morva/core/formats/sheets/xlsx/writer/package_writer.hpp"

namespace morva::core::formats::sheets {

namespace {

bool is_package(SheetKind kind) {
  return kind == SheetKind::XLSX || kind == SheetKind::XLSM;
}

// What one collect pass sequence owns: its copy of the targets and the per-sheet
// records its reader reads, which must outlive the reader (declared before
// it, so they go after it).
struct CollectPass {
  std::vector<Target> targets;
  std::vector<xlsx::SheetContext> contexts;
  std::vector<xls::XlsSheet> xls;
  base::Pull<LocatedValue> values;
  bool started = false;
};

// How a collect pass reads a workbook package.
enum class Order { FILE, ANY, FROM_TOP };

// The reader of the file's kind over the resolved targets.
void start_collect_pass(SheetsFile& sf, CollectPass& s, Order order) {
  const SheetKind kind = sf.src().kind;
  const Resolved resolved = resolve_targets(sf, s.targets);
  if (is_package(kind)) {
    s.contexts = xlsx_contexts(sf, resolved);
    if (order == Order::ANY && sf.use_index) {
      s.values = xlsx::iter_index_values_by_column(sf, s.contexts);
    } else {
      s.values = xlsx::iter_xlsx_values(sf, s.contexts, order == Order::FROM_TOP);
    }
  } else if (kind == SheetKind::XLS) {
    s.xls = xls_sheets(sf, resolved);
    s.values = xls::iter_xls_values(sf.legacy_workbook(), s.xls, sf.cancel);
  } else {
    auto [dialect, sheet] = csv_sheet(sf, resolved);
    s.values = csv::iter_csv_values(sf.src().path, dialect, sheet, sf.cancel);
  }
}

base::Pull<LocatedValue> collect_pass(OpenFile& f, const std::vector<Target>& targets,
                                      Order order) {
  auto state = std::make_shared<CollectPass>();
  state->targets = targets;
  return base::Pull<LocatedValue>(
      [state, &f, order]() -> std::optional<LocatedValue> {
        if (!state->started) {
          state->started = true;
          start_collect_pass(as_sheets(f), *state, order);
        }
        return state->values.next();
      },
      [state] { state->values.close(); });
}

}  // namespace

base::Pull<LocatedValue> SheetsAdapter::iter_values(OpenFile& f,
                                                    const std::vector<Target>& targets) const {
  return collect_pass(f, targets, Order::FILE);
}

base::Pull<LocatedValue> SheetsAdapter::iter_values_any_order(
    OpenFile& f, const std::vector<Target>& targets) const {
  return collect_pass(f, targets, Order::ANY);
}

base::Pull<LocatedValue> SheetsAdapter::iter_values_from_top(
    OpenFile& f, const std::vector<Target>& targets) const {
  return collect_pass(f, targets, Order::FROM_TOP);
}

bool SheetsAdapter::each_text(OpenFile& f,
                              const std::function<void(std::string_view)>& visit) const {
  SheetsFile& sf = as_sheets(f);
  if (!is_package(sf.src().kind)) return false;
  const std::vector<xlsx::SheetContext> contexts =
      xlsx_contexts(sf, resolve_targets(sf, whole_targets(sf)));
  xlsx::each_cell_text(sf, contexts, visit);
  return true;
}

bool SheetsAdapter::each_value(OpenFile& f, const std::function<bool(const LocatedValue&)>& counted,
                               const std::function<void(const LocatedValue&, bool)>& visit,
                               const MakeValueGather& gather) const {
  SheetsFile& sf = as_sheets(f);
  if (!is_package(sf.src().kind)) return false;
  const std::vector<xlsx::SheetContext> contexts =
      xlsx_contexts(sf, resolve_targets(sf, whole_targets(sf)));
  xlsx::each_cell_value(sf, contexts, counted, visit, gather);
  return true;
}

std::optional<OutsideMatches> SheetsAdapter::cross_outside(
    OpenFile& f, const std::unordered_set<Where, WhereHash>& inside, const base::SecretSet& others,
    const Normalize& normalize) const {
  SheetsFile& sf = as_sheets(f);
  if (!sf.use_index || !is_package(sf.src().kind)) return std::nullopt;
  std::vector<xlsx::SheetContext> contexts = xlsx_contexts(sf, resolve_targets(sf, whole(f)));
  return xlsx::index_outside_matches(sf, contexts, inside, others, normalize);
}

void SheetsAdapter::write(OpenFile& f, const std::vector<Target>& targets,
                          ReplacementSource& replacements, const std::filesystem::path& out,
                          const std::vector<std::string>& cleanups, const NameMap* renames) const {
  SheetsFile& sf = as_sheets(f);
  const SheetKind kind = sf.src().kind;
  const Resolved resolved = resolve_targets(sf, targets);
  const std::map<std::string, std::string> by_name = renames_by_name(sf, renames);
  auto ask = [&replacements](const LocatedValue& v) { return replacements.replacement_for(v); };
  if (kind == SheetKind::CSV) {
    auto [dialect, sheet] = csv_sheet(sf, resolved);
    csv::write_csv(sf.src().path, dialect, sheet, ask, out, sf.cancel);
    return;
  }
  if (kind == SheetKind::XLS) {
    std::vector<xls::XlsSheet> sheets = xls_sheets(sf, resolved);
    for (xls::XlsSheet& s : sheets) {
      if (auto it = by_name.find(s.name); it != by_name.end()) s.name = it->second;
    }
    xls::write_xls_as_xlsx(sf.legacy_workbook(), sheets, ask, out, sf.cancel);
    return;
  }
  sf.digests.clear();
  std::vector<xlsx::SheetContext> contexts = xlsx_contexts(sf, resolved);
  std::optional<xlsx::SheetRenames> sheet_renames;
  xlsx::XlsxWriteOptions options;
  options.cleanups = cleanups;
  options.digests = &sf.digests;
  if (!by_name.empty()) {
    sheet_renames.emplace(by_name);
    options.renames = &*sheet_renames;
  }
  xlsx::write_xlsx(sf, contexts, replacements, out, options);
}

void SheetsAdapter::decide(OpenFile& f, const std::vector<Target>& targets,
                           ReplacementSource& replacements, const std::filesystem::path& scratch,
                           const std::vector<std::string>& cleanups) const {
  SheetsFile& sf = as_sheets(f);
  const SheetKind kind = sf.src().kind;
  if (kind == SheetKind::XLS) {
    FormatAdapter::decide(f, targets, replacements, scratch, cleanups);
    return;
  }
  const Resolved resolved = resolve_targets(sf, targets);
  if (kind == SheetKind::CSV) {
    auto [dialect, sheet] = csv_sheet(sf, resolved);
    csv::decide_csv(
        sf.src().path, dialect, sheet,
        [&replacements](const LocatedValue& v) { return replacements.replacement_for(v); },
        sf.cancel);
    return;
  }
  std::vector<xlsx::SheetContext> contexts = xlsx_contexts(sf, resolved);
  xlsx::XlsxWriteOptions options;
  options.cleanups = cleanups;
  options.decisions_only = true;
  xlsx::write_xlsx(sf, contexts, replacements, scratch, options);
}

ValidationResult SheetsAdapter::validate(OpenFile& original, const std::vector<Target>& targets,
                                         const std::filesystem::path& out,
                                         const SecretValueSet& originals,
                                         const std::vector<std::string>& accepted,
                                         const NameMap* renames, const ProgressFn& progress) const {
  SheetsFile& sf = as_sheets(original);
  const std::map<std::string, std::string> by_name = renames_by_name(sf, renames);
  const Resolved resolved = resolve_targets(sf, targets);
  const SheetKind kind = sf.src().kind;
  if (kind == SheetKind::CSV) {
    auto [dialect, sheet] = csv_sheet(sf, resolved);
    return validate_csv(sf.src().path, out, dialect, sheet, originals);
  }
  if (kind == SheetKind::XLS) {
    std::vector<XlsValidationSheet> sheets;
    for (const SheetInfo& s : sf.inventory().sheets) {
      XlsValidationSheet entry{s.id, s.name, nullptr};
      if (auto it = by_name.find(s.name); it != by_name.end()) entry.name = it->second;
      if (auto it = resolved.zones.find(s.id); it != resolved.zones.end()) {
        entry.zones = std::make_shared<SheetZones>(it->second);
      }
      sheets.push_back(std::move(entry));
    }
    return validate_xls(sf.legacy_workbook(), out, sheets, originals);
  }
  std::vector<XlsxSheet> sheets;
  for (xlsx::SheetContext& c : xlsx_contexts(sf, resolved)) {
    sheets.push_back(XlsxSheet{std::move(c.sheet_id), std::move(c.part), std::move(c.zones)});
  }
  const xlsx::OoxmlPackage& source = sf.package();
  return validate_xlsx(sf.structure(), out, sheets, originals, sf.digests, accepted, &source,
                       &by_name, progress);
}

}  // namespace morva::core::formats::sheets
