// The Key file: the optional companion of an export that later rebuilds the
// mapping between fakes and originals from the original files alone, with no
// password to type. Stage: restore.
//
//   0        8  "MORVAKEY"
//   8        1  version 3
//   9       16  salt (fresh for every Key)
//   25      12  nonce (fresh for every Key)
//   37       4  n, the length of the public JSON (u32, big-endian)
//   41       n  public JSON: sorted keys, compact, ASCII only
//   41+n  m+16  AES-256-GCM of the sealed part, then its 16-byte tag
//
// Everything before the ciphertext (the head) is the associated data, so the
// public part is authenticated with the sealed one, though read_public reads
// it unchecked. The sealed part holds the export's session secret, the names
// map and the pair tags:
//
//   u16 s | secret (s bytes) | u32 k | names JSON (k bytes) | 8-byte tags, ascending
//
// The AES key is HKDF-SHA256 of an Argon2id stretch of the zone fingerprint
// digest (fingerprint.hpp), salted with the Key's salt. The digest is the
// only secret input and zone values can be guessable (a column of yes/no or
// two-digit codes), so the memory-hard step makes every guess tried against a
// stolen Key cost as much as a real opening does.
//
// A Key is outside input: every reader bounds what it reads (the whole file
// by MAX_KEY_BYTES, the public JSON's nesting by MAX_PUBLIC_DEPTH) and
// answers damage with E_KEY_INVALID, never a crash; the order of the checks
// (structure, public part, authentication, sealed layout) decides which error
// a damaged file gets. No error carries a byte of the Key, a value or a name.
// Every function may run on any thread; none keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/pair_tags.hpp"

namespace morva::core::restore {

inline constexpr std::string_view MAGIC = "MORVAKEY";
inline constexpr std::uint8_t VERSION = 3;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t TAG_BYTES = 8;
inline constexpr std::size_t GCM_TAG_BYTES = 16;
inline constexpr std::size_t MAX_KEY_BYTES = 64u * 1024 * 1024;
inline constexpr std::string_view SUFFIX = ".morvakey";
// The bytes in front of the public JSON.
inline constexpr std::size_t FIXED_BYTES = 8 + 1 + SALT_BYTES + NONCE_BYTES + 4;
// The deepest nesting of arrays and objects the public JSON may have. A plan
// needs seven levels above a target's options, which may nest 64 deep.
inline constexpr int MAX_PUBLIC_DEPTH = 96;
// The fixed Argon2id cost of one derivation: 64 MiB and 4 passes, measured
// at 0.13 s on an idle 8-core build machine and 0.18 s with it fully loaded
// (bench_key_file). Changing them changes every Key's sealing key.
inline constexpr unsigned long long ARGON2_OPS = 4;
inline constexpr std::size_t ARGON2_MEMORY = 64u * 1024 * 1024;

using Bytes = std::vector<std::uint8_t>;
using PairTag = replace::PairTag;
static_assert(sizeof(PairTag) == TAG_BYTES);

// Names in insertion order (later entries win where a reader folds them).
using KeyNames = std::vector<std::pair<std::string, std::string>>;

// The readable part of a Key: where the zones are (never a value or a name),
// what the export cleaned, its fake-data language and the engine version.
// Immutable. Prints family, cleanups, lang and app_version, never the plan.
class KeyPublic {
 public:
  // `plan` must be an object (E_INTERNAL "plan_not_object").
  KeyPublic(std::string family, nlohmann::ordered_json plan, std::vector<std::string> cleanups,
            std::string lang, std::string app_version);

  const std::string& family() const { return family_; }
  const nlohmann::ordered_json& plan() const { return plan_; }
  const std::vector<std::string>& cleanups() const { return cleanups_; }
  const std::string& lang() const { return lang_; }
  const std::string& app_version() const { return app_version_; }

  // The plan compares as JSON data: the order of an object's keys, which a
  // sealed Key sorts, does not count.
  friend bool operator==(const KeyPublic& a, const KeyPublic& b);

