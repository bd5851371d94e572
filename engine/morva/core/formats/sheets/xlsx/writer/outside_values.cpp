#include "morva/core/formats/sheets/xlsx/writer/outside_values.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/number_hash.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/detect/columns.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/writer/sampling.hpp"
#include "morva/platform/pool.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// What the stream knows of a shared string's value. It only ever moves on
// from UNSEEN, once: on the caller's thread, or for a string that does not
// count and goes to a gatherer, on the segment's thread that claims it. The
// other threads may look at it meanwhile, and whatever they see stays true.
enum class Shared : std::uint8_t { UNSEEN, VISITED, COUNTED };
using SharedStates = std::vector<std::atomic<Shared>>;

// The segments' threads at most, and their size: a segment's cells wait,
// values and all, until the segments before it are merged.
constexpr std::size_t MAX_VALUE_THREADS = 8;
constexpr std::size_t VALUE_SEGMENT = 1'048'576;

// A key kept for the caller's thread, with its hash worked out beside it.
struct KeptKey {
  CacheKey key;
  std::size_t hash = 0;
};

// The keys of counted cells met so far, for the sampling rule's first cell
// of every key. A number zone's own cells bring a million of them, all new,
// to the one thread that merges: the keys are kept in order and found
// through a flat table of their hashes, one slot read per new key instead
// of a node made and linked. The hashes come from the cells' values, so the
// table is overwritten when let go.
class SeenKeys {
 public:
  // Whether `kept` is new; a new key is kept.
  bool insert(KeptKey&& kept) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = base::spread_bits(kept.hash) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.item == 0) {
        keys_.push_back(std::move(kept.key));
        slot = Slot{kept.hash, keys_.size()};
        return true;
      }
      if (slot.hash == kept.hash && CacheKeyEqual{}(keys_[slot.item - 1], kept.key)) return false;
    }
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t item = 0;  // 1 + the key's place in keys_; 0 for an empty slot
  };

  void grow() {
    std::vector<Slot, base::SecureAllocator<Slot>> old(
        std::max<std::size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.item == 0) continue;
      std::size_t i = base::spread_bits(slot.hash) & mask;
      while (slots_[i].item != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot, base::SecureAllocator<Slot>> slots_;
  std::deque<CacheKey, base::SecureAllocator<CacheKey>> keys_;
};

// What a sheet's passes share; merge() alone changes it, on the caller's
// thread, segment after segment in the part's order.
struct SheetState {
  SheetsFile& sf;
  const SheetContext& ctx;
  const SharedStrings& table;
  const std::vector<bool>& counted_entry;
  const ValueCounted& counted;
  const ValueVisit& visit;
  const MakeValueGather& gather;
  SharedStates& shared;
  ColumnCounts taken;
  SeenKeys seen;
};

// A zone cell that is no formula and that the caller's thread must see, as
// its segment's thread read it. Small, since that thread reads millions of
// them: the value and the key wait beside it in the segment's own lists.
// Every zone cell counts towards its column's sample; a cell left out here
// (an empty value, a string already visited, a value gone to a gatherer)
// counts in the segment's own counts alone.
struct MetCell {
  const std::string* target_id;
  std::int64_t row;
  std::int64_t col;
  std::size_t before;        // its column's cells before it in the segment
  std::int64_t shared = -1;  // a shared-string cell's table index
  std::int32_t value = -1;   // any other cell's value
  std::int32_t key = -1;     // a counted value's key
  bool counted = false;      // whether that value's occurrences count
};

// One segment: each cell read and its value converted (and asked whether it
// counts) on the segment's thread; the sampling rule and the visits in
// merge(), as one pass over the part would take them.
class ValuesPass final : public SegmentPass {
 public:
  explicit ValuesPass(SheetState& sheet)
      : sheet_(sheet), gather_(sheet.gather ? sheet.gather() : nullptr) {}

  std::optional<std::string> on_cell(CellToken& token) override {
    const SheetContext& ctx = sheet_.ctx;
    const std::string* tid = ctx.zones->lookup(token.row, token.col);
    if (!tid || token.has_formula()) return std::nullopt;
    const std::size_t before = counts_.at(*tid, token.col)++;
    const Where where{ctx.sheet_id, token.row, token.col};
    if (token.type() == CellType::SHARED_STRING) {
      const std::int64_t shared = shared_index(token.raw_value(), sheet_.table);
      const auto index = static_cast<std::size_t>(shared);
      std::atomic<Shared>& state = sheet_.shared[index];
      if (sheet_.counted_entry[index]) {
        cells_.push_back(MetCell{tid, token.row, token.col, before, shared, -1,
                                 keep(cache_key(*tid, token)), false});
      } else if (gather_) {
        // The first cell to claim a string that does not count visits it.
        Shared unseen = Shared::UNSEEN;
        if (state.compare_exchange_strong(unseen, Shared::VISITED, std::memory_order_relaxed)) {
          Value value = shared_string_value(sheet_.table, shared);
          if (!value.is_empty()) gather_->add(LocatedValue(*tid, where, std::move(value)));
        }
      } else if (state.load(std::memory_order_relaxed) != Shared::VISITED) {
        cells_.push_back(MetCell{tid, token.row, token.col, before, shared});
      }
      return std::nullopt;
    }
    Value value = cell_value(token, sheet_.sf);
    if (value.is_empty()) return std::nullopt;
    LocatedValue located(*tid, where, std::move(value));
    const bool counted = sheet_.counted(located);
    // A value that does not count is visited in any case: its gatherer may
    // take it here.
    if (!counted && gather_) {
      gather_->add(located);
      return std::nullopt;
    }
    MetCell& met = cells_.emplace_back(MetCell{tid, token.row, token.col, before});
    met.counted = counted;
    if (counted) met.key = keep(cache_key(*tid, token));
    met.value = static_cast<std::int32_t>(values_.size());
    values_.push_back(std::move(located));
    return std::nullopt;
  }

  void merge() override {
    for (const MetCell& met : cells_) take(met);
    sheet_.taken.add(counts_);
    counts_.clear();
    cells_.clear();
    values_.clear();
    keys_.clear();
    if (gather_) gather_->hand_over();
  }

 private:
  std::int32_t keep(const CacheKeyRef& key) {
    keys_.push_back(KeptKey{keep_key(key), CacheKeyHash{}(key)});
    return static_cast<std::int32_t>(keys_.size() - 1);
  }

  void take(const MetCell& met) {
    // The cells of its column before it: those of the segments merged, and
    // of its own.
    const bool in_sample = sheet_.taken.at(*met.target_id, met.col) + met.before <
                           static_cast<std::size_t>(detect::SAMPLE_SIZE);
    // Whether the pass takes this cell, for a counted value; its key is met
    // (and not needed afterwards, whether it is kept or not).
    const auto takes = [&] {
      const bool fresh = sheet_.seen.insert(std::move(keys_[static_cast<std::size_t>(met.key)]));
      return in_sample || fresh;
    };
    if (met.shared >= 0) {
      const auto index = static_cast<std::size_t>(met.shared);
      std::atomic<Shared>& state = sheet_.shared[index];
      if (state.load(std::memory_order_relaxed) == Shared::VISITED) return;
      Value value = shared_string_value(sheet_.table, met.shared);
      if (value.is_empty()) return;
      const LocatedValue lv(*met.target_id, Where{sheet_.ctx.sheet_id, met.row, met.col},
                            std::move(value));
      if (state.load(std::memory_order_relaxed) == Shared::UNSEEN) {
        const Shared now = sheet_.counted_entry[index] ? Shared::COUNTED : Shared::VISITED;
        state.store(now, std::memory_order_relaxed);
        if (now == Shared::VISITED) {
          sheet_.visit(lv, false);
          return;
        }
      }
      if (takes()) sheet_.visit(lv, true);
      return;
    }
    const LocatedValue& lv = values_[static_cast<std::size_t>(met.value)];
    if (!met.counted || takes()) sheet_.visit(lv, met.counted);
  }

  SheetState& sheet_;
  std::unique_ptr<ValueGather> gather_;
  // The zone cells met in the segment, by column.
  ColumnCounts counts_;
  std::vector<MetCell> cells_;
  std::vector<LocatedValue> values_;
  std::vector<KeptKey> keys_;
};

}  // namespace

