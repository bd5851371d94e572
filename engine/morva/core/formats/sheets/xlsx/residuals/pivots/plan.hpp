// How the cleanup plan cleans one pivot cache: the fakers of its fields are
// made once, from the definition as the package holds it, and shared by the
// edit of the definition, the stream of its records and the edits of the
// pivot tables drawn from it, so a value gets one replacement in all of them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/xlsx/residuals/pivots/fields.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"

namespace morva::core::formats::sheets::xlsx {

// Pivot table parts by the cache definition each is drawn from.
using TablesByCache = std::map<std::string, std::vector<std::string>>;
TablesByCache pivot_tables_by_cache(const OoxmlPackage& pkg);

// Plans the cache of `definition_part`: one edit of the definition, a stream
// per records part it points to (internal, present), an edit per pivot table
// drawn from it. The cache is mapped when its source is a range of a sheet in
// `by_id`; field labels then come from that sheet's header labels, else from
// the cache field names. Raises what reading the definition raises.
void plan_pivot(const OoxmlPackage& pkg, CleanupPlan& plan, const std::string& definition_part,
                const std::map<std::string, const SheetInfo*>& by_id, const SheetIds& sheet_ids,
                const SourceNames& names, const TablesByCache& tables, ReplacementSource& fakes,
                const Styles& styles);

}  // namespace morva::core::formats::sheets::xlsx
