// The check before an export and the inspector's samples, on an open copy of
// one spreadsheet kept apart for such analyses (never the grid's copy).
//
// The check answers positions, codes and counts only: which formulas read
// the zones, and which places outside the cells can keep data (residuals),
// with how many of them hold an original of the zones. The samples carry
// cell contents (originals and their fakes, as display text) for display
// only: nothing of them is stored, logged or handed to an export. They use
// the session's secret, so the inspector shows what the export will write.
//
// No lock, no thread: the caller runs one call at a time on a copy and its
// cache.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/api/http/http.hpp"
#include "morva/core/formats/sheets/analysis/formulas.hpp"
#include "morva/core/formats/sheets/open_file.hpp"

namespace morva::api {

// The residual codes whose places are searched for the zones' originals.
inline constexpr std::array<std::string_view, 10> MENTIONABLE = {"pivot_cache",
                                                                 "chart_cache",
                                                                 "comments",
                                                                 "header_footer",
                                                                 "data_validation_list",
                                                                 "hyperlinks",
                                                                 "external_links",
                                                                 "literal_constant_formula",
                                                                 "names",
                                                                 "drawing_text"};

// At most this many pairs per zone tag in the samples.
inline constexpr std::size_t SAMPLES_PER_ZONE = 6;

// What a check keeps beside its copy for as long as the copy stays open:
// the formula index, built at the first check (it does not depend on zones).
struct CheckCache {
  std::optional<core::formats::sheets::formulas::FormulaIndex> formulas{};
};

// Columns (sheet id, column) the column analysis classes as numbers, money,
// percentages, dates or times: never lookup keys.
using NumericColumns = std::set<std::pair<std::string, std::int64_t>>;

// The copy's formula index, built once and kept in `cache`; nullptr for a
// file that is neither .xlsx nor .xlsm. A failed build keeps nothing.
const core::formats::sheets::formulas::FormulaIndex* formula_index(
    core::formats::sheets::SheetsFile& sf, CheckCache& cache);

// {"supported": true, "residuals", "formulas", "findings", "outside"} for a
// workbook package; {"supported": false, "formulas": 0, "findings": [],
// "residuals", "outside"} otherwise. "outside": the columns whose cells
// outside the zones hold a zone value (outside_mentions). Residuals with a count of 0, and the
// sensitive columns outside every zone, are left out. Members no relationship reaches that hold
// an original come last, as one "unreached_member" residual: never cleanable, its "refusal"
// and "part" those of the first such member. A residual's "mentions" is null when no
// listed place could mention a zone value, so the originals were never searched. The originals
// searched for are wiped on every path. The plan's refusals come first, before anything is read.
Json check_open_file(core::formats::sheets::SheetsFile& sf, const Json& columns, const Json& ranges,
                     const NumericColumns& numeric, CheckCache& cache);

// Refuses, before any job starts, an export of a workbook package whose
// requested `cleanups` leave out one that the check recommends because its
// places mention an original of the zones: MorvaError VALIDATION_FAILED with
// the reason the output validation would give ("leak_" and the residual code)
// and, as "part", the member where it would first meet the mention. A member
// no relationship reaches that holds an original is copied untouched, so it
// refuses the export whatever `cleanups` says, with the code the validation
// gives it ("leak_unreached_member", or that of its part name). Nothing else
// when `cleanups` is none (the recommended ones are taken) or no left-out
// place mentions an original. The originals searched for are wiped on every
// path.
void refuse_foreseen_leaks(core::formats::sheets::SheetsFile& sf,
                           const std::vector<core::Target>& targets,
                           const std::optional<std::vector<std::string>>& cleanups);

// {"zones": tag -> [{"from", "to"}] (at most SAMPLES_PER_ZONE, distinct
// "from", every tag present), "sheets": sheet id -> proposed new name}.
Json samples_of(core::formats::sheets::SheetsFile& sf, const Json& columns, const Json& ranges,
                std::span<const std::uint8_t> secret);

}  // namespace morva::api
