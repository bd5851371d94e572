/*
 * Joins a list of targets with a file's inventory to give the readers and writers their per-sheet
 * input. The flow starts in target_sheets, whose ids tell resolve_targets which header rows to
 * read before the zones are computed. The Resolved it returns is then passed to xlsx_contexts,
 * xls_sheets or csv_sheet, which look each sheet up by id and copy what they find. A sheet without
 * an entry still gets a record, with header row 0 and no zones.
 */
#include "morva/core/formats/sheets/adapter/targets.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "morva/base/overload.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/reasons.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets {

std::set<std::string> target_sheets(SheetsFile& sf, const std::vector<Target>& targets) {
  std::map<std::string, std::string, std::less<>> table_sheet;
  // emplace keeps the first entry, so if a table id were listed twice the earlier sheet would
  // count.
  for (const TableInfo& t : sf.inventory().tables) table_sheet.emplace(t.id, t.sheet_id);
  std::set<std::string> out;
  for (const Target& target : targets) {
    for (const LocatorPtr& l : target.locators()) {
      // The last handler takes the locator kinds not named above it, which add no sheet.
      visit_locator(*l, base::Overload{
                            [&](const TableColumns& t) {
                              if (auto it = table_sheet.find(t.table); it != table_sheet.end())
                                out.insert(it->second);
                            },
                            [&](const CellRange& r) { out.insert(r.sheet); },
                            [&](const WholeColumns& c) { out.insert(c.sheet); },
                            [&](const WholeRows& w) { out.insert(w.sheet); },
                            [](const Locator&) {},
                        });
    }
  }
  return out;
}

Resolved resolve_targets(SheetsFile& sf, const std::vector<Target>& targets) {
  const SheetsInventory& inv = sf.inventory();
  Resolved out;
  HeaderRows rows;
  for (const std::string& id : target_sheets(sf, targets)) {
    const SheetInfo* info = nullptr;
    for (const SheetInfo& s : inv.sheets) {
      // The scan runs on after a match, so the last sheet with this id would be taken.
      if (s.id == id) info = &s;
    }
    // Ids the inventory lacks and sheets of other kinds get no header entry, yet their targets
    // still reach resolve() below.
    if (info == nullptr || info->kind != "worksheet") continue;
    auto headers = sheet_headers(sf, *info);
    rows[id] = headers.first;
    out.headers.emplace(id, std::move(headers));
  }
  // Needs `rows` complete, since the header rows are an input to the zones; hence the loop comes
  // first.
  out.zones = resolve(targets, inv, rows);
  return out;
}

// Returns a copy, so callers can move the labels out while `headers` stays intact for the next
// pass.
std::pair<std::int64_t, HeaderLabels> header_of(const Headers& headers,
                                                const std::string& sheet_id) {
  auto it = headers.find(sheet_id);
  if (it == headers.end()) return {0, HeaderLabels{}};
  return it->second;
}

std::map<std::string, std::string> renames_by_name(SheetsFile& sf, const NameMap* renames) {
  std::map<std::string, std::string> out;
  if (renames == nullptr || renames->empty() || sf.src().kind == SheetKind::CSV) return out;
  for (const SheetInfo& s : sf.inventory().sheets) {
    auto it = renames->find(s.id);
    // Walking the inventory rather than `renames` is what drops unknown ids. The current name is
    // the key, so of two equal names the later sheet would win.
    if (it != renames->end() && !it->second.empty()) out[s.name] = it->second;
  }
  return out;
}

