// How often each number of the zones is read, in the zones and anywhere in
// the job's files, for the ledger's rule that a zone value stands outside
// the zones only when the files hold it more often.
//
// A big number zone holds millions of distinct numbers, and every number of
// the files is looked up once. The table is open-addressed on the number's
// bits: a lookup reads one slot from memory, where a node table chases a
// bucket and a node, and it takes 16 bytes a number at most half full.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morva::core::replace {

class NumberCounts {
 public:
  // In the zones, in the files.
  using Counts = std::array<std::uint32_t, 2>;

  // The counts of x, made zero when x is new. -0.0 and 0.0 are one number;
  // the caller never passes NaN.
  Counts& at(double x);
  // The counts of x, or nullptr when x was never made. Neither changes which
  // numbers the table holds: contains() may run on other threads while one
  // thread finds numbers and changes their counts, but not while at() runs.
  Counts* find(double x);
  bool contains(double x) const;

  // Calls visit(x, counts) for every number, in no order.
  template <typename Visit>
  void each(Visit&& visit) const {
    for (const Slot& s : slots_)
      if (s.bits != kEmpty) visit(std::bit_cast<double>(s.bits), s.counts);
  }

  std::size_t size() const { return size_; }
  // Empties the table, its numbers overwritten (they are zone originals).
  void clear();

 private:
  // A NaN's bits, which no number held ever has.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  struct Slot {
    std::uint64_t bits = kEmpty;
    Counts counts{};
  };

  std::size_t slot_of(std::uint64_t bits) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, or none
  std::size_t size_ = 0;
};

}  // namespace morva::core::replace
