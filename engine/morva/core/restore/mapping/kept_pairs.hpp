// The pairs a replay confirmed, kept in a compact form so that the export's
// decisions are rebuilt once per original and Key, not once per restore or
// text preparation. Stage: restore — a replay fills it through its pair
// sink; a later restore fills a reverse map from it, and the text tool its
// maps, in the very order the replay met the pairs, so both come out as the
// replay itself would have made them.
//
// What it holds: every confirmed (original, fake) pair once, in the order
// the replay first met it; the copy's sheet names back to the original's;
// the replay's counts. It is user data through and through: the bytes live
// in memory that is overwritten when freed, it prints as counts only, and it
// has no JSON form. Its byte form (`bytes()`, `parse`) exists for one use:
// handing the pairs between two processes of the engine over their private
// pipe. It is never written to a file or a log.
//
// One thread at a time; a const object may be read by several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/restore/mapping/replay.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/values.hpp"

namespace morva::core::restore {

class KeptPairs {
 public:
  KeptPairs() = default;
  ~KeptPairs() { wipe(); }
  KeptPairs(KeptPairs&& other) noexcept;
  KeptPairs& operator=(KeptPairs&& other) noexcept;
  KeptPairs(const KeptPairs&) = delete;
  KeptPairs& operator=(const KeptPairs&) = delete;

  // Appends one confirmed pair (a replay's PairSink). Any raw value is kept
  // as it is, so a map filled from here meets exactly what the replay met.
  void add(const Raw& original, const Raw& fake);
  // What the replay left beside the pairs: the sheet names of `reverse`, the
  // counts, and the Key's order of the originals it was given (entry i: the
  // position, in the caller's list, of the file of Key member i).
  void finish(const ReverseMap& reverse, const ReplayStats& stats,
              std::vector<std::uint32_t> order);

  // Puts the pairs of `later` after these and takes its sheet names, counts
  // and order: a record handed over in parts ends with the part that holds
  // them. `later` is left empty.
  void append(KeptPairs&& later);

  // Calls `sink` with every pair, in the order they were added.
  void for_each(const PairSink& sink) const;
  // Files every pair and the sheet names into `reverse`, as the replay filled
  // its own.
  void fill(ReverseMap& reverse) const;

  std::size_t size() const { return count_; }
  // The size of the pairs' encoding.
  std::size_t bytes_size() const { return pairs_.size(); }
  const ReplayStats& stats() const { return stats_; }
  const std::vector<std::uint32_t>& order() const { return order_; }

  // The whole record as bytes, for the engine's own pipe; `parse` reads it
  // back. A byte string that is not one such record is
  // MorvaError(INTERNAL, "bad_pairs"): it never comes from outside.
  base::SecretBytes bytes() const;
  static KeptPairs parse(std::span<const std::uint8_t> bytes);

  // Overwrites and drops everything.
  void wipe();

 private:
  base::SecretBytes pairs_;
  std::size_t count_ = 0;
  std::vector<std::pair<base::SecretString, base::SecretString>,
              base::SecureAllocator<std::pair<base::SecretString, base::SecretString>>>
      containers_;
  ReplayStats stats_;
  std::vector<std::uint32_t> order_;
};

// "KeptPairs(pairs=N)": the count only.
std::string to_string(const KeptPairs& kept);
std::ostream& operator<<(std::ostream& os, const KeptPairs& kept);

}  // namespace morva::core::restore
