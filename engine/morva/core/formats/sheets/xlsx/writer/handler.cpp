/*
 * Builds the per-cell callbacks that decide what happens to each cell of a worksheet and, in the
 * rewriting one, carry it out. Both callbacks go through decision_for(), which asks the
 * replacement source once per distinct key and keeps the answer in the memo. A memo filled by
 * decide_handler() can therefore serve sheet_handler() later, which then finds those keys already
 * decided.
 */
#include "morva/core/formats/sheets/xlsx/writer/handler.hpp"

#include <utility>

#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"

namespace morva::core::formats::sheets::xlsx {

Decision* Memo::find(const CacheKeyRef& key) {
  const auto it = places_.find(key);
  return it == places_.end() ? nullptr : &decisions_[it->second];
}

// The map stores a position in `decisions_`, and the size before the append is the position the
// new decision will take. Appending to a deque leaves references to its elements valid, so a
// Decision& handed out earlier survives later puts. A key already present has its decision
// overwritten in place.
Decision& Memo::put(const CacheKeyRef& key, Decision decision) {
  const auto [it, added] = places_.emplace_with(
      key, [&key] { return keep_key(key); }, decisions_.size());
  if (!added) return decisions_[it->second] = std::move(decision);
  return decisions_.emplace_back(std::move(decision));
}

Decision& Memo::put(CacheKey&& key, Decision decision) {
  const auto [it, added] = places_.try_emplace(std::move(key), decisions_.size());
  if (!added) return decisions_[it->second] = std::move(decision);
  return decisions_.emplace_back(std::move(decision));
}

void Memo::wipe() {
  // Key bodies live in secure memory; a fake's text does not, so it is
  // cleansed before its decision goes.
  for (Decision& decision : decisions_) cleanse_text(decision.fake);
  std::deque<Decision, base::SecureAllocator<Decision>>().swap(decisions_);
  places_.clear();
}

// On a hit, the source is still told of the repeat, with true for a fake and false for a kept
// value. Empty cells are remembered too, but the source never hears of them, neither at first
// sight nor on repeats.
Decision& decision_for(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                       Memo& memo, const std::string& target_id, const CellToken& token) {
  const CacheKeyRef key = cache_key(target_id, token);
  if (Decision* decision = memo.find(key)) {
    if (decision->kind != Decision::Kind::EMPTY) {
      replacements.repeat(target_id, decision->kind == Decision::Kind::FAKE);
    }
    return *decision;
  }
  Value value = cell_value(token, sf);
  if (value.is_empty()) return memo.put(key, {Decision::Kind::EMPTY, {}, -1});
  std::optional<Value> fake =
      replacements.replacement_for(located(context, target_id, token, std::move(value)));
  return fake ? memo.put(key, {Decision::Kind::FAKE, fake->raw(), -1})
              : memo.put(key, {Decision::Kind::KEEP, {}, -1});
}

OnCell sheet_handler(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                     SharedStringBook& book, Memo& memo, CellDigest* digest,
                     const SheetRenames* renames) {
  const bool date1904 = sf.inventory().date1904;
  const SheetZones* zones = context.zones ? &*context.zones : nullptr;
  // An empty set of renames is treated as none, which spares formula cells the search through
  // their bodies.
  if (renames && renames->empty()) renames = nullptr;
  // The callback holds references to its arguments, so the context, file, source, book and memo
  // must outlive it.
  return [&context, &sf, &replacements, &book, &memo, digest, zones, date1904,
          renames](CellToken& token) -> std::optional<std::string> {
    // Formulas are handled before the zone lookup, so a formula cell inside a target gets no fake
    // and does not enter the digest.
    if (token.has_formula()) {
      if (renames && token.body && renames->touches(*token.body)) {
        std::string body = renames->rewrite_xml(*token.body);
        // A body the rewrite leaves identical falls through and is treated like a formula without
        // renames.
        if (body != *token.body) return token.with_formula_body(std::move(body));
      }
      return token.without_cached_value();
    }
    const std::string* tid = zones ? zones->lookup(token.row, token.col) : nullptr;
    if (!tid) {
      book.keep_ref(token);
      if (digest != nullptr) digest->add(token);
      return std::nullopt;
    }
    // The memo's own decision: a fake's shared index is kept in it.
    Decision& decision = decision_for(context, sf, replacements, memo, *tid, token);
    if (decision.kind != Decision::Kind::FAKE) {
      book.keep_ref(token);
      return std::nullopt;
    }
    // The index starts at -1 and is passed by pointer into the memo's entry, so what is stored
    // there is seen by later cells with the same key.
    return rewrite_cell(token, decision.fake, book, date1904, &decision.shared_index);
  };
}

// Runs for its effect on the memo and the source: it returns nullopt for each cell and touches
// neither book nor digest.
OnCell decide_handler(SheetContext& context, SheetsFile& sf, ReplacementSource& replacements,
                      Memo& memo) {
  const SheetZones* zones = context.zones ? &*context.zones : nullptr;
  return
      [&context, &sf, &replacements, &memo, zones](CellToken& token) -> std::optional<std::string> {
        // A formula cell asks nothing; nor does a cell outside the zones.
        if (token.has_formula()) return std::nullopt;
        const std::string* tid = zones ? zones->lookup(token.row, token.col) : nullptr;
        if (tid) (void)decision_for(context, sf, replacements, memo, *tid, token);
        return std::nullopt;
      };
}

}  // namespace morva::core::formats::sheets::xlsx
