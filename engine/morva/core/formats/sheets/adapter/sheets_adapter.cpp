#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/reasons.hpp"
#include "morva/core/formats/sheets/adapter/key_targets.hpp"
#include "morva/core/formats/sheets/adapter/reasons.hpp"
#include "morva/core/formats/sheets/adapter/targets.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/analysis/suggest.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/formats/sheets/profiles.hpp"
#include "morva/core/formats/sheets/restore/cells_ahead.hpp"
#include "morva/core/formats/sheets/restore/csv.hpp"
#include "morva/core/formats/sheets/restore/workbook.hpp"
#include "morva/core/formats/sheets/source.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"
#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets {

namespace {

bool ends_with_any(const std::string& name, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view s) { return name.ends_with(s); });
}

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> head, const std::array<std::uint8_t, N>& magic) {
  return head.size() >= N && std::equal(magic.begin(), magic.end(), head.begin());
}

}  // namespace

SheetsFile& as_sheets(OpenFile& f) {
  check_family(f, FAMILY);
  auto* sf = dynamic_cast<SheetsFile*>(&f);
  if (sf == nullptr) raise_error(ErrorCode::INTERNAL, formats::reason::WRONG_FAMILY);
  return *sf;
}

bool SheetsAdapter::sniff(std::span<const std::uint8_t> head, std::string_view name) const {
  const std::string lower = base::ascii_lower(name);
  if (starts_with(head, ZIP_MAGIC)) {
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
    return bytes.find("xl/") != std::string_view::npos || ends_with_any(lower, {".xlsx", ".xlsm"});
  }
  if (starts_with(head, OLE_MAGIC)) return ends_with_any(lower, {".xls", ".xlsx", ".xlsm"});
  return ends_with_any(lower, {".csv", ".txt", ".tsv"});
}

std::unique_ptr<OpenFile> SheetsAdapter::open(const std::filesystem::path& path,
                                              const std::optional<std::string>& password,
                                              const std::filesystem::path& tmp) const {
  return std::make_unique<SheetsFile>(open_source(path, password), tmp);
}

std::shared_ptr<const Inventory> SheetsAdapter::inventory(OpenFile& f) const {
  return std::make_shared<SheetsInventory>(as_sheets(f).inventory());
}

std::vector<ColumnAnalysis> SheetsAdapter::analyze(OpenFile& f) const {
  SheetsFile& sf = as_sheets(f);
  if (!sf.analysis) sf.analysis = analyze_file(sf);
  return *sf.analysis;
}

std::vector<Suggestion> SheetsAdapter::suggest(OpenFile& f) const {
  return suggestions(analyze(f));
}

std::pair<std::vector<Target>, std::vector<Unmatched>> SheetsAdapter::targets_from_zones(
    OpenFile& f, const std::vector<ZoneSpec>& zones) const {
  ResolvedZones r = sheets::targets_from_zones(as_sheets(f), zones, header_reader());
  return {std::move(r.targets), std::move(r.unmatched)};
}

std::vector<ZoneSpec> SheetsAdapter::zones_from_suggestions(
    OpenFile& f, const std::vector<Suggestion>& suggestions) const {
  return sheets::zones_from_suggestions(as_sheets(f), suggestions, header_reader());
}

std::vector<Target> SheetsAdapter::whole(OpenFile& f) const {
  return whole_targets(as_sheets(f));
}

std::string SheetsAdapter::describe(OpenFile& f, const Target& target) const {
  return describe_target(as_sheets(f).inventory(), target);
}

NameMap SheetsAdapter::container_names(OpenFile& f) const {
  SheetsFile& sf = as_sheets(f);
  NameMap out;
  if (sf.src().kind == SheetKind::CSV) return out;
  for (const SheetInfo& s : sf.inventory().sheets) out.emplace(s.id, s.name);
  return out;
}

