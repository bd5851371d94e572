// Fuzz target: the reader of the kept pairs' byte form, which a worker hands
// the engine and the engine hands the next worker. Every input ends in a
// record or MorvaError(INTERNAL, "bad_pairs"); never a crash, a hang or an
// allocation beyond the input's size. A record read goes through another
// round unchanged, and a map filled from it answers without failing.
#include "morva/core/restore/mapping/kept_pairs.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "morva/core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morva::core::restore::KeptPairs;
  try {
    const KeptPairs kept = KeptPairs::parse(std::span(data, size));
    const morva::base::SecretBytes once = kept.bytes();
    if (KeptPairs::parse(once).bytes() != once) __builtin_trap();
    morva::core::restore::ReverseMap reverse;
    kept.fill(reverse);
    morva::core::restore::RestoreCounts counts;
    (void)reverse.replace_inside("a b c", counts);
  } catch (const morva::core::MorvaError&) {
    // The documented outcome for bytes that are no record.
  }
  return 0;
}
