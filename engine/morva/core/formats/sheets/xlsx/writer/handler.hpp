// The rewrite pass's decisions for one output: the memo of what each stored value of a
// target column becomes, and the cell callback that copies one worksheet
// through the tokenizer with the targets' fakes written in.
//
// The memo makes the work per distinct stored value, not per cell: a repeat
// costs one lookup, one count and its re-encoding. It holds original bytes
// (in its keys) and fakes: wipe() cleanses them, and so does destruction.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "morva/base/flat_map.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"

namespace morva::core::formats::sheets::xlsx {

// What the rewrite pass decided for a stored value. A key that is not in the memo at
// all is the fourth state: not decided yet.
struct Decision {
  enum class Kind {
    EMPTY,  // the stored value is empty: the cell stays
    KEEP,   // the replacement source keeps the stored value
    FAKE,   // the cell gets `fake`
  };
  Kind kind = Kind::EMPTY;
  Raw fake{};
  // The fake text's index in the output's shared-string table, once written.
  std::int64_t shared_index = -1;
};

class Memo {
 public:
  Memo() = default;
  ~Memo() { wipe(); }
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;

  // The decision for a key, or nullptr when none was taken yet. A decision
  // stays where it was put, whatever is put after it: the parallel pass
  // hands it to another thread while it goes on deciding.
  Decision* find(const CacheKeyRef& key);
  // The key's decision from now on, put in place of the one it had.
  Decision& put(const CacheKeyRef& key, Decision decision);
  // The same with a key the caller no longer needs, taken over without a copy.
  Decision& put(CacheKey&& key, Decision decision);
  // The key's decision and whether it is new: a key the memo does not know
  // gets what `decide` returns, in one look into the table. When `decide`
  // raises, the key stays unknown. `decide` must leave the memo alone.
  template <typename Decide>
  std::pair<Decision*, bool> decide_once(const CacheKeyRef& key, Decide&& decide) {
    return decide_with(
        key, [&key] { return keep_key(key); }, std::forward<Decide>(decide));
  }
  // The same with a key the caller no longer needs, taken over when it is new.
  template <typename Decide>
  std::pair<Decision*, bool> decide_once(CacheKey&& key, Decide&& decide) {
    const CacheKeyRef ref(key);
    return decide_with(
        ref, [&key] { return std::move(key); }, std::forward<Decide>(decide));
  }
  std::size_t size() const { return decisions_.size(); }
  // Room for `n` keys in all, so that a big sheet's do not grow the table
  // again and again.
  void reserve(std::size_t n) { places_.reserve(n); }
  // Cleanses every key and fake and forgets them.
  void wipe();

 private:
  template <typename MakeKey, typename Decide>
  std::pair<Decision*, bool> decide_with(const CacheKeyRef& key, MakeKey&& make_key,
                                         Decide&& decide) {
    const auto [it, added] =
        places_.emplace_with(key, std::forward<MakeKey>(make_key), decisions_.size());
    if (!added) return {&decisions_[it->second], false};
    try {
      return {&decisions_.emplace_back(decide()), true};
    } catch (...) {
      places_.erase(it);
      throw;
    }
  }

  // Each key with the place of its decision: the keys side by side in a
  // flat table, the decisions in blocks that never move.
  base::FlatMap<CacheKey, std::size_t, CacheKeyRef, base::Spread<CacheKeyHash>> places_;
  std::deque<Decision, base::SecureAllocator<Decision>> decisions_;
};

// The memo's decision for the target cell `token` of target `target_id`,
// taken on the first cell of a key: an empty value is remembered as such,
// else the replacement source is asked once (counted by replacement_for).
// Every later cell of a key that is not empty is counted by repeat().
Decision& decision_for(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                       Memo& memo, const std::string& target_id, const CellToken& token);

// The cell callback of one worksheet's copy, in file order:
//   - a formula cell loses its cached result, "t" and "vm" (in a zone or not)
//     and is neither counted nor digested; when it names a renamed sheet its
//     formula follows the new name;
//   - a cell outside every zone keeps its bytes, records its shared-string
//     reference and goes into `digest` (none: the digest is taken elsewhere);
//   - a target cell gets what the memo decided for its key, deciding on the
//     first cell of a key: an empty value stays (remembered as such), else
//     the replacement source is asked once (counted by replacement_for) and
//     every later cell with that key is counted by repeat(). A cell that
//     keeps its value records its shared-string reference.
// The date system is read once, here. Everything given must outlive the
// callback; `memo` and `book` belong to the output and serve all its sheets.
OnCell sheet_handler(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                     SharedStringBook& book, Memo& memo, CellDigest* digest,
                     const SheetRenames* renames = nullptr);

// The cell callback of one worksheet's decisions alone (the replay of an
// export): the questions and counts sheet_handler puts to `replacements`, in
// the same order, and nothing else: every cell is kept, no element is
// re-encoded, no shared-string reference recorded, no cell digested.
OnCell decide_handler(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                      Memo& memo);

}  // namespace morva::core::formats::sheets::xlsx