void each_cell_value(SheetsFile& sf, const std::vector<SheetContext>& contexts,
                     const ValueCounted& counted, const ValueVisit& visit,
                     const MakeValueGather& gather) {
  // Loaded here, before any segment's thread reads them.
  const SharedStrings& table = sf.shared_strings();
  sf.styles();
  sf.inventory();
  // Which entries of the table hold a counted value, asked once per entry.
  std::vector<bool> counted_entry;
  SharedStates shared(static_cast<std::size_t>(table.size()));  // by shared-string index
  for (const SheetContext& ctx : contexts) {
    if (!ctx.zones || ctx.zones->empty()) continue;
    if (counted_entry.empty() && table.size() > 0) {
      counted_entry.resize(static_cast<std::size_t>(table.size()));
      for (std::int64_t i = 0; i < table.size(); ++i) {
        Value value = shared_string_value(table, i);
        if (!value.is_empty())
          counted_entry[static_cast<std::size_t>(i)] =
              counted(LocatedValue(std::string(), Where{}, std::move(value)));
      }
    }
    // The sampling rule, kept only as far as the counted values need it:
    // each column's count up to the sample, and the keys of counted cells.
    auto sheet = std::make_shared<SheetState>(
        SheetState{sf, ctx, table, counted_entry, counted, visit, gather, shared, {}, {}});
    const SegmentPasses passes = [sheet]() -> std::unique_ptr<SegmentPass> {
      return std::make_unique<ValuesPass>(*sheet);
    };
    container::MemberSource member(sf.package().open(ctx.part));
    read_sheet_threads(member, passes, std::min(platform::processor_count(), MAX_VALUE_THREADS),
                       sf.cancel, ScanOptions{VALUE_SEGMENT, io::Overlap::THREADED});
  }
}

}  // namespace morva::core::formats::sheets::xlsx
