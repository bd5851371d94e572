/*
 * Converts replacement targets to JSON and back. Encoding writes what the targets hold without
 * checking it, while decoding takes nothing for granted: the shape of an element, its locators'
 * bounds, its sheet ids and its options are checked before a target is returned. A refusal raised
 * here is an invalid plan error with a fixed reason that does not repeat the input. The first bad
 * element ends the decoding, so callers get all targets or none.
 */
#include "morva/core/formats/sheets/adapter/key_targets.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "morva/base/overload.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/reasons.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/profile.hpp"
#include "morva/core/reasons.hpp"
#include "morva/core/replace/options.hpp"

namespace morva::core::formats::sheets {

using Json = nlohmann::ordered_json;

std::vector<Json> encode_targets(const std::vector<Target>& targets) {
  std::vector<Json> out;
  out.reserve(targets.size());
  for (const Target& t : targets) {
    Json locators = Json::array();
    for (const LocatorPtr& l : t.locators()) locators.push_back(locator_to_json(*l));
    Json entry = Json::object();
    entry["id"] = t.id();
    entry["strategy"] = t.strategy();
    entry["options"] = t.options();
    entry["locators"] = std::move(locators);
    out.push_back(std::move(entry));
  }
  return out;
}

namespace {

[[noreturn]] void bad_targets() {
  raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGETS);
}

// Tests the upper limit only; the lower bound and the order of the two ends are checked by the
// caller or when the range is made.
void check_row(std::int64_t row) {
  if (row > xlsx::MAX_ROW) bad_targets();
}

void check_col(std::int64_t col) {
  if (col > xlsx::MAX_COL) bad_targets();
}

// A locator's bounds against the sheet limits and its sheet against the
// file's; the shape of a cell range was checked when it was made.
void check_locator(const Locator& l, const std::set<std::string, std::less<>>& sheets) {
  // Each branch checks its own bounds and returns the address of the locator's sheet id, or null
  // when it names no sheet. The null branches spell out their return type because the overloads
  // must agree on one.
  const std::string* sheet =
      visit_locator(l, base::Overload{
                           [](const CellRange& r) {
                             check_row(r.row2);
                             check_col(r.col2);
                             return &r.sheet;
                           },
                           [](const WholeColumns& c) {
                             // With col1 at least 1 and not past col2, testing col2 against the
                             // limit covers both ends. Columns 3 to 2 are refused here.
                             if (c.col1 < 1 || c.col2 < c.col1) bad_targets();
                             check_col(c.col2);
                             return &c.sheet;
                           },
                           [](const WholeRows& w) {
                             if (w.row1 < 1 || w.row2 < w.row1) bad_targets();
                             check_row(w.row2);
                             return &w.sheet;
                           },
                           [](const TableColumns& t) -> const std::string* {
                             for (const std::int64_t p : t.columns) {
                               if (p < 1) bad_targets();
                               check_col(p);
                             }
                             return nullptr;
                           },
                           [](const Locator&) -> const std::string* { return nullptr; },
                       });
  if (sheet != nullptr && !sheets.contains(*sheet)) {
    raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_SHEET);
  }
}

// A table has at most MAX_COL columns, so a longer "columns" list can only
// repeat positions; refused before a position is read, since every listed
// position becomes a zone of its own that each pass goes through.
void check_column_count(const Json& l) {
  // Other shapes pass through, as locator_from_json reads the element next.
  if (!l.is_object()) return;
  auto it = l.find("columns");
  if (it != l.end() && it->is_array() && it->size() > static_cast<std::size_t>(xlsx::MAX_COL)) {
    bad_targets();
  }
}

// Whether `v` nests deeper than `room` levels; stops descending there.
bool too_deep(const Json& v, int room) {
  // Plain values take no level. With room 1, {"a":1} passes, but {"a":{"b":1}} reaches the inner
  // object with room 0 and is too deep.
  if (!v.is_structured()) return false;
  if (room == 0) return true;
  for (const Json& child : v) {
    if (too_deep(child, room - 1)) return true;
  }
  return false;
}

Target decode_one(const Json& element, const std::set<std::string, std::less<>>& sheets) {
  if (!element.is_object()) bad_targets();
  auto locators_it = element.find("locators");
  if (locators_it == element.end() || !locators_it->is_array()) bad_targets();
  std::vector<LocatorPtr> locators;
  for (const Json& l : *locators_it) {
    // The order matters: the count is tested on the raw JSON before a locator is built from it,
    // and the bounds need the built locator.
    check_column_count(l);
    LocatorPtr locator = locator_from_json(l);
    check_locator(*locator, sheets);
    locators.push_back(std::move(locator));
  }

  auto id_it = element.find("id");
  if (id_it == element.end()) bad_targets();
  // A missing id and an id of the wrong type give different reasons.
  if (!id_it->is_string())
    raise_error(ErrorCode::INVALID_PLAN, ::morva::core::reason::BAD_TARGET_ID);

  std::string strategy = "auto";
  // Only a missing key takes the default; a null is present but not a string, so it is refused.
  if (auto it = element.find("strategy"); it != element.end()) {
    if (!it->is_string()) bad_targets();
    strategy = it->get<std::string>();
  }
  Json options = Json::object();
  if (auto it = element.find("options"); it != element.end()) {
    if (!it->is_object() || too_deep(*it, MAX_OPTIONS_DEPTH)) bad_targets();
    options = *it;
  }
  Target target(id_it->get<std::string>(), "sheets", std::move(locators), {}, std::move(strategy),
                std::move(options));
  try {
    // Run for its checks alone, and the result is dropped. Options that cannot be read are thus
    // refused now, under the same reason as other malformed targets.
    replace::TargetOptions::from_target(target);
  } catch (const MorvaError&) {
    bad_targets();
  }
  return target;
}

}  // namespace

std::vector<Target> decode_targets(SheetsFile& sf, const Json& data) {
  std::set<std::string, std::less<>> sheets;
  // Collected once, so the locators of all elements are checked against the same set of ids.
  for (const SheetInfo& s : sf.inventory().sheets) sheets.insert(s.id);
  // Anything but an array counts as having no targets, just like an empty one.
  if (!data.is_array() || data.empty()) raise_error(ErrorCode::INVALID_PLAN, reason::NO_TARGETS);
  std::vector<Target> out;
  out.reserve(data.size());
  for (const Json& element : data) out.push_back(decode_one(element, sheets));
  return out;
}

}  // namespace morva::core::formats::sheets
