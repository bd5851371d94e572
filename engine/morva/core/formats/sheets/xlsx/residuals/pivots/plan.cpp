/*
 * Links a pivot cache to its fields' fakers and registers the work that cleans it.
 * pivot_tables_by_cache runs first, and its result tells plan_pivot which tables to edit along
 * with a definition. plan_pivot rewrites nothing itself: it stores callbacks that share one set of
 * fakers, whose remembered answers carry over from one part to the next.
 */
#include "morva/core/formats/sheets/xlsx/residuals/pivots/plan.hpp"

#include <memory>

#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/layout.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/pivots/rewrite.hpp"

namespace morva::core::formats::sheets::xlsx {

TablesByCache pivot_tables_by_cache(const OoxmlPackage& pkg) {
  TablesByCache out;
  for (const std::string& name : pkg.names()) {
    const std::string low = base::ascii_lower(name);
    // The lowered name serves the folder test alone; the name as the package spells it is what
    // gets stored.
    if (!low.starts_with("xl/pivottables/") || !low.ends_with(".xml") ||
        low.find("/_rels/") != std::string::npos)
      continue;
    if (auto cache = related_part(pkg, name, "pivotCacheDefinition")) out[*cache].push_back(name);
  }
  return out;
}

void plan_pivot(const OoxmlPackage& pkg, CleanupPlan& plan, const std::string& definition_part,
                const std::map<std::string, const SheetInfo*>& by_id, const SheetIds& sheet_ids,
                const SourceNames& names, const TablesByCache& tables, ReplacementSource& fakes,
                const Styles& styles) {
  const std::string definition = pkg.read(definition_part);
  const PivotSource source = pivot_source(definition, sheet_ids, &names);
  const SheetInfo* info = nullptr;
  if (source.sheet_id)
    if (auto it = by_id.find(*source.sheet_id); it != by_id.end()) info = it->second;
  // A source range on a sheet missing from by_id counts as unmapped too, so its fields get neutral
  // placeholders.
  const bool mapped = info != nullptr;
  // Shared ownership is needed because the callbacks below run after this function has returned.
  auto fakers = std::make_shared<Fakers>(
      pivot_fields(definition, source, info != nullptr && info->zones ? &*info->zones : nullptr,
                   fakes, &styles));
  if (info != nullptr) {
    for (FieldFaker& faker : *fakers) {
      // Positions count from 0: with first_col 2, the field at position 3 takes the label of
      // column 5.
      auto label = info->labels.find(source.first_col + faker.position);
      if (label != info->labels.end()) faker.label = label->second;
    }
  }
  plan.edit(definition_part, [fakers, mapped](std::string_view data) {
    return clean_pivot_definition(data, *fakers, mapped);
  });
  for (const Relationship& rel : pkg.rels(definition_part)) {
    if (rel.type == "pivotCacheRecords" && !rel.external && pkg.has(rel.target))
      plan.streams[rel.target] = records_stream(fakers, mapped);
  }
  if (auto it = tables.find(definition_part); it != tables.end()) {
    for (const std::string& table : it->second) {
      plan.edit(table, [fakers, mapped](std::string_view data) {
        return clean_pivot_table(data, *fakers, mapped);
      });
    }
  }
}

}  // namespace morva::core::formats::sheets::xlsx
