#include "morva/api/routes/export_check.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "morva/api/routes/export_plan.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/api/routes/outside_mentions.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/analysis/formula_index.hpp"
#include "morva/core/formats/sheets/analysis/linked.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/validate/mentions.hpp"
#include "morva/core/formats/sheets/validate/report.hpp"
#include "morva/core/formats/sheets/xlsx/reachable.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/report/job.hpp"
#include "morva/core/secrets.hpp"
#include "morva/jobs/pipeline/samples.hpp"

namespace morva::api {

namespace {

namespace sheets = core::formats::sheets;
namespace formulas = sheets::formulas;

bool mentionable(std::string_view code) {
  return std::find(MENTIONABLE.begin(), MENTIONABLE.end(), code) != MENTIONABLE.end();
}

// Wipes the set however the search ends.
struct WipeOnExit {
  core::SecretValueSet& set;
  ~WipeOnExit() { set.wipe(); }
};

bool is_workbook_package(sheets::SheetsFile& sf) {
  const sheets::SheetKind kind = sf.src().kind;
  return kind == sheets::SheetKind::XLSX || kind == sheets::SheetKind::XLSM;
}

// Defined names, tables and charts hold texts of their own (a name's
// constant, a column name, a chart's title) that may quote a zone value.
// Their findings count other items (names only with a mention, charts their
// cached values), so no finding of the scan without originals may ask for
// that search: their presence has to.
bool own_texts_may_mention(sheets::SheetsFile& sf) {
  if (!is_workbook_package(sf)) return false;
  const sheets::xlsx::WorkbookStructure& structure = sf.structure();
  const bool charts = std::any_of(
      structure.sheets.begin(), structure.sheets.end(),
      [](const auto& sheet) { return sheet.charts != 0 || sheet.kind == "chartsheet"; });
  return charts || !structure.defined_names.empty() || !sf.inventory().tables.empty();
}

// The zones' originals as the residual scan searches for them: every text
// value of the targets, normalized.
void collect_originals(sheets::SheetsFile& sf, const std::vector<core::Target>& targets,
                       core::SecretValueSet& originals) {
  auto values = sheets_adapter().iter_values(sf, targets);
  while (auto value = values.next()) {
    const auto* text = std::get_if<std::string>(&value->value().raw());
    if (text != nullptr && !base::strip(*text).empty()) {
      originals.add(core::replace::normalize(*text));
    }
  }
}

// A member name as an error names it: a short token, or nothing.
std::optional<std::string> place_of(const std::optional<std::string>& part) {
  std::optional<std::string> shown = core::report::error_part(part);
  if (shown && shown->size() > 64) shown.reset();
  return shown;
}

// Where the output validation would first meet a mention of each residual
// code in a copy that keeps the workbook's other members as they are, in its
// own order: the worksheets in workbook order (each with its header and
// footer, list validation and hyperlink mentions, in that order, placed at the
// worksheet), then the other members in package order. The mentions are found
// by the validation's own functions, so both read one rule. `tails`: whether
// the worksheets are read for their tails at all.
std::vector<std::pair<std::string, std::string>> mention_places(
    sheets::SheetsFile& sf, const core::replace::LeakMatcher& matcher, bool tails) {
  std::vector<std::pair<std::string, std::string>> places;
  const auto place = [&](std::string_view code, const std::string& member) {
    const bool known =
        std::any_of(places.begin(), places.end(), [&](const auto& p) { return p.first == code; });
    if (!known) places.emplace_back(std::string(code), member);
  };
  const std::shared_ptr<const sheets::xlsx::OoxmlPackage> pkg = sf.shared_package();
  const sheets::xlsx::WorkbookStructure& structure = sf.structure();
  std::set<std::string, std::less<>> skip;
  for (const sheets::xlsx::SheetPart& sheet : structure.sheets) {
    skip.insert(sheet.part);
    if (!tails || !pkg->has(sheet.part)) continue;
    sheets::xlsx::SheetScan scan;
    if (auto pre = sf.prescans.find(sheet.part); pre != sf.prescans.end()) {
      sheets::xlsx::scan_tail(pre->second->tail, scan, &matcher);
    } else {
      core::formats::container::MemberSource src(pkg->open(sheet.part));
      scan = sheets::xlsx::scan_worksheet(src, &matcher, {}, 0, sf.cancel);
    }
    if (scan.header_footer_mentions > 0) place(sheets::xlsx::code::HEADER_FOOTER, sheet.part);
    if (scan.validation_mentions > 0) place(sheets::xlsx::code::DATA_VALIDATION_LIST, sheet.part);
    if (scan.hyperlink_mentions > 0) place(sheets::xlsx::code::HYPERLINKS, sheet.part);
  }
  if (structure.shared_strings_part) skip.insert(*structure.shared_strings_part);
  std::map<std::string, sheets::Mention> mentions = sheets::collect_mentions(*pkg, skip, matcher);
  for (const std::string& name : pkg->names()) {
    auto it = mentions.find(name);
    if (it == mentions.end()) continue;
    place(it->second.code, name);
    sheets::wipe(it->second);
  }
  for (auto& [name, mention] : mentions) sheets::wipe(mention);
  return places;
}

// The members no relationship reaches, in package order. The writer copies
// them untouched, so no cleanup clears what they hold.
std::vector<std::string> unreached_members(sheets::SheetsFile& sf) {
  const std::shared_ptr<const sheets::xlsx::OoxmlPackage> pkg = sf.shared_package();
  const sheets::xlsx::ReachableParts reached(*pkg);
  std::vector<std::string> out;
  for (const std::string& name : pkg->names()) {
    if (!name.ends_with('/') && !reached.contains(name)) out.push_back(name);
  }
  return out;
}

// The unreached members that hold an original, in package order, each with
// the residual code the validation refuses it under; and the mentions found.
struct Unreached {
  std::vector<std::pair<std::string, std::string>> places;  // (code, member)
  std::int64_t mentions = 0;
};

Unreached unreached_mentions(sheets::SheetsFile& sf, const std::vector<std::string>& names,
                             const core::replace::LeakMatcher& matcher) {
  Unreached out;
  std::map<std::string, sheets::Mention> found =
      sheets::collect_plain_mentions(*sf.shared_package(), names, matcher);
  for (const std::string& name : names) {
    auto it = found.find(name);
    if (it == found.end()) continue;
    out.places.emplace_back(it->second.code, name);
    out.mentions += static_cast<std::int64_t>(it->second.texts.size());
  }
  for (auto& [name, mention] : found) sheets::wipe(mention);
  return out;
}

// The check's entry for the unreached members that hold an original: no
// cleanup clears them, so the export is refused with the validation's code at
// the first such member.
Json unreached_entry(const Unreached& unreached) {
  const auto& [code, member] = unreached.places.front();
  Json entry = Json::object();
  entry["code"] = std::string(sheets::UNREACHED_MEMBER);
  entry["count"] = static_cast<std::int64_t>(unreached.places.size());
  entry["mentions"] = unreached.mentions;
  entry["cells"] = Json::array();
  entry["cleanable"] = false;
  entry["recommended"] = false;
  entry["always"] = false;
  entry["cleanup"] = nullptr;
  entry["refusal"] = std::string(sheets::code::LEAK_PREFIX) + code;
  const std::optional<std::string> shown = place_of(member);
  entry["part"] = shown ? Json(*shown) : Json(nullptr);
  return entry;
}

[[noreturn]] void refuse(const std::string& code, const std::string& member) {
  core::Params params;
  params.emplace_back("reason", std::string(sheets::code::LEAK_PREFIX) + code);
  if (auto part = place_of(member)) params.emplace_back("part", *part);
  throw core::MorvaError(core::ErrorCode::VALIDATION_FAILED, std::move(params));
}

// The tail codes: what the worksheets themselves hold besides their cells.
bool in_tails(std::string_view code) {
  return code == sheets::xlsx::code::HEADER_FOOTER ||
         code == sheets::xlsx::code::DATA_VALIDATION_LIST || code == sheets::xlsx::code::HYPERLINKS;
}

// Whether an export may be asked to clean the finding's code.
bool requestable(const core::formats::Finding& finding) {
  return finding.cleanable && core::report::CLEANUP_CODES.contains(finding.code);
}

// Whether leaving the finding's cleanup out, while it holds zone values,
// refuses the export rather than keeping it by the user's choice.
bool cannot_be_kept(const core::formats::Finding& finding) {
  return requestable(finding) && !finding.always &&
         core::report::CLEANUPS_NOT_KEPT.contains(finding.code);
}

// `searched`: whether the zones' originals were looked for; when not, the
// mentions are unknown (null), not zero. `part`: the member where the output
// validation would first meet a mention of this code, if it would meet one:
// only then does the entry name the refusal ("refusal", "part") that leaving
// its cleanup out would bring.
Json residual_entry(const core::formats::Finding& finding, bool searched,
                    const std::optional<std::string>& part) {
  Json cells = Json::array();
  for (const auto& [sheet, ref] : finding.cells) {
    Json cell = Json::object();
    cell["sheet"] = sheet;
    cell["ref"] = ref;
    cells.push_back(std::move(cell));
  }
  Json entry = Json::object();
  entry["code"] = finding.code;
  entry["count"] = finding.count;
  entry["mentions"] = searched ? Json(finding.mentions) : Json(nullptr);
  entry["cells"] = std::move(cells);
  entry["cleanable"] = requestable(finding);
  entry["recommended"] = finding.recommended;
  entry["always"] = finding.always;
  // The code an export names in "cleanups" to clear this finding.
  entry["cleanup"] = requestable(finding) ? Json(finding.code) : Json(nullptr);
  // With a mention and without its cleanup, the export is refused with this
  // reason at this member.
  const bool blocks = searched && cannot_be_kept(finding) && finding.count > 0 &&
                      finding.mentions > 0 && part.has_value();
  entry["refusal"] =
      blocks ? Json(std::string(sheets::code::LEAK_PREFIX) + finding.code) : Json(nullptr);
  const std::optional<std::string> shown = blocks ? place_of(part) : std::nullopt;
  entry["part"] = shown ? Json(*shown) : Json(nullptr);
  return entry;
}

Json formula_entry(const formulas::Finding& finding) {
  Json partners = Json::array();
  for (const auto& [sheet, col] : finding.partners) {
    Json partner = Json::object();
    partner["sheet"] = sheet;
    partner["col"] = col;
    partners.push_back(std::move(partner));
  }
  Json entry = Json::object();
  entry["kind"] = std::string(formulas::to_string(finding.kind));
  entry["sheet"] = finding.sheet;
  entry["col"] = finding.col;
  entry["row1"] = finding.row1;
  entry["row2"] = finding.row2;
  entry["cells"] = finding.cells;
  entry["zones"] = finding.zones;
  entry["functions"] = finding.functions;
  entry["partners"] = std::move(partners);
  return entry;
}

std::string shown(const core::Raw& raw) {
  return sheets::display(std::visit([](const auto& v) -> sheets::CellValue { return v; }, raw));
}

}  // namespace

const formulas::FormulaIndex* formula_index(sheets::SheetsFile& sf, CheckCache& cache) {
  const sheets::SheetKind kind = sf.src().kind;
  if (kind != sheets::SheetKind::XLSX && kind != sheets::SheetKind::XLSM) return nullptr;
  if (!cache.formulas) cache.formulas = formulas::build_index(formulas::worksheet_entries(sf));
  return &*cache.formulas;
}

Json check_open_file(sheets::SheetsFile& sf, const Json& columns, const Json& ranges,
                     const NumericColumns& numeric, CheckCache& cache) {
  std::vector<std::string> tags;
  const std::vector<core::Target> targets = plan_targets(sf, columns, ranges, &tags);
  const formulas::FormulaIndex* index = formula_index(sf, cache);
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  std::vector<core::formats::Finding> found = adapter.scan_residuals(sf, targets);
  const bool search =
      own_texts_may_mention(sf) || std::any_of(found.begin(), found.end(), [](const auto& f) {
        return f.count != 0 && !f.always && mentionable(f.code);
      });
  std::map<std::string, std::string> places;
  const std::vector<std::string> unreached =
      is_workbook_package(sf) ? unreached_members(sf) : std::vector<std::string>{};
  std::optional<Json> unreached_found;
  if (search || !unreached.empty()) {
    core::SecretValueSet originals;
    const WipeOnExit wipe{originals};
    collect_originals(sf, targets, originals);
    const core::replace::LeakMatcher matcher(originals);
    if (!unreached.empty()) {
      const Unreached held = unreached_mentions(sf, unreached, matcher);
      if (!held.places.empty()) unreached_found = unreached_entry(held);
    }
    if (search) {
      found = adapter.scan_residuals(sf, targets, &originals);
      const bool mentioned = std::any_of(found.begin(), found.end(),
                                         [](const auto& f) { return f.mentions > 0 && !f.always; });
      if (mentioned && is_workbook_package(sf)) {
        const bool tails = std::any_of(found.begin(), found.end(), [](const auto& f) {
          return f.mentions > 0 && in_tails(f.code);
        });
        for (auto& [code, member] : mention_places(sf, matcher, tails))
          places.emplace(code, member);
      }
    }
  }
  Json residuals = Json::array();
  for (const core::formats::Finding& finding : found) {
    if (finding.code == "sensitive_outside_zones") continue;
    if (finding.count == 0 && finding.mentions == 0) continue;
    const auto place = places.find(finding.code);
    Json entry = residual_entry(
        finding, search,
        place == places.end() ? std::nullopt : std::optional<std::string>(place->second));
    // A place that holds zone values though it counts no item of its kind (a
    // chart's title, the chart without cached values) is one to clean all the
    // same: the export finds it and warns when it is kept.
    if (finding.count == 0) entry["count"] = finding.mentions;
    residuals.push_back(std::move(entry));
  }
  if (unreached_found) residuals.push_back(std::move(*unreached_found));
  Json answer = Json::object();
  if (index == nullptr) {
    answer["supported"] = false;
    answer["formulas"] = 0;
    answer["findings"] = Json::array();
    answer["residuals"] = std::move(residuals);
    answer["outside"] = outside_mentions(sf, targets);
    return answer;
  }
  std::vector<formulas::Zone> zones;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto zone = std::find_if(zones.begin(), zones.end(),
                             [&](const formulas::Zone& z) { return z.tag == tags[i]; });
    if (zone == zones.end()) {
      zones.push_back(formulas::Zone{tags[i], {}});
      zone = std::prev(zones.end());
    }
    for (const core::LocatorPtr& locator : targets[i].locators()) {
      if (const sheets::CellRange* r = sheets::as_cell_range(*locator)) {
        zone->rects.push_back(formulas::Rect{r->sheet, r->row1, r->col1, r->row2, r->col2});
      }
    }
  }
  Json findings = Json::array();
  for (const formulas::Finding& finding : formulas::linked(*index, zones, numeric)) {
    findings.push_back(formula_entry(finding));
  }
  answer["supported"] = true;
  answer["residuals"] = std::move(residuals);
  answer["formulas"] = index->formulas;
  answer["findings"] = std::move(findings);
  answer["outside"] = outside_mentions(sf, targets);
  return answer;
}

