#include "morva/core/session.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <stdexcept>

#include "morva/base/text.hpp"
#include "morva/core/fake/dates.hpp"

namespace morva::core {
namespace {

// Separates pair tags from every other use of the session's HMAC key: a zero
// byte, eleven ASCII characters, a zero byte. Never changes: Keys store tags.
constexpr std::string_view kPairTagLabel{"\0morva:pairs\0", 13};

// Internal counter names carry U+0000, which no namespace or key text holds.
constexpr std::string_view kExhausted{"\0#full", 6};
constexpr int kExhaustionLimit = 16;

std::vector<std::uint8_t> random_secret() {
  std::vector<std::uint8_t> secret(SECRET_BYTES);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
    throw std::runtime_error("secure random source failed");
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

Session::Session() {
  reset_secret(random_secret());
}

Session::Session(std::vector<std::uint8_t> secret) {
  if (secret.size() < 16) {
    OPENSSL_cleanse(secret.data(), secret.size());
    throw std::invalid_argument("secret too short");
  }
  reset_secret(std::move(secret));
}

Session::~Session() {
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

void Session::reset_secret(std::vector<std::uint8_t> secret) {
  OPENSSL_cleanse(secret_.data(), secret_.size());
  secret_ = std::move(secret);
  mac_.emplace(fake::keyed(secret_));
}

fake::Drbg Session::rng(std::string_view scope, std::string_view key, std::uint32_t attempt) const {
  std::vector<std::uint8_t> label;
  label.reserve(scope.size() + key.size() + 6);
  label.insert(label.end(), scope.begin(), scope.end());
  label.push_back(0);
  label.insert(label.end(), key.begin(), key.end());
  label.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8)
    label.push_back(static_cast<std::uint8_t>(attempt >> shift));
  return fake::Drbg(*mac_, label);
}

std::int64_t Session::date_offset(bool keep_weekday) {
  if (auto found = offsets_.find(keep_weekday); found != offsets_.end()) return found->second;
  fake::Drbg r = rng("date_offset");
  const std::int64_t offset = fake::draw_offset(r, keep_weekday);
  offsets_.emplace(keep_weekday, offset);
  return offset;
}

std::int64_t Session::bump(const std::string& counter, std::int64_t start) {
  auto [it, inserted] = counters_.try_emplace(counter, start);
  return ++it->second;
}

std::int64_t Session::next_number(std::string_view counter) {
  return bump(std::string(counter), 0);
}

std::string Session::unique_fake(std::string_view ns, std::string_view key, const FakeMaker& make,
                                 const SecretValueSet* forbidden) {
  const std::string ns_text(ns);
  auto& memo = maps_[ns_text];
  if (auto found = memo.find(std::string(key)); found != memo.end()) return found->second;
  auto& issued = issued_[ns_text];

  std::string exhausted_counter = ns_text;
  exhausted_counter += kExhausted;
  const auto exhausted = counters_.find(exhausted_counter);
  const int attempts = exhausted != counters_.end() && exhausted->second >= kExhaustionLimit
                           ? FEW_ATTEMPTS
                           : MAX_ATTEMPTS;

  std::string candidate;
  std::string norm;
  bool accepted = false;
  for (int attempt = 0; attempt < attempts && !accepted; ++attempt) {
    fake::Drbg r = rng(ns, key, static_cast<std::uint32_t>(attempt));
    candidate = make(r, attempt);
    norm = normalize(candidate);
    accepted = !issued.contains(norm) && !clashes(norm, forbidden);
  }

  if (!accepted) {
    bump(exhausted_counter, 0);
    const std::string base = candidate;
    std::string numbering = ns_text;
    numbering += '\0';
    numbering += normalize(base);
    do {
      candidate = base;
      candidate += ' ';
      candidate += std::to_string(bump(numbering, 1));
      norm = normalize(candidate);
    } while (issued.contains(norm) || (forbidden != nullptr && forbidden->contains(norm)));
  }

  memo.emplace(std::string(key), candidate);
  issued.insert(std::move(norm));
  return candidate;
}

PairTag Session::pair_tag(std::string_view fake, std::string_view original) const {
  std::vector<std::uint8_t> message(kPairTagLabel.begin(), kPairTagLabel.end());
  message.insert(message.end(), fake.begin(), fake.end());
  message.push_back(0);
  message.insert(message.end(), original.begin(), original.end());
  const fake::Digest digest = mac_->digest(message);
  PairTag tag{};
  std::copy_n(digest.begin(), tag.size(), tag.begin());
  return tag;
}

void Session::wipe() {
  maps_.clear();
  issued_.clear();
  counters_.clear();
  offsets_.clear();
  reset_secret(random_secret());
}

std::string to_string(const Session&) {
  return "Session(<secret>)";
}
std::ostream& operator<<(std::ostream& os, const Session& session) {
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

}  // namespace

// One pass over the pieces between white-space runs. Case folding maps each
// character on its own, so a piece folds the same alone as inside the joined
// text; a piece of ASCII only is lower-cased in place, and only pieces with
// other characters go through the Unicode tables. An ill-formed byte sequence
// never spans a white-space character, so it is replaced the same way.
std::string normalize(std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t length = 0;
  while (true) {
    while (i < n && space_at(text, i, length)) i += length;
    if (i == n) break;
    const std::size_t start = i;
    bool ascii = true;
    while (i < n) {
      const std::uint8_t kind = kByteKind[static_cast<unsigned char>(text[i])];
      if (kind == kWord) {
        ++i;
        continue;
      }
      if (kind == kSpace) break;
      if (space_at(text, i, length)) break;
      ascii = false;
      i += length;
    }
    if (!out.empty()) out += ' ';
    const std::string_view piece = text.substr(start, i - start);
    if (ascii) {
      const std::size_t at = out.size();
      out.resize(at + piece.size());
      char* w = out.data() + at;
      for (const char c : piece) *w++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    } else {
      out += base::casefold(piece);
    }
  }
  return out;
}

}  // namespace morva::core
