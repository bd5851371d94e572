// The texts that stand in a job's files, kept as keyed digests so that no
// text fake is drawn equal to one of them: the restore turns every text equal
// to a fake (the whole cell, or a whole-word run inside a longer text) back
// into its original, so such a fake would change a cell outside the zones.
//
// Each text is kept in its comparison form (normalize: white space collapsed
// and trimmed, case folded), because a fake is spelled after its original's
// case and white space after it is drawn; the test is therefore stricter than
// the restore's exact match, never looser. Besides the whole text, every run
// of one to MAX_SPAN_WORDS words of it (from the start of a word to the end
// of a word) is kept, which is what the restore's whole-word scan can find.
//
// Memory: 16 bytes per distinct digest, duplicates dropped as the lists grow,
// and a batch of texts waiting to be digested: observe keeps a copy of each
// text until the batch is full (or seal), and the batch is then digested on
// one thread per processor. The digests lie in 64 lists by their leading
// six bits, each sorted, searched and filtered on its own, so that the
// threads file and compact them side by side. The digests (SipHash-2-4 with
// a 128-bit output, a keyed function made for short messages, as these texts
// are) are keyed by a random key of this object alone, so they say nothing
// outside it; wipe (also on destruction) overwrites them and the batch, and
// destruction the key. One caller thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "morva/base/hash_filter.hpp"
#include "morva/base/secure.hpp"

namespace morva::core::replace {

// The most words of a run inside a longer text that is kept.
inline constexpr std::size_t MAX_SPAN_WORDS = 4;
// Runs longer than this many bytes are not kept (the restore looks for
// fakes of at most 120 code points inside longer texts).
inline constexpr std::size_t MAX_SPAN_BYTES = 480;

class OutsideTexts {
 public:
  // A fresh random key from the operating system.
  OutsideTexts();
  ~OutsideTexts();
  OutsideTexts(const OutsideTexts&) = delete;
  OutsideTexts& operator=(const OutsideTexts&) = delete;

  // Keeps `text` (any spelling) and its runs of words.
  void observe(std::string_view text);
  // Sorts the digests once every text is kept; observe may follow (it
  // leaves the list to seal again). A list sealed already is left as it is.
  void seal();
  // Whether `norm`, a text already in its comparison form (normalize), is
  // a text or a run of words kept. Only sealed digests are asked.
  bool taken(std::string_view norm) const;
  bool empty() const;
  // Distinct digests kept, once sealed.
  std::size_t size() const;

  // Overwrites and forgets every digest; the key stays.
  void wipe();

 private:
  using Digest16 = std::array<std::uint8_t, 16>;
  using Digests = std::vector<Digest16, base::SecureAllocator<Digest16>>;
  static constexpr int kShardBits = 6;
  static constexpr std::size_t kShards = std::size_t{1} << kShardBits;

  // The digests whose leading kShardBits bits name the shard.
  struct Shard {
    Digests digests;
    std::size_t sorted = 0;  // digests[0, sorted) is sorted and distinct
    // Where each run of sorted digests with the same bucket_bits bits after
    // the shard's starts.
    std::vector<std::uint32_t> buckets;
    int bucket_bits = 0;
    // A filter of the list, from seal on.
    base::HashFilter filter;

    // Sorts the digests added since the last compaction into the sorted
    // ones, duplicates dropped, and finds the buckets again; the filter is
    // dropped.
    void compact();
    // compact, then the filter.
    void seal();
    bool contains(const Digest16& d) const;
    void wipe();
  };

  Digest16 digest(std::string_view norm) const;
  // The digests of `text` and its runs of words, appended to `out`.
  void digests_of(std::string_view text, Digests& out) const;
  // Digests the waiting texts into the shards.
  void digest_batch();

  std::array<std::uint8_t, 16> key_{};
  std::array<Shard, kShards> shards_;
  base::SecretStrings batch_;
  // Whether nothing was observed since the last seal.
  bool sealed_ = false;
  // Whether a seal came since the last wipe.
  bool sealed_before_ = false;
};

}  // namespace morva::core::replace
