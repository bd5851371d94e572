// What an export gathers for a Key, and the replacement source that gathers it.
// Stage: restore — the export side of the way back.
//
// When the user asks for a Key, the job driver fills a KeyMaterial on the way:
// the zone fingerprint of the originals in the collect pass, one pair tag per (original,
// fake) pair in the rewrite pass (through a Tagger that stands in for the anonymiser as
// the write's replacement source), and the sheet renames and two naming flags
// after the commit. No original, fake or zone value is kept, only tags, the
// fingerprint's digests and the sheet names the user typed for the copy.
//
// A KeyMaterial is memory only: it cannot be copied or serialised, prints only
// the fingerprint's count and the two flags, and wipe() (also run on
// destruction) overwrites what it held. One thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/key_file.hpp"

namespace morva::core::restore {

using PairTag = replace::PairTag;

// The pair tags of an export, in no order (the Key file orders them when it
// is written): a big export tags hundreds of thousands of pairs, which a tree
// would compare byte by byte on every insert. Their storage is cleansed when
// it is freed.
using TagSet = PairTags;

// Container renames of an export in the order they were recorded: key =
// member prefix + container id, value = the name in the anonymised copy.
using Rename = std::pair<base::SecretString, base::SecretString>;
using Renames = std::vector<Rename, base::SecureAllocator<Rename>>;

class KeyMaterial {
 public:
  KeyMaterial() = default;
  ~KeyMaterial();
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;

  // The digest the Key is sealed with: `sealed_digest` when it is set,
  // whatever the fingerprint holds; otherwise the fingerprint's own digest.
  Digest32 digest() const;

  // Forgets the sealed digest, the fingerprint, the tags (in place, so a
  // Tagger still holding the set sees it empty) and the renames; the two
  // flags keep their values.
  void wipe();

  // Every zone value of the export's originals (the collect pass).
  ZoneFingerprint fingerprint;
  // One tag per (original, fake) pair the export wrote (the rewrite pass).
  TagSet tags;
  // Renames that are not automatic names, set after the commit.
  Renames renames;
  // Whether sheets whose name held a zone value got an automatic name.
  bool auto_names = true;
  // Whether text fakes were shared across zones.
  bool shared_text = true;
  // A digest computed in another process; it stands in for `fingerprint`
  // when a material is rebuilt from the plain record a worker sends.
  std::optional<Digest32> sealed_digest;
};

// "KeyMaterial(fingerprint=ZoneFingerprint(<N redacted>), auto_names=true,
// shared_text=true)": never a tag, a rename or the digest.
std::string to_string(const KeyMaterial& material);
std::ostream& operator<<(std::ostream& os, const KeyMaterial& material);

// Only the plain record of its parts crosses a process boundary, never the
// material itself.
void to_json(nlohmann::json&, const KeyMaterial&) = delete;
void to_json(nlohmann::ordered_json&, const KeyMaterial&) = delete;

// The tag of one (original, fake) pair under the session's secret: the
// session's pair tag of the fake's canonical form and the original's, fake
// first. nullopt when either side has no canonical form (an empty text, a
// boolean, a time of day, no value): such a pair cannot be confirmed later.
std::optional<PairTag> pair_tag(const replace::KeyedSecret& session, const Raw& original,
                                const Raw& fake);

// The replacement source of an export with a Key: every answer comes from the
// anonymiser unchanged (the written copy is the same with and without a Key),
// and every answer that carries a fake adds its pair's tag to `tags`.
// Anonymiser errors pass through and tag nothing. Holds references only.
class Tagger final : public formats::ReplacementSource {
 public:
  Tagger(replace::Anonymizer& anon, const replace::KeyedSecret& session, TagSet& tags)
      : anon_(anon), session_(session), tags_(tags) {}

  std::optional<Value> replacement_for(const LocatedValue& located) override;
  std::optional<Value> fake_for(const LocatedValue& located) override;
  // Its pair was tagged when it was decided.
  std::optional<Value> decided_fake(const LocatedValue& located) override {
    return anon_.decided_fake(located);
  }
  // An occurrence already answered: counted by the anonymiser, tagged never.
  void repeat(const std::string& target_id, bool replaced) override;
  const SecretValueSet* originals() const override { return &anon_.originals(); }

 private:
  void tag(const LocatedValue& located, const std::optional<Value>& fake);

  replace::Anonymizer& anon_;
  const replace::KeyedSecret& session_;
  TagSet& tags_;
};

// "Tagger(<redacted>)".
std::string to_string(const Tagger& tagger);
std::ostream& operator<<(std::ostream& os, const Tagger& tagger);

}  // namespace morva::core::restore
