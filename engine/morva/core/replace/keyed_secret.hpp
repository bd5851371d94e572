// The secret of one piece of anonymisation work and everything derived from it.
//
// Every fake is built from a generator keyed by HMAC-SHA256(secret, scope, key,
// attempt); the session's tables only make fakes stable (one key, one fake) and
// unique (two keys of a namespace never share a fake, and no fake equals or
// contains, as a word, a forbidden original, nor stands outside the zones:
// see avoid). A session rebuilt from the same
// secret and asked the same questions in the same order issues the same fakes,
// which is what worker processes and the restore replay rely on.
//
// Memory only: a session cannot be copied or serialised, prints as
// "KeyedSecret(<secret>)", and `wipe` leaves it holding a fresh random secret.
// Its tables hold originals and fakes in base::Secret containers, so their
// memory is overwritten as it is freed (by wipe, by growth, on destruction),
// and the secret's bytes are cleansed whenever they are replaced.
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morva/base/flat_map.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/fake/drbg.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::replace {

class OutsideTexts;

inline constexpr std::size_t SECRET_BYTES = 32;
inline constexpr int MAX_ATTEMPTS = 64;
inline constexpr int FEW_ATTEMPTS = 6;

// Builds one candidate fake from a generator and the attempt number.
using FakeMaker = std::function<std::string(fake::Drbg&, int)>;
// Builds one candidate from the attempt number alone, drawing nothing from a
// generator (a numbered placeholder): no generator is keyed for it.
using UnkeyedMaker = std::function<std::string(int)>;
// KeyedSecret::clear_of for the candidate a maker has just built, given its
// comparison form, by a caller that may know the answer already.
using ClearJudge = std::function<bool(const std::string& norm)>;

using PairTag = std::array<std::uint8_t, 8>;

// A candidate made ahead of its turn (on another thread): a maker's text
// under rng(ns, key, attempt) with its attempt, its comparison form
// (normalize of the text), and clear_of that form for the forbidden set it
// will be offered with. Neither that set nor the session's outside texts may
// change between the making and the offer.
struct MadeAhead {
  base::SecretString text;
  base::SecretString norm;
  bool clear = false;
};

class KeyedSecret {
 public:
  // 32 fresh random bytes from the operating system.
  KeyedSecret();
  // MorvaError(INTERNAL, reason "short_secret") below 16 bytes.
  explicit KeyedSecret(std::vector<std::uint8_t> secret);
  ~KeyedSecret();

  KeyedSecret(const KeyedSecret&) = delete;
  KeyedSecret& operator=(const KeyedSecret&) = delete;

  // The secret a worker process or a Key needs to rebuild this session.
  const std::vector<std::uint8_t>& secret() const { return secret_; }

  fake::Drbg rng(std::string_view scope, std::string_view key = "",
                 std::uint32_t attempt = 0) const;
  // rng for each label, keyed side by side (fake::Drbg::many): the same
  // generators for a fraction of the time. Safe on several threads at once.
  struct Label {
    std::string_view scope;
    std::string_view key;
    std::uint32_t attempt = 0;
  };
  std::vector<fake::Drbg> rngs(std::span<const Label> labels) const;

  // The session's whole-day date offset for that flag, drawn once.
  std::int64_t date_offset(bool keep_weekday = false);

  // 1, 2, 3… per counter name until wipe.
  std::int64_t next_number(std::string_view counter);
  // The number next_number handed out last for `counter`, 0 before the first.
  std::int64_t last_number(std::string_view counter) const;

  // Room for `count` more fakes of `ns`, asked for by a caller that knows
  // how many will come, so that the namespace's tables do not grow again and
  // again meanwhile.
  void reserve(std::string_view ns, std::size_t count);

  // The fake for `key` in `ns`: the memo entry when there is one; otherwise
  // the first of up to 64 candidates (6 once the namespace has fallen back 16
  // times) that is new in the namespace and does not clash with `forbidden`,
  // or else the last candidate numbered " 2", " 3"… An exception from `make`
  // propagates and records nothing. `ahead` holds the candidates of
  // attempts 0, 1, … already made by the same maker: each is taken in its
  // attempt's place instead of drawn again, so the answer is the one without
  // them.
  std::string unique_fake(std::string_view ns, std::string_view key, const FakeMaker& make,
                          const SecretValueSet* forbidden = nullptr,
                          std::span<const MadeAhead> ahead = {});
  // The same rules for a maker that needs no generator: the same candidates,
  // without the cost of keying one generator per attempt.
  // `judge`, when given, answers clear_of(norm, forbidden) for each
  // candidate in its place.
  std::string unique_fake_unkeyed(std::string_view ns, std::string_view key,
                                  const UnkeyedMaker& make,
                                  const SecretValueSet* forbidden = nullptr,
                                  const ClearJudge* judge = nullptr);

  // Whether a candidate's comparison form keeps clear of `forbidden` (itself
  // or one of its space-separated pieces) and of the texts set by avoid:
  // the part of unique_fake's test that no fake it issues changes. Reads
  // only, so several threads may ask at once while nothing changes them.
  bool clear_of(const std::string& norm, const SecretValueSet* forbidden) const;

  // From now on a candidate whose comparison form `texts` holds (a text of
  // the job's files, or a run of its words) is taken like an issued one, so
  // the next attempt is drawn. nullptr stops it. The caller keeps `texts`
  // alive while it is set, and sets it at the same point of the work in the
  // export and its replay, so both draw the same fakes.
  void avoid(const OutsideTexts* texts) { outside_ = texts; }

  // First 8 bytes of HMAC-SHA256(secret, label + fake + 0x00 + original).
  PairTag pair_tag(std::string_view fake, std::string_view original) const;

  // Forgets every table and replaces the secret with fresh random bytes.
  void wipe();

 private:
  void reset_secret(std::vector<std::uint8_t> secret);
  fake::Digest seed(std::string_view scope, std::string_view key, std::uint32_t attempt) const;
  std::int64_t bump(std::string_view counter, std::int64_t start);
  // Per namespace: original key -> fake, the normalized fakes issued, and
  // how often its candidates ran out and a fake was numbered.
  struct Namespace {
    base::FlatSecretMap<base::SecretString> memo;
    base::FlatSecretSet issued;
    int fallbacks = 0;
  };
  // A namespace's tables, made empty the first time it is named.
  Namespace& space(std::string_view ns);
  // unique_fake's rules over candidates drawn by `draw` per attempt.
  std::string first_unique(std::string_view ns, std::string_view key, const UnkeyedMaker& draw,
                           const SecretValueSet* forbidden, std::span<const MadeAhead> ahead = {},
                           const ClearJudge* judge = nullptr);

  std::vector<std::uint8_t> secret_;
  std::optional<fake::KeyedMac> mac_;
  // Namespaces are looked up by view, once per fake.
  struct NsHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view ns) const { return std::hash<std::string_view>{}(ns); }
  };
  std::unordered_map<std::string, Namespace, NsHash, std::equal_to<>> spaces_;
  // Counter names carry placeholder prefixes (from headers) and fakes.
  base::SecretMap<std::int64_t> counters_;
  std::unordered_map<bool, std::int64_t> offsets_;
  const OutsideTexts* outside_ = nullptr;
};

std::string to_string(const KeyedSecret& session);
std::ostream& operator<<(std::ostream& os, const KeyedSecret& session);

// The key under which equal originals share a fake: whitespace runs collapsed
// to one space and trimmed, then full case folding. `enabled` false returns the
// text unchanged.
std::string normalize(std::string_view text, bool enabled = true);

}  // namespace morva::core::replace
