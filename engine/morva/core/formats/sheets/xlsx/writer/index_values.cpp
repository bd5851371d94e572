#include "morva/core/formats/sheets/xlsx/writer/index_values.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "morva/core/detect/columns.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/writer/sampling.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// One candidate placed in its column.
struct Item {
  std::uint32_t row;
  std::int64_t col;
  std::uint32_t id;
  const std::string* target_id;
};

bool item_after(const Item& a, const Item& b) {
  return std::tie(a.row, a.col, a.id, *a.target_id) > std::tie(b.row, b.col, b.id, *b.target_id);
}

// The candidates of one context, column list after column list, or merged
// by row when ordered. Each column list is already in row order (file
// order), so the merge keeps one head per list.
class ContextWalk {
 public:
  ContextWalk(const ColumnIndex& index, bool ordered) : index_(&index), ordered_(ordered) {}

  void add(std::int64_t col, std::shared_ptr<const CandidateList> list) {
    columns_.push_back(Column{col, std::move(list), 0});
  }

  void start() {
    if (!ordered_) return;
    for (std::size_t k = 0; k < columns_.size(); ++k) push_head(k);
  }

  std::optional<Item> next() {
    if (ordered_) {
      if (heads_.empty()) return std::nullopt;
      const auto [item, k] = heads_.top();
      heads_.pop();
      push_head(k);
      return item;
    }
    while (current_ < columns_.size()) {
      if (auto item = take(columns_[current_])) return item;
      ++current_;
    }
    return std::nullopt;
  }

  const ColumnIndex& index() const { return *index_; }

 private:
  struct Column {
    std::int64_t col;
    std::shared_ptr<const CandidateList> list;
    std::size_t at;
  };
  using Head = std::pair<Item, std::size_t>;
  struct HeadAfter {
    bool operator()(const Head& a, const Head& b) const { return item_after(a.first, b.first); }
  };

  static std::optional<Item> take(Column& column) {
    if (column.at >= column.list->size()) return std::nullopt;
    const IndexCandidate& c = (*column.list)[column.at++];
    return Item{c.row, column.col, c.id, &c.target_id};
  }

  void push_head(std::size_t k) {
    if (auto item = take(columns_[k])) heads_.emplace(*item, k);
  }

  const ColumnIndex* index_;
  bool ordered_;
  std::vector<Column> columns_;
  std::size_t current_ = 0;
  std::priority_queue<Head, std::vector<Head>, HeadAfter> heads_;
};

// Per target, what the candidate rule has met in one column so far.
struct TargetTally {
  std::size_t count = 0;
  std::unordered_set<std::uint32_t> ids;
};

CandidateList make_candidates(const ColumnIndex& index, const SheetZones& zones, std::int64_t col) {
  CandidateList out;
  const auto rows = index.rows.find(col);
  const auto ids = index.ids.find(col);
  if (rows == index.rows.end() || ids == index.ids.end()) return out;
  const std::vector<std::uint32_t>& rs = rows->second;
  const std::vector<std::uint32_t>& is = ids->second;
  std::unordered_map<std::string_view, TargetTally> tallies;
  const std::size_t n = std::min(rs.size(), is.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* tid = zones.lookup(rs[i], col);
    if (!tid || index.cells[is[i]].formula) continue;
    TargetTally& tally = tallies[*tid];
    const bool fresh = tally.ids.insert(is[i]).second;
    if (fresh || tally.count < detect::SAMPLE_SIZE)
      out.push_back(IndexCandidate{rs[i], is[i], *tid});
    ++tally.count;
  }
  return out;
}

// Keeps a new list, letting the column's oldest list go when it has its
// share already.
void keep_candidates(SheetsFile& sf, CandidateKey key, std::shared_ptr<const CandidateList> list) {
  const CandidateKey first{key.part, key.col, {}};
  std::size_t held = 0;
  auto oldest = sf.candidates.end();
  for (auto it = sf.candidates.lower_bound(first);
       it != sf.candidates.end() && it->first.part == key.part && it->first.col == key.col; ++it) {
    ++held;
    if (oldest == sf.candidates.end() || it->second.made < oldest->second.made) oldest = it;
  }
  if (held >= MAX_SPANS_PER_COLUMN && oldest != sf.candidates.end()) sf.candidates.erase(oldest);
  sf.candidates.emplace(std::move(key), KeptCandidates{std::move(list), ++sf.candidates_made});
}

}  // namespace

