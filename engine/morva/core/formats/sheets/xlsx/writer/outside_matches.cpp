#include "morva/core/formats/sheets/xlsx/writer/outside_matches.hpp"

#include <map>

#include "morva/core/formats/sheets/xlsx/writer/index_values.hpp"
#include "morva/core/formats/sheets/xlsx/writer/sampling.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// The kept normalised text of a distinct cell, made on first use.
const std::optional<base::SecretString>& norm_of(SheetsFile& sf, const std::string& part,
                                                 const ColumnIndex& index, std::uint32_t cid,
                                                 const Normalize& normalize) {
  const std::pair<std::string, std::uint32_t> key{part, cid};
  if (auto it = sf.cell_norms.find(key); it != sf.cell_norms.end()) return it->second;
  std::optional<base::SecretString> norm;
  if (const std::string* text = cell_value_of(sf, part, index, cid).text()) {
    std::string made = normalize(*text);
    norm.emplace(made);
    base::cleanse_capacity(made);
  }
  return sf.cell_norms.emplace(key, std::move(norm)).first->second;
}

}  // namespace

OutsideMatches index_outside_matches(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                     const std::unordered_set<Where, WhereHash>& inside,
                                     const base::SecretSet& others, const Normalize& normalize) {
  OutsideMatches out;
  if (others.empty()) return out;
  Sampling sampling;
  std::map<std::string, std::size_t> slot;  // group key -> its place in out
  for (SheetContext& ctx : contexts) {
    if (!ctx.zones || ctx.zones->empty()) continue;
    const ColumnIndex& index = column_index(sf, ctx.part);
    for (std::int64_t col : zone_columns(index, *ctx.zones)) {
      const std::string group = ctx.sheet_id + ":" + std::to_string(col);
      const auto candidates = index_candidates(sf, ctx.part, index, *ctx.zones, col);
      for (const IndexCandidate& c : *candidates) {
        const Distinct& cell = index.cells[c.id];
        std::optional<std::string_view> body;
        if (cell.body) body = *cell.body;
        if (!sampling.take(CacheKeyRef(c.target_id, col, cell.type, cell.style, body))) continue;
        const auto& norm = norm_of(sf, ctx.part, index, c.id, normalize);
        if (!norm || others.find(std::string_view(*norm)) == others.end()) continue;
        if (inside.count(Where{ctx.sheet_id, c.row, col})) continue;
        auto [at, added] = slot.try_emplace(group, out.counts.size());
        if (added) {
          std::string label;
          if (c.row > ctx.header_row) {
            if (auto it = ctx.labels.find(col); it != ctx.labels.end()) label = it->second;
          }
          out.counts.emplace_back(group, 0);
          out.labels.emplace_back(group, std::move(label));
        }
        ++out.counts[at->second].second;
      }
    }
  }
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx
