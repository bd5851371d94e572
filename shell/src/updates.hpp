// Updates: the check and install outcomes the page sees, and the minisign
// verifier every downloaded package must pass before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pavilune {

// A minisign public key: the key id and the Ed25519 key.
struct MinisignKey {
  unsigned char key_id[8];
  unsigned char public_key[32];
};

// Reads a public key from the text of a public key file (an optional
// "untrusted comment:" line, then the Base64 line), or from the Base64 form
// of that whole file. Nothing when it is not an Ed25519 minisign key.
std::optional<MinisignKey> parse_minisign_key(std::string_view text);

// Whether `signature` (the text of a .minisig file) is a valid prehashed
// signature of `message` by `key`: the algorithm is Ed25519 over the
// BLAKE2b-512 hash of the message, the key ids match, and the global
// signature covers the signature and the trusted comment.
bool minisign_verify(const MinisignKey& key, std::string_view message, std::string_view signature);

// Release notes as the page gets them: trimmed, cut to 2000 characters,
// nothing when empty.
std::optional<std::string> release_notes(std::string_view notes);

// Whether this build has update endpoints: it has none.
inline constexpr bool UPDATES_CONFIGURED = false;

}  // namespace pavilune