 private:
  std::string family_;
  nlohmann::ordered_json plan_;
  std::vector<std::string> cleanups_;
  std::string lang_;
  std::string app_version_;
};

std::string to_string(const KeyPublic& pub);
std::ostream& operator<<(std::ostream& os, const KeyPublic& pub);

// Everything a Key carries. Immutable and move-only; the secret, the tags and
// the names are cleansed when it goes away, never printed (the printed form
// shows only the public part) and have no serialised form.
class KeyContent {
 public:
  // The secret must have 16 to 65,535 bytes (an INTERNAL error otherwise).
  KeyContent(KeyPublic pub, std::span<const std::uint8_t> secret, PairTags tags,
             KeyNames names = {});
  KeyContent(KeyContent&&) noexcept = default;
  KeyContent& operator=(KeyContent&&) = delete;
  KeyContent(const KeyContent&) = delete;
  KeyContent& operator=(const KeyContent&) = delete;
  ~KeyContent();

  const KeyPublic& public_part() const { return public_; }
  std::span<const std::uint8_t> secret() const { return secret_.span(); }
  const PairTags& tags() const { return tags_; }
  const KeyNames& names() const { return names_; }
  // The value of the first entry named `key`, or nullptr.
  const std::string* name(std::string_view key) const;

 private:
  KeyPublic public_;
  base::SecureBuffer secret_;
  PairTags tags_;
  KeyNames names_;
};

std::string to_string(const KeyContent& content);
std::ostream& operator<<(std::ostream& os, const KeyContent& content);
void to_json(nlohmann::json&, const KeyContent&) = delete;
void to_json(nlohmann::ordered_json&, const KeyContent&) = delete;

// The five pieces of a structurally sound Key, viewing the blob.
struct KeyParts {
  std::span<const std::uint8_t> head;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> nonce;
  std::span<const std::uint8_t> public_json;
  std::span<const std::uint8_t> ciphertext;
};

// The complete bytes of a Key that opens with `fingerprint` (a zone
// fingerprint digest). A Key no reader would accept (over MAX_KEY_BYTES) is
// refused: E_WRITE_FAILED, reason "key_too_large". A text that is not UTF-8,
// in the public part or the names, is E_INTERNAL "unencodable".
Bytes seal(const KeyContent& content, std::span<const std::uint8_t> fingerprint);

// Whether the bytes begin with MAGIC; any length, fewer than 8 bytes is false.
bool looks_like_key(std::span<const std::uint8_t> head);
bool looks_like_key(std::string_view head);

// E_KEY_INVALID: without params for 41 bytes or fewer, more than
// MAX_KEY_BYTES or no signature; reason "version" for a version byte other
// than 3; reason "length" when the public JSON leaves no ciphertext byte.
KeyParts split_key(std::span<const std::uint8_t> blob);

// The public part, not authenticated. split_key's errors, then E_KEY_INVALID
// reason "public" for JSON that is unreadable, too deep, not an object, or
// lacks a member or has one of a shape that cannot be read.
KeyPublic read_public(std::span<const std::uint8_t> blob);
KeyPublic read_public(std::string_view blob);

// The whole content, authenticated. read_public's errors first; then
// E_KEY_WRONG_ORIGINAL (no params) when the fingerprint does not open it or
// any byte was changed; then E_KEY_INVALID reason "sealed" for a malformed
// sealed part.
KeyContent open_key(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> fingerprint);
KeyContent open_key(std::string_view blob, std::span<const std::uint8_t> fingerprint);

// The 32-byte AES-256-GCM key of a Key: Argon2id (ARGON2_OPS, ARGON2_MEMORY)
// of the fingerprint under the salt, then HKDF-SHA256 with the salt and the
// format's info label. The slow step of opening a Key.
base::SecureBuffer derive_key(std::span<const std::uint8_t> fingerprint,
                              std::span<const std::uint8_t> salt);

// open_key with the AES key already derived from the Key's salt: what
// open_key does after the derivation, for callers that open several variants
// of the bytes of one Key.
KeyContent open_key_with(std::span<const std::uint8_t> blob, const base::SecureBuffer& aes_key);

// SHA-256 of a file's bytes, read `chunk` bytes at a time (diagnostics). The
// file layer's errors pass unchanged.
Digest32 file_sha256(const std::filesystem::path& path, std::size_t chunk = 1024 * 1024);

// The bytes of the Key file at `path`, whole, or nullopt when the file is
// larger than any Key (MAX_KEY_BYTES), which is then not read. The file
// layer's errors pass unchanged.
std::optional<base::SecretBytes> read_key_file(const std::filesystem::path& path);

}  // namespace morva::core::restore
