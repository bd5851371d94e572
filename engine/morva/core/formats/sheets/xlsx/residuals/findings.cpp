// Findings from the scans: sums, the raw table, caps and marks.
#include "morva/core/formats/sheets/xlsx/residuals/findings.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"

namespace morva::core::formats::sheets::xlsx {

std::vector<Finding> findings(const Tallies& tallies, const std::vector<SheetScan>& sheets,
                              const CallerCounts& counts) {
  SheetScan total;
  for (const SheetScan& s : sheets) {
    total.formulas += s.formulas;
    total.literal_formulas += s.literal_formulas;
    total.literal_mentions += s.literal_mentions;
    total.hidden += s.hidden;
    total.header_footer += s.header_footer;
    total.header_footer_mentions += s.header_footer_mentions;
    total.validation_lists += s.validation_lists;
    total.validation_mentions += s.validation_mentions;
    total.hyperlinks += s.hyperlinks;
    total.hyperlink_mentions += s.hyperlink_mentions;
    total.literal_cells.insert(total.literal_cells.end(), s.literal_cells.begin(),
                               s.literal_cells.end());
  }

  std::map<std::string_view, std::pair<std::int64_t, std::int64_t>> raw;
  for (const auto& [code, tally] : tallies) raw[code] = {tally.count, tally.mentions};
  const auto held = [&](std::string_view code) {
    const auto it = raw.find(code);
    return it == raw.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
  };
  raw[code::FORMULA_CACHED_VALUES] = {total.formulas, 0};
  raw[code::LITERAL_CONSTANT_FORMULA] = {total.literal_formulas, total.literal_mentions};
  raw[code::HIDDEN_ROWS_COLUMNS] = {total.hidden, 0};
  raw[code::HEADER_FOOTER] = {total.header_footer, total.header_footer_mentions};
  raw[code::DATA_VALIDATION_LIST] = {total.validation_lists, total.validation_mentions};
  // The package gives hyperlinks only the mentions of relationship targets;
  // the count is the worksheets'.
  const auto links = held(code::HYPERLINKS);
  raw[code::HYPERLINKS] = {total.hyperlinks + links.first, total.hyperlink_mentions + links.second};
  raw[code::NAMES] = {counts.names, counts.names_mentions + held(code::NAMES).second};
  raw[code::HIDDEN_SHEET] = {counts.hidden_sheets, 0};
  raw[code::SENSITIVE_OUTSIDE_ZONES] = {counts.outside, 0};

  std::vector<Finding> out;
  for (std::string_view code : ORDER) {
    auto [count, mentions] = held(code);
    if (count == 0 && mentions == 0) continue;
    // A finding never mentions more items than it counts; one without items
    // may carry one mention.
    mentions = std::min(mentions, count > 0 ? count : std::int64_t{1});
    Finding f;
    f.code = std::string(code);
    f.count = count;
    f.cleanable = is_cleanable(code);
    f.always = is_always(code);
    f.recommended = f.always || (f.cleanable && code != code::VBA_CODE &&
                                 (code != code::HYPERLINKS || mentions > 0));
    f.mentions = mentions;
    if (code == code::LITERAL_CONSTANT_FORMULA) {
      const std::size_t n = std::min(total.literal_cells.size(), MAX_CELLS);
      f.cells.assign(total.literal_cells.begin(),
                     total.literal_cells.begin() + static_cast<std::ptrdiff_t>(n));
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx
