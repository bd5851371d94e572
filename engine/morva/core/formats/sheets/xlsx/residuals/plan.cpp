/*
 * Turns the chosen cleanups into a plan: parts to drop, parts to replace by a stream, edits per
 * part, and transforms for the tail of a sheet. build_plan mostly registers functions; they run
 * later, when apply and tail are called, in an order that matters because each works on the
 * previous one's output. Several of them keep pointers to the caller's sheets and replacement
 * source, so both must outlive the plan. Cleanups known to take effect at planning go into
 * `applied`, while those that depend on the bytes met are noted in the shared `changed` set as the
 * functions run.
 */
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

#include <optional>
#include <ostream>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/cleanups.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/filter_values.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pictures_macros.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/plan.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/rule_texts.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scrub.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/table_columns.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/validation_lists.hpp"
#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

// The column key joins sheet id and column, so sheet "s1" and column 3 give "s1:3". A column
// without a label gets an empty one.
LocatedValue as_zone_cell(const SheetInfo& sheet, const std::string& target_id, std::int64_t row,
                          std::int64_t col, const std::string& text) {
  std::string label;
  if (const auto it = sheet.labels.find(col); it != sheet.labels.end()) label = it->second;
  return LocatedValue(target_id, Where{sheet.sheet_id, row, col},
                      Value(text, ValueKind::UNKNOWN_TEXT),
                      sheet.sheet_id + ":" + std::to_string(col), std::move(label));
}

// The column labels are left out of the printed form.
std::string to_string(const SheetInfo& sheet) {
  return "SheetInfo(sheet_id=" + sheet.sheet_id + ", part=" + sheet.part +
         ", zones=" + (sheet.zones ? to_string(*sheet.zones) : std::string("None")) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetInfo& sheet) {
  return os << to_string(sheet);
}

// Edits of a part run in the order they are registered here, so a cleanup that must see the result
// of others has to be added after them.
void CleanupPlan::edit(const std::string& part, Edit fn) {
  edits[part].push_back(std::move(fn));
}

// Each edit reads a view of `data` and returns a new string, which replaces `data` only after the
// edit is done. A part without edits comes back as it was.
std::string CleanupPlan::apply(std::string_view part, std::string data) const {
  auto it = edits.find(part);
  if (it == edits.end()) return data;
  for (const Edit& fn : it->second) data = fn(data);
  return data;
}

// The settled tails run after all of `tails`, although build_plan registers them first. Filter
// values and rule texts are therefore set on a tail whose header, lists and hyperlinks have
// already been cleaned.
std::string CleanupPlan::tail(std::string_view part, std::string data) const {
  for (const TailEdit& fn : tails) data = fn(part, data);
  for (const TailEdit& fn : settled_tails) data = fn(part, data);
  return data;
}

// Complete only after the edits and tails have run, since `changed` is filled by them; before that
// it holds little more than the codes settled at planning.
CodeSet CleanupPlan::effects() const {
  CodeSet all = applied;
  all.insert(changed->begin(), changed->end());
  return all;
}

namespace {

bool is_sheet_rels(std::string_view low) {
  return low.starts_with("xl/worksheets/_rels/") && low.ends_with(".rels");
}

// An edit that notes `code` among the changed cleanups when it changes bytes.
Edit noting(Edit edit, std::string code, std::shared_ptr<CodeSet> changed) {
  // The set is held by shared pointer, so the edit still reaches the plan's own set after
  // build_plan has returned.
  return [edit = std::move(edit), code = std::move(code),
          changed = std::move(changed)](std::string_view data) {
    std::string out = edit(data);
    if (out != data) changed->insert(code);
    return out;
  };
}

// The codes whose cleanup keeps its parts and clears every mention in them.
bool scrubbed(std::string_view code) {
  return code == code::DOC_PROPERTIES || code == code::PIVOT_CACHE || code == code::CHART_CACHE ||
         code == code::COMMENTS || code == code::EXTERNAL_LINKS;
}

}  // namespace

