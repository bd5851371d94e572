/*
 * Works out, for a sheet file and the zones chosen in it, what an export would leave behind and
 * what the replacements would look like. Both entry points start from plan_targets, whose tags run
 * parallel to its targets, so targets with the same tag are merged into one zone of the answer.
 * The check combines a residual scan, the links between formulas and zones, and mentions outside
 * the zones; its formula index stays in the caller's cache for later checks. The samples come from
 * trial replacements under the given secret. Original values collected on the way are wiped after
 * use.
 */
#include "morva/api/export_check.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "morva/api/export_plan.hpp"
#include "morva/api/file_routes.hpp"
#include "morva/api/outside_mentions.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/adapter/frame.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/detect.hpp"
#include "morva/core/formats/sheets/formula_index.hpp"
#include "morva/core/formats/sheets/linked.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/pipeline/samples.hpp"
#include "morva/core/replace/session.hpp"
#include "morva/core/report/job.hpp"
#include "morva/core/secrets.hpp"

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

// `searched`: whether the zones' originals were looked for; when not, the
// mentions are unknown (null), not zero.
Json residual_entry(const core::formats::Finding& finding, bool searched) {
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
  entry["cleanable"] = finding.cleanable;
  entry["recommended"] = finding.recommended;
  entry["always"] = finding.always;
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

// Every alternative of the raw variant must convert to a CellValue, since the visitor returns that
// one type for all of them.
std::string shown(const core::Raw& raw) {
  return sheets::display(std::visit([](const auto& v) -> sheets::CellValue { return v; }, raw));
}

}  // namespace

// Returns null for kinds other than XLSX and XLSM, which the check reports as unsupported. The
// pointer leads into the cache, so it is good only while the cache lives and its index is not
// replaced. The index is not tied to a file: a cache used with a second file would hand back the
// first file's formulas, so keep one cache per file.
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
  // This first pass runs without originals and only shows which residuals exist; its result
  // decides whether the zones' values have to be read at all.
  std::vector<core::formats::Finding> found = adapter.scan_residuals(sf, targets);
  // One finding is enough to start the search, but it must meet all three conditions. A file whose
  // only finding has count 3 and `always` set gets no second scan, and its mentions stay null.
  const bool search = std::any_of(found.begin(), found.end(), [](const auto& f) {
    return f.count != 0 && !f.always && mentionable(f.code);
  });
  if (search) {
    core::SecretValueSet originals;
    // Declared after the set, so it is destroyed before it and wipes a set that still exists, also
    // when reading the values or the second scan throws.
    const WipeOnExit wipe{originals};
    auto values = adapter.iter_values(sf, targets);
    while (auto value = values.next()) {
      const auto* text = std::get_if<std::string>(&value->value().raw());
      // Values that are not strings, and strings of blanks only, are left out. The strip serves
      // this test alone: what is added is the normalized form of the full text.
      if (text != nullptr && !base::strip(*text).empty()) {
        originals.add(core::replace::normalize(*text));
      }
    }
    // The second scan replaces the first result whole, so counts and mentions in the answer come
    // from the same pass.
    found = adapter.scan_residuals(sf, targets, &originals);
  }
  Json residuals = Json::array();
  for (const auto& finding : found) {
    if (finding.count > 0 && finding.code != "sensitive_outside_zones") {
      residuals.push_back(residual_entry(finding, search));
    }
  }
  Json answer = Json::object();
  // Without an index the answer keeps the same five keys: no formulas and no findings, but
  // residuals and outside mentions are still reported.
  if (index == nullptr) {
    answer["supported"] = false;
    answer["formulas"] = 0;
    answer["findings"] = Json::array();
    answer["residuals"] = std::move(residuals);
    answer["outside"] = outside_mentions(sf, targets);
    return answer;
  }
  std::vector<formulas::Zone> zones;
  // Groups the targets by tag in order of first appearance: tags A, B, A give two zones, with the
  // rectangles of the first and third target both in A.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto zone = std::find_if(zones.begin(), zones.end(),
                             [&](const formulas::Zone& z) { return z.tag == tags[i]; });
    if (zone == zones.end()) {
      zones.push_back(formulas::Zone{tags[i], {}});
      // The push may move the vector's storage, so the iterator is taken anew instead of reusing
      // the one from the search.
      zone = std::prev(zones.end());
    }
    for (const core::LocatorPtr& locator : targets[i].locators()) {
      // A locator that is not a cell range adds no rectangle, yet its zone stays in the list.
      if (const auto* r = dynamic_cast<const sheets::CellRange*>(locator.get())) {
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

Json samples_of(sheets::SheetsFile& sf, const Json& columns, const Json& ranges,
                std::span<const std::uint8_t> secret) {
  std::vector<std::string> tags;
  const std::vector<core::Target> targets = plan_targets(sf, columns, ranges, &tags);
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  const std::vector<std::uint8_t> key(secret.begin(), secret.end());
  core::pipeline::SamplePairs pairs;
  {
    core::replace::Session session(key);
    pairs = core::pipeline::sample_fakes(adapter, sf, targets, session, shown);
  }
  core::formats::NameMap names;
  {
    // A new session from the same key, so the name proposals do not depend on what the sampling
    // pass left in its own session.
    core::replace::Session session(key);
    names = core::pipeline::proposed_names(adapter, sf, targets, session,
                                           std::string(core::fake::DEFAULT_LANG),
                                           core::report::PREVIEW_MAX_VALUES);
  }
  Json zones = Json::object();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Json& list = zones[tags[i]];
    // Indexing by a new tag creates a null entry. Making it an array here, before the target's
    // samples are looked up, lets a zone without samples appear as an empty list.
    if (list.is_null()) list = Json::array();
    const auto of_target = std::find_if(pairs.begin(), pairs.end(), [&](const auto& entry) {
      return entry.first == targets[i].id();
    });
    if (of_target == pairs.end()) continue;
    for (const auto& sample : of_target->second) {
      // The limit counts the zone's whole list, so targets sharing a tag share it: once the first
      // has filled the list, the next adds nothing.
      if (list.size() >= SAMPLES_PER_ZONE) break;
      const std::string& before = sample.first;
      // An original is listed once per zone, with the replacement met first, even when it comes
      // from two targets of that zone.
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
  // Must follow the cleansing: clearing first would release the strings with their text still in
  // memory.
  pairs.clear();
  Json sheets_out = Json::object();
  for (const auto& [id, name] : names) sheets_out[id] = name;
  Json answer = Json::object();
  answer["zones"] = std::move(zones);
  answer["sheets"] = std::move(sheets_out);
  return answer;
}

}  // namespace morva::api
