/*
 * Collects what a Key needs while an export is written. Tagger passes each request to the
 * anonymiser, then hands an answer that has a fake to pair_tag, which reduces original and fake to
 * canonical texts and has the session derive a tag from them. The tags land in a set that Tagger
 * only refers to, so the set must outlive it.
 */
#include "morva/core/restore/mapping/material.hpp"

#include <ostream>

namespace morva::core::restore {

KeyMaterial::~KeyMaterial() {
  wipe();
}

Digest32 KeyMaterial::digest() const {
  if (sealed_digest) return *sealed_digest;
  return fingerprint.digest();
}

void KeyMaterial::wipe() {
  if (sealed_digest) {
    // Cleansed before the reset, which only marks the optional as empty and may leave the digest's
    // bytes in memory.
    base::cleanse(sealed_digest->data(), sealed_digest->size());
    sealed_digest.reset();
  }
  fingerprint.wipe();
  tags.clear();
  // Swapping with an empty vector frees the old storage, whose allocator
  // cleanses it, short names kept inside the elements included.
  Renames().swap(renames);
}

std::string to_string(const KeyMaterial& material) {
  return "KeyMaterial(fingerprint=" + to_string(material.fingerprint) +
         ", auto_names=" + (material.auto_names ? "true" : "false") +
         ", shared_text=" + (material.shared_text ? "true" : "false") + ")";
}

std::ostream& operator<<(std::ostream& os, const KeyMaterial& material) {
  return os << to_string(material);
}

std::optional<PairTag> pair_tag(const replace::KeyedSecret& session, const Raw& original,
                                const Raw& fake) {
  std::optional<std::string> f = canonical(fake);
  std::optional<std::string> o = canonical(original);
  std::optional<PairTag> tag;
  // The fake comes first here although the parameters name the original first; swapping the two
  // would change the tags.
  if (f && o) tag = session.pair_tag(*f, *o);
  // The canonical texts are ordinary strings holding user data, so each one that exists is
  // overwritten, even when the other is missing and no tag results.
  if (f) base::cleanse_capacity(*f);
  if (o) base::cleanse_capacity(*o);
  return tag;
}

std::optional<Value> Tagger::replacement_for(const LocatedValue& located) {
  std::optional<Value> fake = anon_.replacement_for(located);
  tag(located, fake);
  return fake;
}

std::optional<Value> Tagger::fake_for(const LocatedValue& located) {
  std::optional<Value> fake = anon_.fake_for(located);
  tag(located, fake);
  return fake;
}

void Tagger::repeat(const std::string& target_id, bool replaced) {
  anon_.repeat(target_id, replaced);
}

// A pair without a canonical form is skipped silently, and the caller still returns its fake.
void Tagger::tag(const LocatedValue& located, const std::optional<Value>& fake) {
  if (!fake) return;
  if (std::optional<PairTag> t = pair_tag(session_, located.value().raw(), fake->raw())) {
    tags_.insert(*t);
  }
}

std::string to_string(const Tagger&) {
  return "Tagger(<redacted>)";
}

std::ostream& operator<<(std::ostream& os, const Tagger& tagger) {
  return os << to_string(tagger);
}

}  // namespace morva::core::restore