const ColumnIndex& column_index(SheetsFile& sf, const std::string& part) {
  if (auto it = sf.indexes.find(part); it != sf.indexes.end()) return it->second;
  container::MemberSource member(sf.package().open(part));
  ColumnIndex index = build(member, sf.cancel);
  return sf.indexes.emplace(part, std::move(index)).first->second;
}

std::vector<std::int64_t> zone_columns(const ColumnIndex& index, const SheetZones& zones) {
  std::vector<std::int64_t> out;
  for (const auto& [col, spans] : zones.by_col) {
    if (index.rows.count(col)) out.push_back(col);
  }
  for (const WideEntry& w : zones.wide) {
    for (auto it = index.rows.lower_bound(w.c1); it != index.rows.end() && it->first <= w.c2;
         ++it) {
      out.push_back(it->first);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ColumnSpans column_spans(const SheetZones& zones, std::int64_t col) {
  ColumnSpans key;
  if (auto it = zones.by_col.find(col); it != zones.by_col.end()) key.spans = it->second;
  for (const WideEntry& w : zones.wide) {
    if (w.c1 <= col && col <= w.c2) key.wide.push_back(w);
  }
  return key;
}

std::shared_ptr<const CandidateList> index_candidates(SheetsFile& sf, const std::string& part,
                                                      const ColumnIndex& index,
                                                      const SheetZones& zones, std::int64_t col) {
  CandidateKey key{part, col, column_spans(zones, col)};
  if (auto it = sf.candidates.find(key); it != sf.candidates.end()) return it->second.list;
  auto list = std::make_shared<const CandidateList>(make_candidates(index, zones, col));
  keep_candidates(sf, std::move(key), list);
  return list;
}

const Value& cell_value_of(SheetsFile& sf, const std::string& part, const ColumnIndex& index,
                           std::uint32_t cid) {
  auto values = sf.cell_values.find(part);
  if (values == sf.cell_values.end()) values = sf.cell_values.try_emplace(part).first;
  if (auto it = values->second.find(cid); it != values->second.end()) return it->second;
  Value value = cell_value(index.cells.at(cid).token(1, 1), sf);
  return values->second.emplace(cid, std::move(value)).first->second;
}

base::Pull<LocatedValue> index_values(SheetsFile& sf, std::vector<SheetContext>& contexts,
                                      bool ordered) {
  return base::Pull<LocatedValue>(
      [&sf, &contexts, ordered, sampling = Sampling(), at = std::size_t{0},
       walk = std::optional<ContextWalk>()]() mutable -> std::optional<LocatedValue> {
        while (at < contexts.size()) {
          SheetContext& ctx = contexts[at];
          if (!ctx.zones || ctx.zones->empty()) {
            ++at;
            continue;
          }
          if (!walk) {
            const ColumnIndex& index = column_index(sf, ctx.part);
            ContextWalk made(index, ordered);
            for (std::int64_t col : zone_columns(index, *ctx.zones)) {
              made.add(col, index_candidates(sf, ctx.part, index, *ctx.zones, col));
            }
            made.start();
            walk.emplace(std::move(made));
          }
          const ColumnIndex& index = walk->index();
          while (auto item = walk->next()) {
            const Distinct& cell = index.cells[item->id];
            std::optional<std::string_view> body;
            if (cell.body) body = *cell.body;
            if (!sampling.take(
                    CacheKeyRef(*item->target_id, item->col, cell.type, cell.style, body)))
              continue;
            const Value& value = cell_value_of(sf, ctx.part, index, item->id);
            if (value.is_empty()) continue;
            return located(ctx, *item->target_id, cell.token(item->row, item->col), value);
          }
          walk.reset();
          ++at;
        }
        return std::nullopt;
      });
}

base::Pull<LocatedValue> iter_index_values_by_column(SheetsFile& sf,
                                                     std::vector<SheetContext>& contexts) {
  return index_values(sf, contexts, false);
}

}  // namespace morva::core::formats::sheets::xlsx
