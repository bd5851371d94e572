#include "morva/core/replace/keyed_secret.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "morva/base/text.hpp"
#include "morva/core/fake/dates.hpp"
#include "morva/core/replace/outside_texts.hpp"
#include "morva/core/replace/reasons.hpp"

namespace morva::core::replace {
namespace {

// Separates pair tags from every other use of the session's HMAC key: a zero
// byte, eleven ASCII characters, a zero byte. Never changes: Keys store tags.
constexpr std::string_view kPairTagLabel{"\0morva:pairs\0", 13};

// Fallbacks to numbering after which a namespace tries fewer candidates.
constexpr int kExhaustionLimit = 16;

std::vector<std::uint8_t> random_secret() {
  std::vector<std::uint8_t> secret(SECRET_BYTES);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
    raise_error(ErrorCode::INTERNAL, reason::RANDOM_FAILED);
  return secret;
}

bool clashes(const std::string& norm, const SecretValueSet* forbidden) {
  if (forbidden == nullptr) return false;
  if (forbidden->contains(norm)) return true;
  if (norm.find(' ') == std::string::npos) return false;
  for (std::string_view piece : base::split(norm, " "))
    if (forbidden->contains(piece)) return true;
  return false;
}

}  // namespace

KeyedSecret::KeyedSecret() {
  reset_secret(random_secret());
}

KeyedSecret::KeyedSecret(std::vector<std::uint8_t> secret) {
  if (secret.size() < 16) {
    base::cleanse_capacity(secret);
    raise_error(ErrorCode::INTERNAL, reason::SHORT_SECRET);
  }
  reset_secret(std::move(secret));
}

KeyedSecret::~KeyedSecret() {
  base::cleanse_capacity(secret_);
}

void KeyedSecret::reset_secret(std::vector<std::uint8_t> secret) {
  base::cleanse_capacity(secret_);
  secret_ = std::move(secret);
  mac_.emplace(fake::keyed(secret_));
}

fake::Digest KeyedSecret::seed(std::string_view scope, std::string_view key,
                               std::uint32_t attempt) const {
  // The label spells the key, an original: it is overwritten once absorbed.
  // Most labels are short and are put together on the stack.
  const std::size_t size = scope.size() + key.size() + 6;
  std::array<std::uint8_t, 256> small;
  std::vector<std::uint8_t> large;
  std::uint8_t* label = small.data();
  if (size > small.size()) {
    large.resize(size);
    label = large.data();
  }
  std::uint8_t* at = std::copy(scope.begin(), scope.end(), label);
  *at++ = 0;
  at = std::copy(key.begin(), key.end(), at);
  *at++ = 0;
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(attempt >> shift);
  const fake::Digest digest = mac_->digest(std::span<const std::uint8_t>(label, size));
  base::cleanse(label, size);
  return digest;
}

fake::Drbg KeyedSecret::rng(std::string_view scope, std::string_view key,
                            std::uint32_t attempt) const {
  return fake::Drbg(seed(scope, key, attempt));
}

std::vector<fake::Drbg> KeyedSecret::rngs(std::span<const Label> labels) const {
  std::vector<fake::Digest> seeds;
  seeds.reserve(labels.size());
  for (const Label& l : labels) seeds.push_back(seed(l.scope, l.key, l.attempt));
  std::vector<fake::Drbg> out = fake::Drbg::many(seeds);
  base::cleanse_capacity(seeds);
  return out;
}

std::int64_t KeyedSecret::date_offset(bool keep_weekday) {
  if (auto found = offsets_.find(keep_weekday); found != offsets_.end()) return found->second;
  fake::Drbg r = rng("date_offset");
  const std::int64_t offset = fake::draw_offset(r, keep_weekday);
  offsets_.emplace(keep_weekday, offset);
  return offset;
}

std::int64_t KeyedSecret::bump(std::string_view counter, std::int64_t start) {
  auto it = counters_.find(counter);
  if (it == counters_.end()) it = counters_.emplace(counter, start).first;
  return ++it->second;
}

std::int64_t KeyedSecret::next_number(std::string_view counter) {
  return bump(counter, 0);
}

std::int64_t KeyedSecret::last_number(std::string_view counter) const {
  const auto it = counters_.find(counter);
  return it == counters_.end() ? 0 : it->second;
}

std::string KeyedSecret::unique_fake(std::string_view ns, std::string_view key,
                                     const FakeMaker& make, const SecretValueSet* forbidden,
                                     std::span<const MadeAhead> ahead) {
  return first_unique(
      ns, key,
      [&](int attempt) {
        fake::Drbg r = rng(ns, key, static_cast<std::uint32_t>(attempt));
        return make(r, attempt);
      },
      forbidden, ahead);
}

std::string KeyedSecret::unique_fake_unkeyed(std::string_view ns, std::string_view key,
                                             const UnkeyedMaker& make,
                                             const SecretValueSet* forbidden,
                                             const ClearJudge* judge) {
  return first_unique(ns, key, make, forbidden, {}, judge);
}

KeyedSecret::Namespace& KeyedSecret::space(std::string_view ns) {
  auto at = spaces_.find(ns);
  if (at == spaces_.end()) at = spaces_.emplace(std::string(ns), Namespace()).first;
  return at->second;
}

void KeyedSecret::reserve(std::string_view ns, std::size_t count) {
  Namespace& space_of_ns = space(ns);
  space_of_ns.memo.reserve(space_of_ns.memo.size() + count);
  space_of_ns.issued.reserve(space_of_ns.issued.size() + count);
}

bool KeyedSecret::clear_of(const std::string& norm, const SecretValueSet* forbidden) const {
  return !clashes(norm, forbidden) && (outside_ == nullptr || !outside_->taken(norm));
}

std::string KeyedSecret::first_unique(std::string_view ns, std::string_view key,
                                      const UnkeyedMaker& draw, const SecretValueSet* forbidden,
                                      std::span<const MadeAhead> ahead, const ClearJudge* judge) {
  Namespace& tables = space(ns);
  auto& memo = tables.memo;
  // The key's entry is taken at once and filled once the fake is settled;
  // a maker's exception takes it back, so that nothing is recorded. A maker
  // may settle other keys of the namespace meanwhile, which moves the
  // entries in memory: the key's is reached again by its place.
  const auto [slot, added] = memo.try_emplace(key);
  if (!added) return std::string(slot->second);
  const auto place = static_cast<std::size_t>(slot - memo.begin());
  struct Unrecord {
    decltype(memo)& table;
    std::string_view key;
    bool armed = true;
    ~Unrecord() {
      if (!armed) return;
      if (const auto entry = table.find(key); entry != table.end()) table.erase(entry);
    }
  } unrecord{memo, key};
  auto& issued = tables.issued;
  const int attempts = tables.fallbacks >= kExhaustionLimit ? FEW_ATTEMPTS : MAX_ATTEMPTS;

  // Rejected candidates are fakes too: each is overwritten before the next
  // takes its place.
  std::string candidate;
  std::string norm;
  const base::ScopedCleanse norm_guard(norm);
  // A candidate clear of the forbidden texts is accepted by its entry in
  // the issued set, when it is new there.
  bool accepted = false;
  bool drawn = false;  // a maker ran, and may have moved the key's entry
  for (int attempt = 0; attempt < attempts && !accepted; ++attempt) {
    bool clear = false;
    if (static_cast<std::size_t>(attempt) < ahead.size()) {
      const MadeAhead& made = ahead[static_cast<std::size_t>(attempt)];
      candidate.assign(made.text);
      norm.assign(made.norm);
      clear = made.clear;
    } else {
      std::string made = draw(attempt);
      drawn = true;
      base::cleanse_capacity(candidate);
      candidate = std::move(made);
      base::cleanse_capacity(norm);
      norm = normalize(candidate);
      clear = judge != nullptr ? (*judge)(norm) : clear_of(norm, forbidden);
    }
    accepted = clear && issued.try_emplace(std::string_view(norm)).second;
  }

  if (!accepted) {
    ++tables.fallbacks;
    std::string stem = std::move(candidate);
    const base::ScopedCleanse stem_guard(stem);
    base::SecretString numbering(ns);
    numbering += '\0';
    {
      std::string stem_norm = normalize(stem);
      numbering += stem_norm;
      base::cleanse_capacity(stem_norm);
    }
    do {
      base::cleanse_capacity(candidate);
      candidate.append(stem);
      candidate += ' ';
      candidate += std::to_string(bump(numbering, 1));
      base::cleanse_capacity(norm);
      norm = normalize(candidate);
    } while (issued.contains(std::string_view(norm)) ||
             (forbidden != nullptr && forbidden->contains(norm)) ||
             (outside_ != nullptr && outside_->taken(norm)));
    issued.try_emplace(std::string_view(norm));
  }

  // A maker's own keys come after this one, so its place still holds it;
  // should that ever not be so, the key is looked up again.
  auto entry = slot;
  if (drawn) {
    entry = place < memo.size() ? memo.begin() + static_cast<std::ptrdiff_t>(place) : memo.end();
    if (entry == memo.end() || std::string_view(entry->first) != key) entry = memo.find(key);
  }
  entry->second.assign(candidate);
  unrecord.armed = false;
  return candidate;
}

PairTag KeyedSecret::pair_tag(std::string_view fake, std::string_view original) const {
  std::vector<std::uint8_t> message(kPairTagLabel.begin(), kPairTagLabel.end());
  message.insert(message.end(), fake.begin(), fake.end());
  message.push_back(0);
  message.insert(message.end(), original.begin(), original.end());
  const fake::Digest digest = mac_->digest(message);
  base::cleanse_capacity(message);
  PairTag tag{};
  std::copy_n(digest.begin(), tag.size(), tag.begin());
  return tag;
}

void KeyedSecret::wipe() {
  // The secret containers overwrite every node and text as they free it.
  spaces_.clear();
  counters_.clear();
  offsets_.clear();
  outside_ = nullptr;
  reset_secret(random_secret());
}

std::string to_string(const KeyedSecret&) {
  return "KeyedSecret(<secret>)";
}
std::ostream& operator<<(std::ostream& os, const KeyedSecret& session) {
  return os << to_string(session);
}

namespace {

// What a byte says to the white-space split: an ASCII character that is
// white space (the six ASCII ones and the separators U+001C-U+001F), any
// other ASCII character, or the first byte of a character that must be
// decoded to know.
constexpr std::uint8_t kWord = 0;
constexpr std::uint8_t kSpace = 1;
constexpr std::uint8_t kWide = 2;

constexpr std::array<std::uint8_t, 256> byte_kinds() {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80)
      t[b] = kWide;
    else if (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F))
      t[b] = kSpace;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kByteKind = byte_kinds();

// Whether the character at text[i] is white space; its length in `length`.
bool space_at(std::string_view text, std::size_t i, std::size_t& length) {
  const std::uint8_t kind = kByteKind[static_cast<unsigned char>(text[i])];
  if (kind != kWide) {
    length = 1;
    return kind == kSpace;
  }
  const base::Utf8Step step = base::decode_utf8_at(text, i);
  length = step.length;
  return base::is_space(step.cp);
}

// The full case folding of each two-byte character (U+0080-U+07FF: Latin,
// Greek, Cyrillic, Hebrew, Arabic and more), asked of the Unicode tables once
// per process, and whether it is white space.
struct TwoByteFold {
  std::array<char, 12> bytes;
  std::uint8_t length;
  bool space;
};

const std::array<TwoByteFold, 0x800>& two_byte_folds() {
  static const auto table = [] {
    std::array<TwoByteFold, 0x800> t{};
    for (char32_t cp = 0x80; cp < 0x800; ++cp) {
      std::string one;
      base::append_utf8(one, cp);
      const std::string folded = base::casefold(one);
      TwoByteFold& f = t[cp];
      f.space = base::is_space(cp);
      // Every folding in the Unicode tables is at most three characters.
      if (folded.size() > f.bytes.size())
        raise_error(ErrorCode::INTERNAL, reason::LONG_CASE_FOLDING);
      f.length = static_cast<std::uint8_t>(folded.size());
      std::memcpy(f.bytes.data(), folded.data(), folded.size());
    }
    return t;
  }();
  return table;
}

}  // namespace