CleanupPlan build_plan(const OoxmlPackage& pkg, const CodeSet& cleanups,
                       const std::vector<SheetInfo>& sheets,
                       const std::map<std::string, std::string>& sheet_ids,
                       ReplacementSource& fakes, const Styles& styles) {
  CleanupPlan plan;
  std::vector<std::string> names;
  for (const std::string& name : pkg.names()) {
    // Directory entries of the package have no content to edit.
    if (!name.ends_with('/')) names.push_back(name);
  }
  std::map<std::string, const SheetInfo*, std::less<>> by_part;
  std::map<std::string, const SheetInfo*> by_id;
  for (const SheetInfo& sheet : sheets) {
    by_part[sheet.part] = &sheet;
    by_id[sheet.sheet_id] = &sheet;
  }
  CodeSet chosen = cleanups;
  // Document properties are cleaned whether or not the caller chose them.
  chosen.emplace(code::DOC_PROPERTIES);

  if (chosen.contains(code::VBA_CODE)) {
    for (const std::string& name : names) {
      if (is_macro_part(name)) plan.drop.insert(name);
    }
    // Without a macro part nothing is edited and the code is not reported as applied.
    if (!plan.drop.empty()) {
      std::vector<std::string> kept;
      for (const std::string& name : names) {
        if (!plan.drop.contains(name)) kept.push_back(name);
      }
      plan.edit("[Content_Types].xml", content_types_without_macros(plan.drop, kept));
      plan.applied.emplace(code::VBA_CODE);
      for (const std::string& name : kept) {
        const std::string low = base::ascii_lower(name);
        // Relationship parts may still point at the dropped parts, and drawings and control
        // properties may name a macro, so the kept ones are cleaned as well.
        if (low.ends_with(".rels") && low.find("_rels/") != std::string::npos) {
          plan.edit(name, clean_macro_rels);
        } else if ((low.starts_with("xl/drawings/") || low.starts_with("xl/ctrlprops/")) &&
                   low.find("/_rels/") == std::string::npos) {
          plan.edit(name, clean_macro_links);
        }
      }
    }
  }

  const bool images = chosen.contains(code::IMAGES);
  const bool hyperlinks = chosen.contains(code::HYPERLINKS);
  // What every pivot cache needs, read once: the tables drawn from each cache
  // and the names a cache source may be given by.
  std::optional<TablesByCache> pivot_tables;
  std::optional<SourceNames> source_names_of;
  for (const std::string& name : names) {
    const std::string low = base::ascii_lower(name);
    // This variable does not hide the constants: lookup of a name before `::` ignores variables,
    // so `code::IMAGES` still works beside it.
    const std::optional<std::string_view> code = part_code(name);
    // No `continue` here: a drawing part also goes through the checks below and may get a further
    // edit for its own code.
    if (images && low.starts_with("xl/drawings/") && low.find("/_rels/") == std::string::npos) {
      if (low.ends_with(".xml")) {
        plan.edit(name, clean_picture_text);
      } else if (low.ends_with(".vml")) {
        plan.edit(name, clean_vml_pictures);
      }
    }
    // An empty optional compares unequal to every code, so a part without a code falls through.
    if (images && code == code::IMAGES) {
      plan.streams[name] = picture_stream(name);
      plan.applied.emplace(code::IMAGES);
      continue;
    }
    const bool chosen_code = code && chosen.contains(*code);
    // A sheet's relationship part passes for hyperlinks even when it has no chosen code of its
    // own.
    if (!chosen_code && !(hyperlinks && is_sheet_rels(low))) continue;
    if (code == code::DOC_PROPERTIES) {
      if (low.ends_with("core.xml")) {
        plan.edit(name, clean_core);
      } else if (low.ends_with("app.xml")) {
        plan.edit(name, clean_app);
      } else if (low.ends_with("custom.xml")) {
        plan.edit(name, clean_custom);
      } else if (low.starts_with("docprops/thumbnail")) {
        plan.streams[name] = picture_stream(name);
      }
    } else if (code == code::COMMENTS && low.ends_with(".xml")) {
      plan.edit(name, low.starts_with("xl/persons/") ? Edit(clean_persons) : Edit(clean_comments));
    } else if (code == code::CHART_CACHE) {
      plan.edit(name, clean_chart);
    } else if (code == code::EXTERNAL_LINKS && low.ends_with(".xml")) {
      plan.edit(name, clean_external_link);
    } else if (code == code::PIVOT_CACHE && low.find("pivotcachedefinition") != std::string::npos &&
               low.ends_with(".xml")) {
      // Both optionals are filled together, so testing one is enough, and a package without a
      // cache to clean never pays for the reading.
      if (!pivot_tables) {
        pivot_tables = pivot_tables_by_cache(pkg);
        source_names_of = source_names(pkg);
      }
      // The plan itself is handed over because one cache definition leads to other parts too. A
      // records stream planned here is looked up again in the scrub below.
      plan_pivot(pkg, plan, name, by_id, sheet_ids, *source_names_of, *pivot_tables, fakes, styles);
    } else if (is_sheet_rels(low)) {
      // HYPERLINKS is reported only if the edit changes bytes, so a sheet whose relationships hold
      // no links does not count as cleaned.
      plan.edit(name, noting(clean_hyperlink_rels, std::string(code::HYPERLINKS), plan.changed));
    }
    // Reached for chosen codes only; a relationship part let in just for hyperlinks adds nothing
    // here.
    if (chosen_code) plan.applied.emplace(*code);
  }

  // A table's column names must equal its header cells, and the values its
  // filter picks are its cells' texts, whatever cleanups were chosen: where a
  // zone fakes those cells, the table takes the fakes. So do a sheet's own
  // filter and the texts its conditional formats mark, in the sheet's tail.
  struct Settled {
    FilterValueOf filter;
    RuleTextOf rule;
  };
  // Shared, because the tail function that reads it runs after this call has returned.
  auto filtered = std::make_shared<std::map<std::string, Settled, std::less<>>>();
  for (const SheetInfo& sheet : sheets) {
    // A sheet without zones has no faked cells, so its tables, filters and rule texts keep their
    // values.
    if (!sheet.zones || sheet.zones->empty() || !pkg.has(sheet.part)) continue;
    filtered->emplace(
        sheet.part, Settled{decided_filter_fakes(sheet, fakes), decided_rule_fakes(sheet, fakes)});
    for (const Relationship& rel : pkg.rels(sheet.part)) {
      if (rel.type != "table" || rel.external || !pkg.has(rel.target) ||
          plan.drop.contains(rel.target))
        continue;
      // Runs when the table part is written, not now, and reads the sheet and the replacement
      // source through pointers. The column names are replaced first and the filter values in the
      // result.
      plan.edit(rel.target, [info = &sheet, fakes = &fakes](std::string_view data) {
        return with_filter_values(table_with_faked_columns(data, *info, *fakes),
                                  filter_fakes(*info, *fakes));
      });
    }
  }
  if (!filtered->empty()) {
    plan.settled_tails.push_back([filtered](std::string_view part, std::string_view tail) {
      const auto found = filtered->find(part);
      // A part that is not a zoned sheet keeps its tail unchanged.
      if (found == filtered->end()) return std::string(tail);
      return with_rule_texts(with_filter_values(tail, found->second.filter), found->second.rule);
    });
  }

  // Last, after every other edit of a part: what a kept part still holds of
  // the originals (a chart's titles, a cache's field names, a table's
  // captions) goes too.
  if (const SecretValueSet* originals = fakes.originals();
      originals != nullptr && !originals->empty()) {
    // One matcher is built for all parts and shared by the functions that outlive this block.
    auto matcher = std::make_shared<const replace::LeakMatcher>(*originals);
    for (const std::string& name : names) {
      const std::optional<std::string_view> code = part_code(name);
      if (!code || !chosen.contains(*code) || !scrubbed(*code) || plan.drop.contains(name))
        continue;
      // A streamed part is scrubbed by wrapping its stream instead of adding an edit. This needs
      // the streams to be planned already, so the loop must stay behind the one that plans the
      // caches.
      if (auto stream = plan.streams.find(name); stream != plan.streams.end()) {
        // A cache's records; a picture's stream is no text.
        if (code == code::PIVOT_CACHE) stream->second = scrub_stream(stream->second, matcher);
        continue;
      }
      const std::string low = base::ascii_lower(name);
      // Other parts, such as relationships, are not scrubbed as text.
      if (!low.ends_with(".xml") && !low.ends_with(".vml")) continue;
      plan.edit(name, [matcher](std::string_view data) { return scrub_mentions(data, *matcher); });
    }
  }

  const bool header_footer = chosen.contains(code::HEADER_FOOTER);
  const bool lists = chosen.contains(code::DATA_VALIDATION_LIST);
  if (header_footer || lists || hyperlinks) {
    // The sheets as they are now: the tail transform outlives this call.
    auto listed = std::make_shared<std::map<std::string, SheetInfo, std::less<>>>();
    // The sheets are copied only for the list cleanup, the one step of this tail that needs them.
    if (lists) {
      for (const auto& [part, info] : by_part) listed->emplace(part, *info);
    }
    // The three cleanups run in a fixed order on one string, each comparing its result with its
    // own input, so a code is noted only for the step that changed something.
    plan.tails.push_back([header_footer, lists, hyperlinks, listed, fakes = &fakes,
                          changed = plan.changed](std::string_view part, std::string_view tail) {
      std::string data(tail);
      if (header_footer) {
        std::string cleaned = clean_header_footer(data);
        if (cleaned != data) changed->emplace(code::HEADER_FOOTER);
        data = std::move(cleaned);
      }
      if (lists) {
        if (auto info = listed->find(part); info != listed->end()) {
          const SheetInfo& sheet = info->second;
          // A sheet without zones passes a null pointer; its lists still go through the cleanup.
          std::string cleaned = clean_validation_lists(data, sheet.zones ? &*sheet.zones : nullptr,
                                                       sheet.sheet_id, *fakes, sheet.labels);
          if (cleaned != data) changed->emplace(code::DATA_VALIDATION_LIST);
          data = std::move(cleaned);
        }
      }
      if (hyperlinks) {
        std::string cleaned = clean_hyperlinks(data);
        if (cleaned != data) changed->emplace(code::HYPERLINKS);
        data = std::move(cleaned);
      }
      return data;
    });
  }
  return plan;
}

}  // namespace morva::core::formats::sheets::xlsx