NameMap SheetsAdapter::resolve_renames(OpenFile& f, const NameMap& requested) const {
  const NameMap names = container_names(f);
  SheetsFile& sf = as_sheets(f);
  NameMap out;
  if (names.empty()) return out;
  std::vector<std::string> current;
  std::map<std::string, std::string> by_current;
  std::map<std::string, std::string> id_of;
  for (const SheetInfo& s : sf.inventory().sheets) {
    current.push_back(s.name);
    id_of.emplace(s.name, s.id);
    if (auto it = requested.find(s.id); it != requested.end()) by_current[s.name] = it->second;
  }
  for (auto& [old_name, new_name] : xlsx::resolve_renames(current, by_current)) {
    if (auto it = id_of.find(old_name); it != id_of.end()) out[it->second] = std::move(new_name);
  }
  return out;
}

std::vector<nlohmann::ordered_json> SheetsAdapter::encode_targets(
    const std::vector<Target>& targets) const {
  return sheets::encode_targets(targets);
}

std::vector<Target> SheetsAdapter::decode_targets(OpenFile& f,
                                                  const nlohmann::ordered_json& data) const {
  return sheets::decode_targets(as_sheets(f), data);
}

std::shared_ptr<restore::RestoreCounts> SheetsAdapter::restore(
    OpenFile& f, const restore::ReverseMap& reverse, const std::filesystem::path& out) const {
  SheetsFile& sf = as_sheets(f);
  switch (sf.src().kind) {
    case SheetKind::XLS:
      raise_error(ErrorCode::UNSUPPORTED_FORMAT, reason::RESTORE_XLS);
    case SheetKind::CSV: {
      const SheetsInventory& inv = sf.inventory();
      if (!inv.csv) raise_error(ErrorCode::INTERNAL, reason::NO_CSV_DIALECT);
      if (!restore_writers_.csv) raise_error(ErrorCode::INTERNAL, reason::NO_RESTORE);
      return restore_writers_.csv(sf.src().path, *inv.csv, reverse, out, sf.cancel);
    }
    default:
      if (!restore_writers_.xlsx) raise_error(ErrorCode::INTERNAL, reason::NO_RESTORE);
      return restore_writers_.xlsx(sf, reverse, out);
  }
}

std::unique_ptr<RestoreAhead> SheetsAdapter::read_ahead_for_restore(OpenFile& derived) const {
  if (!restore_writers_.ahead) return nullptr;
  return restore_writers_.ahead(derived);
}

std::string SheetsAdapter::output_suffix(OpenFile& f) const {
  SheetsFile& sf = as_sheets(f);
  switch (sf.src().kind) {
    case SheetKind::XLSM:
      return ".xlsm";
    case SheetKind::CSV: {
      const std::string name = sf.path.filename().string();
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return ".csv";
      return base::ascii_lower(std::string_view(name).substr(dot));
    }
    default:
      return ".xlsx";
  }
}

RestoreWriters restore_writers() {
  RestoreWriters writers;
  writers.xlsx = [](SheetsFile& sf, const restore::ReverseMap& reverse,
                    const std::filesystem::path& out) {
    auto counts = std::make_shared<restore::RestoreCounts>();
    restore::restore_xlsx(sf, reverse, out, *counts);
    return counts;
  };
  writers.csv = [](const std::filesystem::path& path, const csv::CsvDialect& dialect,
                   const restore::ReverseMap& reverse, const std::filesystem::path& out,
                   CancelToken* cancel) {
    auto counts = std::make_shared<restore::RestoreCounts>();
    restore::restore_csv(path, dialect, reverse, out, *counts, cancel);
    return counts;
  };
  writers.ahead = restore::read_cells_ahead;
  return writers;
}

const SheetsAdapter& sheets_adapter() {
  // Made once, under the function's own initialisation guard, which also
  // serialises the process registry's only registration of the family.
  static const std::shared_ptr<const SheetsAdapter> adapter = [] {
    auto made = std::make_shared<SheetsAdapter>(restore_writers());
    registry().register_adapter(made);
    return std::shared_ptr<const SheetsAdapter>(std::move(made));
  }();
  return *adapter;
}

std::shared_ptr<FormatAdapter> register_sheets_adapter(AdapterRegistry& reg) {
  if (&reg == &registry()) {
    sheets_adapter();
  } else {
    const std::vector<std::string> families = reg.families();
    if (std::find(families.begin(), families.end(), FAMILY) == families.end()) {
      reg.register_adapter(std::make_shared<SheetsAdapter>(restore_writers()));
    }
  }
  return reg.get(FAMILY);
}

}  // namespace morva::core::formats::sheets
