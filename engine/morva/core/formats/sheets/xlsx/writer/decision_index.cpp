#include "morva/core/formats/sheets/xlsx/writer/decision_index.hpp"

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

DecisionIndex::DecisionIndex(const DecisionTable& table) : table_(table) {
  if (table.size() >= NONE) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  // At most half full, so that probes stay short.
  bits_ = 4;
  while ((std::size_t{1} << bits_) < table.size() * 2) ++bits_;
  slots_.assign(std::size_t{1} << bits_, NONE);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    const CacheKeyRef key = table.key(i);
    std::size_t at = home(key);
    while (slots_[at] != NONE && table.key(slots_[at]) != key) at = (at + 1) & mask;
    if (slots_[at] == NONE) slots_[at] = i;
  }
}

std::uint32_t DecisionIndex::find(const CacheKeyRef& key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = home(key);; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == NONE || table_.key(slot) == key) return slot;
  }
}

std::size_t DecisionIndex::home(const CacheKeyRef& key) const noexcept {
  // The key's hash is a combination whose low bits are not all well mixed:
  // a Fibonacci multiply brings its high bits down to the slot's.
  const std::uint64_t h = static_cast<std::uint64_t>(CacheKeyHash{}(key));
  return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
}

}  // namespace morva::core::formats::sheets::xlsx
