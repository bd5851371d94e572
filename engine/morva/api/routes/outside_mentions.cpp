/*
 * Makes two passes over the workbook: the first gathers the normalised texts of the targets into a
 * set, the second tests the cells the targets do not cover against a matcher built from that set.
 * The matcher needs the full set, so the passes cannot be merged. Hits are grouped under a (sheet
 * position, column) key, and the map's own ordering of that key gives the order of the answer.
 */
#include "morva/api/routes/outside_mentions.hpp"

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "morva/api/routes/file_routes.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/adapter/targets.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/secrets.hpp"

namespace morva::api {

namespace {

namespace sheets = core::formats::sheets;

struct Wipe {
  core::SecretValueSet& set;
  ~Wipe() { set.wipe(); }
};

struct Column {
  std::int64_t count = 0;
  std::set<std::int64_t> rows;  // the first MENTION_CELLS rows
};

bool inside(const sheets::Resolved& resolved, const core::Where& where) {
  const auto zones = resolved.zones.find(where.part);
  return zones != resolved.zones.end() && zones->second.lookup(where.row, where.col) != nullptr;
}

}  // namespace

Json outside_mentions(sheets::SheetsFile& sf, const std::vector<core::Target>& targets) {
  const sheets::SheetsAdapter& adapter = sheets_adapter();
  Json out = Json::array();
  core::SecretValueSet originals;
  // Locals die in reverse order, so the matcher built below goes first, then this guard wipes the
  // set, then the set itself goes. Declared before the set, the guard would touch a dead object.
  const Wipe wipe{originals};
  auto values = adapter.iter_values_any_order(sf, targets);
  while (auto value = values.next()) {
    const std::string* text = value->value().text();
    if (text != nullptr && !base::strip(*text).empty()) {
      originals.add(core::replace::normalize(*text));
    }
  }
  if (originals.empty()) return out;
  const core::replace::LeakMatcher matcher(originals);
  const sheets::Resolved resolved = sheets::resolve_targets(sf, targets);

  std::map<std::string, std::size_t> order;
  // The size is read before the insertion, so ids get 0, 1, 2 and so on. A repeated id adds
  // nothing and leaves no gap, which keeps every position within `ids` below.
  for (const sheets::SheetInfo& s : sf.inventory().sheets) order.emplace(s.id, order.size());
  std::map<std::pair<std::size_t, std::int64_t>, Column> found;
  auto cells = adapter.iter_values_any_order(sf, sheets::whole_targets(sf));
  while (auto cell = cells.next()) {
    const core::Where& where = cell->where();
    const std::string* text = cell->value().text();
    // A zone's own cells hold the searched values, so without the inside test they would report
    // themselves.
    if (text == nullptr || inside(resolved, where) || !matcher.contains(*text)) continue;
    const auto sheet = order.find(where.part);
    if (sheet == order.end()) continue;
    Column& column = found[{sheet->second, where.col}];
    ++column.count;
    column.rows.insert(where.row);
    // Cells may come in any order, so the largest row is dropped each time: with 3, 5, 8, 9, 12
    // held, row 4 pushes out 12. The count still includes the dropped row.
    if (column.rows.size() > MENTION_CELLS) column.rows.erase(std::prev(column.rows.end()));
  }

  std::vector<std::string> ids(order.size());
  for (const auto& [id, at] : order) ids[at] = id;
  for (const auto& [key, column] : found) {
    const std::string& sheet = ids[key.first];
    Json refs = Json::array();
    for (const std::int64_t row : column.rows) {
      Json ref = Json::object();
      ref["sheet"] = sheet;
      ref["ref"] = sheets::xlsx::index_to_col(key.second) + std::to_string(row);
      refs.push_back(std::move(ref));
    }
    Json entry = Json::object();
    entry["sheet"] = sheet;
    entry["col"] = key.second;
    entry["count"] = column.count;
    entry["cells"] = std::move(refs);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace morva::api
