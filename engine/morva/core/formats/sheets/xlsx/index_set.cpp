// Shared-string index sets.
#include "morva/core/formats/sheets/xlsx/index_set.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace morva::core::formats::sheets::xlsx {

IndexSet::IndexSet(std::initializer_list<std::int64_t> indexes) {
  for (const std::int64_t index : indexes) insert(index);
}

// Passing the listed indexes through insert() keeps an index below BIT_LIMIT out of the ordered
// set, so size() does not count it twice and equal sets compare equal.
IndexSet::IndexSet(std::vector<std::uint64_t> words, std::set<std::int64_t> beyond)
    : words_(std::move(words)) {
  // Indexes a message lists beyond the bits that belong in them go there.
  for (const std::int64_t index : beyond) insert(index);
}

void IndexSet::insert(std::int64_t index) {
  if (index >= 0 && index < BIT_LIMIT) {
    const auto i = static_cast<std::size_t>(index);
    // With two words held, index 130 falls in word 2, bit 2: the table grows to max(3, 4) = 4
    // words, the new ones zero.
    if (i / 64 >= words_.size()) {
      // Doubling keeps a table read in index order from growing once per word.
      words_.resize(std::max(i / 64 + 1, 2 * words_.size()), 0);
    }
    words_[i / 64] |= std::uint64_t{1} << (i % 64);
    return;
  }
  beyond_.insert(index);
}

bool IndexSet::contains(std::int64_t index) const {
  if (index >= 0 && index < BIT_LIMIT) {
    const auto i = static_cast<std::size_t>(index);
    // An index past the end of the table was not inserted; the length test answers false without
    // growing anything.
    return i / 64 < words_.size() && ((words_[i / 64] >> (i % 64)) & 1) != 0;
  }
  return beyond_.contains(index);
}

void IndexSet::merge(const IndexSet& other) {
  // Growing first keeps the loop below inside this table when the other one is longer.
  if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0);
  for (std::size_t w = 0; w < other.words_.size(); ++w) words_[w] |= other.words_[w];
  beyond_.insert(other.beyond_.begin(), other.beyond_.end());
}

// The words themselves must be looked at, since growth by doubling leaves zero words and a table
// with length may hold no index.
bool IndexSet::empty() const {
  return beyond_.empty() &&
         std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; });
}

std::size_t IndexSet::size() const {
  std::size_t n = beyond_.size();
  for (const std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

// Two sets with the same indexes can differ in table length, depending on how they grew. The
// common words must match, and the surplus of the longer table must be zero.
bool operator==(const IndexSet& a, const IndexSet& b) {
  if (a.beyond_ != b.beyond_) return false;
  const std::vector<std::uint64_t>& shorter =
      a.words_.size() < b.words_.size() ? a.words_ : b.words_;
  const std::vector<std::uint64_t>& longer =
      a.words_.size() < b.words_.size() ? b.words_ : a.words_;
  if (!std::equal(shorter.begin(), shorter.end(), longer.begin())) return false;
  return std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(shorter.size()), longer.end(),
                     [](std::uint64_t w) { return w == 0; });
}

}  // namespace morva::core::formats::sheets::xlsx
