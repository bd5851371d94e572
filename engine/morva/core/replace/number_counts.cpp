/*
 * Open-addressed hash table with linear probing, keyed by a double's bits. at(), find() and
 * contains() share slot_of(), whose probe ends only at a match or a free slot, so at() keeps half
 * the slots free.
 */
#include "morva/core/replace/number_counts.hpp"

#include <utility>

#include "morva/base/number_hash.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::replace {
namespace {

constexpr std::size_t kFirstSlots = 1024;

std::uint64_t bits_of(double x) {
  // -0.0 compares equal to 0.0, so both zeros take the bits of 0.0 and share one slot.
  return std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x);
}

}  // namespace

std::size_t NumberCounts::slot_of(std::uint64_t bits) const {
  const std::size_t mask = slots_.size() - 1;
  // Numbers of one column share their high bits: spread over the low ones.
  std::size_t i = static_cast<std::size_t>(base::spread_bits(bits)) & mask;
  while (slots_[i].bits != bits && slots_[i].bits != kEmpty) i = (i + 1) & mask;
  return i;
}

NumberCounts::Counts& NumberCounts::at(double x) {
  const std::uint64_t bits = bits_of(x);
  // Growing moves the slots, so it comes before the search: 1024 slots take 512 numbers, and the
  // next call doubles them, even for a number already held.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  Slot& slot = slots_[slot_of(bits)];
  if (slot.bits == kEmpty) {
    slot.bits = bits;
    ++size_;
  }
  return slot.counts;
}

NumberCounts::Counts* NumberCounts::find(double x) {
  if (slots_.empty()) return nullptr;
  Slot& slot = slots_[slot_of(bits_of(x))];
  return slot.bits == kEmpty ? nullptr : &slot.counts;
}

bool NumberCounts::contains(double x) const {
  return !slots_.empty() && slots_[slot_of(bits_of(x))].bits != kEmpty;
}

void NumberCounts::grow() {
  std::vector<Slot> old = std::exchange(slots_, {});
  slots_.resize(old.empty() ? kFirstSlots : old.size() * 2);
  // The wider mask can change a number's place, so each is probed afresh.
  for (const Slot& s : old)
    if (s.bits != kEmpty) slots_[slot_of(s.bits)] = s;
  base::cleanse_capacity(old);
}

void NumberCounts::clear() {
  base::cleanse_capacity(slots_);
  slots_.shrink_to_fit();
  size_ = 0;
}

}  // namespace morva::core::replace
