// The targets record of the Key: where an export's zones were, so that the
// mapping can be rebuilt later from the original file alone. Positions, ids,
// strategies and options only: never a target's name, a sheet's or table's
// name, or a cell's content. Stage: adapter.
//
// The Key is outside input when it is read back: decoding trusts nothing of
// it. Every row and column is an integer within the sheet limits, every
// sheet must be one of the opened file's, and the options must pass the
// plan's option rules; a table id is checked later, when the targets are
// resolved for a pass.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/model.hpp"

namespace morva::core::formats::sheets {

// {"id", "strategy", "options", "locators": [{"kind", then the locator's
// fields in declared order}]} per target, in plan order. Checks nothing.
std::vector<nlohmann::ordered_json> encode_targets(const std::vector<Target>& targets);

// The inverse, checked against `sf`; the first defect, in array order, ends
// it with MorvaError(INVALID_PLAN): "no_targets" (null, not an array,
// empty), "bad_targets" (a missing member, a wrong JSON type, a boolean or a
// fraction where an integer belongs, a row or column outside the sheet
// limits, options that are no object or that the option rules refuse),
// "bad_cell_range", "unknown_sheet" (a sheet the file lacks; chart sheets
// count as sheets), "bad_target_id", "no_locators" (with the target's id).
// The locators of an element are read before its id.
std::vector<Target> decode_targets(SheetsFile& sf, const nlohmann::ordered_json& data);

}  // namespace morva::core::formats::sheets
