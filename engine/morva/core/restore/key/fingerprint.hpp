// The zone fingerprint: an order-independent digest of the distinct (target
// id, value) pairs inside an original's zones. Its digest is the secret input
// a Key's sealing key is derived from, so a Key opens only with the zone
// values of its own originals. Only the set of pairs counts: re-saving the
// file, moving rows, formats or anything outside the zones leave the digest
// as it was, while any changed zone value changes it. Stage: restore.
//
// `canonical` is the one text form of a value that the fingerprint and the
// pair tags share, so that a value read from a cell, a delimited field or an
// anonymised copy compares equal.
//
// The items are digests of user data: a fingerprint is move-only, has no
// serialised form (its to_json is deleted), prints only its item count, and
// its storage is cleansed as it is freed. One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/model.hpp"
#include "morva/core/values.hpp"

namespace morva::core::restore {

using Digest32 = std::array<std::uint8_t, 32>;

// The text form of a value for the Key, or nullopt when the value is no value
// for it (nothing, a boolean, an empty text, a time of day):
//   text            "s" + the text, unchanged
//   integer, float  "n" + format(float(x), ".15g"), so 12 and 12.0 agree and
//                   so do numbers equal in their first 15 significant digits
//   date-time       "d" + YYYY-MM-DDTHH:MM:SS[.ffffff]
//   date            "d" + YYYY-MM-DD (never equal to its midnight date-time)
// Date-times are naive throughout the engine (the value model holds no time
// zone), so no offset is ever written.
std::optional<std::string> canonical(const Raw& raw);

class ZoneFingerprint {
 public:
  ZoneFingerprint() = default;
  ZoneFingerprint(ZoneFingerprint&&) noexcept = default;
  ZoneFingerprint& operator=(ZoneFingerprint&& other) noexcept;
  ZoneFingerprint(const ZoneFingerprint&) = delete;
  ZoneFingerprint& operator=(const ZoneFingerprint&) = delete;
  ~ZoneFingerprint();

  // Records SHA-256(target id, NUL, canonical value); a text is normalized
  // first (white-space runs, trimming, full case folding). A value without a
  // canonical form adds nothing; a pair met again adds nothing.
  void add(const LocatedValue& lv);

  // A target id and one of its values, both held by the caller meanwhile.
  struct Pair {
    std::string_view target_id;
    const Raw* raw;
  };
  // What add() of a value of each pair records, worked out on up to
  // `threads` threads.
  void add_all(const std::vector<Pair>& pairs, std::size_t threads);

  // SHA-256 of the domain label followed by every item in ascending byte
  // order: the same for the same set of pairs, whatever the order of `add`.
  Digest32 digest() const;
  // The digest of the union of this fingerprint's items and those of
  // `others` (one per further original of a Key of several files); no
  // operand changes, and the order of `others` does not matter.
  Digest32 digest_with(const std::vector<const ZoneFingerprint*>& others) const;

  // The distinct items.
  std::size_t size() const;

  // Forgets every item; the digest becomes that of an empty fingerprint.
  void wipe();

 private:
  using Items = std::vector<Digest32, base::SecureAllocator<Digest32>>;
  // The items added since the last settle join the sorted distinct ones.
  // A fingerprint of a big zone is hundreds of thousands of items: a sort
  // of them all once costs a fraction of a hashed set's one node each.
  void settle() const;

  mutable Items items_;  // sorted, distinct
  mutable Items added_;  // in the order added, repeats and all
};

// "ZoneFingerprint(<N redacted>)".
std::string to_string(const ZoneFingerprint& fp);
std::ostream& operator<<(std::ostream& os, const ZoneFingerprint& fp);

// A fingerprint has no serialised form.
void to_json(nlohmann::json&, const ZoneFingerprint&) = delete;
void to_json(nlohmann::ordered_json&, const ZoneFingerprint&) = delete;

}  // namespace morva::core::restore