// One pass over the bytes, writing into a buffer the size of the text. Case
// folding maps each character on its own, so a character folds the same
// alone as inside the joined text: ASCII is lower-cased on the way, two-byte
// characters fold from a table, and only the rest of a piece from its first
// other character (or ill-formed byte) goes through the Unicode tables. An
// ill-formed byte sequence never spans a white-space character, so it is
// replaced the same way too.
std::string normalize(std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  const std::size_t n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::string out(n, '\0');
  char* o = out.data();
  std::size_t len = 0;
  bool pending_space = false;
  std::size_t i = 0;
  std::size_t length = 0;
  // Room for `extra` more bytes than the rest of the text.
  const auto reserve = [&](std::size_t extra) {
    const std::size_t need = len + 1 + extra + (n - i);
    if (need > out.size()) {
      // The text so far moves to a larger buffer; the old one is overwritten.
      std::string grown(std::max(need, 2 * out.size()), '\0');
      std::memcpy(grown.data(), out.data(), len);
      base::cleanse_capacity(out);
      out = std::move(grown);
      o = out.data();
    }
  };
  while (i < n) {
    const std::uint8_t kind = kByteKind[in[i]];
    if (kind == kSpace) {
      pending_space = len != 0;
      ++i;
      continue;
    }
    if (kind == kWord) {
      if (pending_space) o[len++] = ' ';
      pending_space = false;
      // The hot loop: local pointers, so nothing is reloaded per byte.
      const unsigned char* p = in + i;
      const unsigned char* const end = in + n;
      char* w = o + len;
      do {
        const unsigned char b = *p;
        *w++ = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      } while (++p < end && kByteKind[*p] == kWord);
      len = static_cast<std::size_t>(w - o);
      i = static_cast<std::size_t>(p - in);
      continue;
    }
    // A well-formed two-byte character folds from the table.
    if (in[i] >= 0xC2 && in[i] <= 0xDF && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
      const TwoByteFold& f = two_byte_folds()[((in[i] & 0x1Fu) << 6) | (in[i + 1] & 0x3Fu)];
      i += 2;
      if (f.space) {
        pending_space = len != 0;
        continue;
      }
      reserve(f.length);
      if (pending_space) o[len++] = ' ';
      pending_space = false;
      std::memcpy(o + len, f.bytes.data(), f.length);
      len += f.length;
      continue;
    }
    if (space_at(text, i, length)) {
      pending_space = len != 0;
      i += length;
      continue;
    }
    // Anything else: the rest of this piece, up to the next white space,
    // folded at once by the Unicode tables.
    const std::size_t start = i;
    for (i += length; i < n && !space_at(text, i, length);) i += length;
    std::string folded = base::casefold(text.substr(start, i - start));
    reserve(folded.size());
    if (pending_space) o[len++] = ' ';
    pending_space = false;
    std::memcpy(o + len, folded.data(), folded.size());
    len += folded.size();
    base::cleanse_capacity(folded);
  }
  out.resize(len);
  return out;
}

}  // namespace morva::core::replace
