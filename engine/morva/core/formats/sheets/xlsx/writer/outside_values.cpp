#include "morva/core/formats/sheets/xlsx/writer/outside_values.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "morva/core/detect/columns.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// What the stream knows of a shared string's value.
enum class Shared : std::uint8_t { UNSEEN, VISITED, COUNTED };

// A column of one target: the target's id lives in the zones, which outlive
// the sheet's stream.
struct ColumnOf {
  const std::string* target_id;
  std::int64_t col;
  bool operator==(const ColumnOf&) const = default;
};
struct ColumnOfHash {
  std::size_t operator()(const ColumnOf& c) const noexcept {
    return std::hash<const void*>{}(c.target_id) ^ (std::hash<std::int64_t>{}(c.col) * 31);
  }
};

}  // namespace

void each_cell_value(SheetsFile& sf, const std::vector<SheetContext>& contexts,
                     const ValueCounted& counted, const ValueVisit& visit) {
  std::vector<Shared> shared;  // by shared-string index
  for (const SheetContext& ctx : contexts) {
    if (!ctx.zones || ctx.zones->empty()) continue;
    // The sampling rule, kept only as far as the counted values need it:
    // each column's count up to the sample, and the keys of counted cells.
    std::unordered_map<ColumnOf, std::size_t, ColumnOfHash> taken;
    CacheKeySet seen;
    auto member = std::make_unique<container::MemberSource>(sf.package().open(ctx.part));
    base::Pull<CellToken> cells = iter_cell_tokens(*member, sf.cancel);
    while (auto token = cells.next()) {
      const std::string* tid = ctx.zones->lookup(token->row, token->col);
      if (!tid || token->has_formula()) continue;
      const CellType type = token->type();
      std::size_t& count = taken[ColumnOf{tid, token->col}];
      const bool in_sample = count < detect::SAMPLE_SIZE;
      if (in_sample) ++count;
      // Whether the pass takes this cell, for a counted value; its key is
      // met. Only a counted value needs the key, so most cells never make it.
      const auto takes = [&] {
        const CacheKeyRef key = cache_key(*tid, *token);
        const bool fresh = seen.find(key) == seen.end();
        if (fresh) seen.insert(keep_key(key));
        return in_sample || fresh;
      };
      if (type == CellType::SHARED_STRING) {
        const SharedStrings& table = sf.shared_strings();
        const auto index = static_cast<std::size_t>(shared_index(token->raw_value(), table));
        if (shared.size() <= index) shared.resize(static_cast<std::size_t>(table.size()));
        if (shared[index] == Shared::VISITED) continue;
        Value value = shared_string_value(table, static_cast<std::int64_t>(index));
        if (value.is_empty()) continue;
        const LocatedValue lv(*tid, Where{ctx.sheet_id, token->row, token->col}, std::move(value));
        if (shared[index] == Shared::UNSEEN) {
          shared[index] = counted(lv) ? Shared::COUNTED : Shared::VISITED;
          if (shared[index] == Shared::VISITED) {
            visit(lv);
            continue;
          }
        }
        if (takes()) visit(lv);
        continue;
      }
      Value value = cell_value(*token, sf);
      if (value.is_empty()) continue;
      const LocatedValue lv(*tid, Where{ctx.sheet_id, token->row, token->col}, std::move(value));
      if (!counted(lv) || takes()) visit(lv);
    }
  }
}

}  // namespace morva::core::formats::sheets::xlsx