void refuse_foreseen_leaks(sheets::SheetsFile& sf, const std::vector<core::Target>& targets,
                           const std::optional<std::vector<std::string>>& cleanups) {
  if (!is_workbook_package(sf)) return;
  // What no cleanup clears is refused whatever was asked. The validation
  // meets the unreached members among the other members in package order;
  // a left-out cleanup's first place may come before them, so both are
  // weighed below.
  std::optional<std::pair<std::string, std::string>> unreached_first;
  if (const std::vector<std::string> unreached = unreached_members(sf); !unreached.empty()) {
    core::SecretValueSet originals;
    const WipeOnExit wipe{originals};
    collect_originals(sf, targets, originals);
    const core::replace::LeakMatcher matcher(originals);
    Unreached held = unreached_mentions(sf, unreached, matcher);
    if (!held.places.empty()) unreached_first = held.places.front();
  }
  const auto refuse_unreached = [&] {
    if (unreached_first) refuse(unreached_first->first, unreached_first->second);
  };
  if (!cleanups) return refuse_unreached();
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  const auto left_out = [&](const core::formats::Finding& f) {
    return cannot_be_kept(f) && f.count > 0 &&
           std::find(cleanups->begin(), cleanups->end(), f.code) == cleanups->end();
  };
  std::vector<core::formats::Finding> found = adapter.scan_residuals(sf, targets);
  const bool search = std::any_of(found.begin(), found.end(), [&](const auto& f) {
    return left_out(f) && mentionable(f.code);
  });
  if (!search) return refuse_unreached();
  core::SecretValueSet originals;
  const WipeOnExit wipe{originals};
  collect_originals(sf, targets, originals);
  found = adapter.scan_residuals(sf, targets, &originals);
  std::set<std::string, std::less<>> refused;
  for (const core::formats::Finding& f : found) {
    if (left_out(f) && f.mentions > 0) refused.insert(f.code);
  }
  if (refused.empty()) return refuse_unreached();
  const bool tails = std::any_of(refused.begin(), refused.end(),
                                 [](const std::string& code) { return in_tails(code); });
  const core::replace::LeakMatcher matcher(originals);
  std::optional<std::pair<std::string, std::string>> first;
  for (auto& [code, member] : mention_places(sf, matcher, tails)) {
    if (refused.contains(code)) {
      first.emplace(code, member);
      break;
    }
  }
  // A mention the validation would not meet refuses nothing.
  if (!first) return refuse_unreached();
  if (unreached_first) {
    // The one the validation meets first, in package order (worksheets'
    // tails are placed at their worksheet, which precedes no unreached
    // member that comes before it in the package either).
    const auto& names = sf.shared_package()->names();
    const auto at = [&](const std::string& member) {
      return std::find(names.begin(), names.end(), member) - names.begin();
    };
    if (at(unreached_first->second) < at(first->second)) refuse_unreached();
  }
  refuse(first->first, first->second);
}

Json samples_of(sheets::SheetsFile& sf, const Json& columns, const Json& ranges,
                std::span<const std::uint8_t> secret) {
  std::vector<std::string> tags;
  const std::vector<core::Target> targets = plan_targets(sf, columns, ranges, &tags);
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  const std::vector<std::uint8_t> key(secret.begin(), secret.end());
  core::pipeline::SamplePairs pairs;
  {
    core::replace::KeyedSecret session(key);
    pairs = core::pipeline::sample_fakes(adapter, sf, targets, session, shown);
  }
  core::formats::NameMap names;
  {
    core::replace::KeyedSecret session(key);
    names = core::pipeline::proposed_names(adapter, sf, targets, session,
                                           std::string(core::fake::DEFAULT_LANG),
                                           core::report::PREVIEW_MAX_VALUES);
  }
  Json zones = Json::object();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Json& list = zones[tags[i]];
    if (list.is_null()) list = Json::array();
    const auto of_target = std::find_if(pairs.begin(), pairs.end(), [&](const auto& entry) {
      return entry.first == targets[i].id();
    });
    if (of_target == pairs.end()) continue;
    for (const auto& sample : of_target->second) {
      if (list.size() >= SAMPLES_PER_ZONE) break;
      const std::string& before = sample.first;
      const bool seen = std::any_of(list.begin(), list.end(),
                                    [&](const Json& pair) { return pair["from"] == before; });
      if (seen) continue;
      Json pair = Json::object();
      pair["from"] = before;
      pair["to"] = sample.second;
      list.push_back(std::move(pair));
    }
  }
  // The originals leave only in the answer; the working copies are cleansed.
  for (auto& [id, list] : pairs) {
    for (auto& [before, after] : list) {
      base::cleanse_capacity(before);
      base::cleanse_capacity(after);
    }
  }
  pairs.clear();
  Json sheets_out = Json::object();
  for (const auto& [id, name] : names) sheets_out[id] = name;
  Json answer = Json::object();
  answer["zones"] = std::move(zones);
  answer["sheets"] = std::move(sheets_out);
  return answer;
}

}  // namespace morva::api