namespace {

// The pointer reaches into `resolved` and is null for an untouched sheet; the callers here copy
// the zones at once instead of keeping it.
const SheetZones* zones_of(const Resolved& resolved, const std::string& sheet_id) {
  auto it = resolved.zones.find(sheet_id);
  return it == resolved.zones.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<xlsx::SheetContext> xlsx_contexts(SheetsFile& sf, const Resolved& resolved) {
  const xlsx::WorkbookStructure& structure = sf.structure();
  std::vector<xlsx::SheetContext> out;
  for (const SheetInfo& s : sf.inventory().sheets) {
    if (s.kind != "worksheet" && s.kind != "macrosheet" && s.kind != "dialogsheet") continue;
    // Sheet indexes count from 1 and the structure's slots from 0: index 1 reads slot 0. An index
    // of 0 would wrap to a huge value here, but the check below runs before `at` is used.
    const auto at = static_cast<std::size_t>(s.index - 1);
    if (s.index < 1 || at >= structure.sheets.size()) {
      raise_error(ErrorCode::INTERNAL, reason::NO_SUCH_SHEET);
    }
    auto [header_row, labels] = header_of(resolved.headers, s.id);
    xlsx::SheetContext c{s.id, structure.sheets[at].part, std::nullopt, header_row,
                         std::move(labels)};
    // For an untouched sheet the zones stay nullopt, which is distinct from a zone table that is
    // present but empty.
    if (const SheetZones* z = zones_of(resolved, s.id)) c.zones = *z;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<xls::XlsSheet> xls_sheets(SheetsFile& sf, const Resolved& resolved) {
  std::vector<xls::XlsSheet> out;
  for (const SheetInfo& s : sf.inventory().sheets) {
    auto [header_row, labels] = header_of(resolved.headers, s.id);
    xls::XlsSheet x;
    x.sheet_id = s.id;
    x.index = s.index;
    x.state = s.state;
    // The record owns its own copy of the zones, so it does not depend on how long `resolved`
    // lives.
    if (const SheetZones* z = zones_of(resolved, s.id)) x.zones = std::make_shared<SheetZones>(*z);
    x.header_row = header_row;
    x.labels = std::move(labels);
    x.name = s.name;
    out.push_back(std::move(x));
  }
  return out;
}

std::pair<csv::CsvDialect, csv::CsvSheet> csv_sheet(SheetsFile& sf, const Resolved& resolved) {
  const SheetsInventory& inv = sf.inventory();
  // Must come before front() and the dereference of inv.csv, both undefined when there is nothing
  // there.
  if (!inv.csv || inv.sheets.empty()) raise_error(ErrorCode::INTERNAL, reason::NO_CSV_DIALECT);
  const std::string& id = inv.sheets.front().id;
  auto [header_row, labels] = header_of(resolved.headers, id);
  csv::CsvSheet sheet{id, std::nullopt, header_row, std::move(labels)};
  if (const SheetZones* z = zones_of(resolved, id)) {
    // The lookup below captures this pointer by value, so the zone table lives as long as some
    // copy of the lookup does, even after `resolved` is gone.
    auto zones = std::make_shared<const SheetZones>(*z);
    sheet.zones = csv::CsvZones{
        [zones](std::int64_t row, std::int64_t col) -> std::optional<std::string_view> {
          const std::string* tid = zones->lookup(row, col);
          if (tid == nullptr) return std::nullopt;
          // A view of the string lookup() points to; no text is copied per cell.
          return std::string_view(*tid);
        },
        zones->empty()};
  }
  return {*inv.csv, std::move(sheet)};
}

std::vector<Target> whole_targets(SheetsFile& sf) {
  std::vector<Target> out;
  for (const SheetInfo& s : sf.inventory().sheets) {
    if (s.kind != "worksheet" || s.rows < 1) continue;
    // The column count is raised to at least 1 so that the range never ends before its first
    // column: 20 rows and 0 columns give rows 1 to 20 of column 1.
    std::vector<LocatorPtr> locators{
        std::make_shared<CellRange>(s.id, 1, 1, s.rows, std::max<std::int64_t>(s.cols, 1))};
    // Numbered by targets made, not by sheet position: if the second of three worksheets has no
    // rows, the first and third become "w1" and "w2".
    out.emplace_back("w" + std::to_string(out.size() + 1), "sheets", std::move(locators));
  }
  return out;
}

}  // namespace morva::core::formats::sheets
