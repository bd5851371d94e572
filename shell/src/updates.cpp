/*
 * Reads minisign public keys, verifies minisign signatures and prepares release notes for display.
 * Key and signature texts take the same path: split into lines, decoded by strict Base64, then
 * checked for exact size and algorithm letters before any byte offset is used. Verification chains
 * two Ed25519 checks, the first over the hash of the message and the second over the first
 * signature plus its comment. Malformed input ends as nullopt or false, so callers need no error
 * text. The notes part shares nothing with the signature part and rests on the UTF-8 helpers.
 */
#include "updates.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "text.hpp"

namespace pavilune {
namespace {

constexpr std::size_t MAX_NOTES_CHARS = 2000;
constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Base64 never decodes to more bytes than it has characters, so the text's own size is room
  // enough; the resize below cuts to the real length.
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success, so the comparison of `end` is what rejects trailing text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<MinisignKey> key_from_line(std::string_view line) {
  auto raw = from_base64(line);
  // The 42 bytes are 2 algorithm letters, 8 of key id and 32 of key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignKey key;
  std::memcpy(key.key_id, raw->data() + 2, 8);
  std::memcpy(key.public_key, raw->data() + 10, 32);
  return key;
}

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  auto lines = lines_of(text);
  // A lone line is tried as the bare key first, then as an encoded file. The recursion ends
  // because each decoding shortens the text.
  if (lines.size() == 1 && !lines[0].starts_with(UNTRUSTED)) {
    if (auto key = key_from_line(lines[0])) return key;
    // The Base64 form of the whole two-line file.
    auto file = from_base64(lines[0]);
    if (!file) return std::nullopt;
    return parse_minisign_key(
        std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  }
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED)) return std::nullopt;
  return key_from_line(lines[1]);
}

bool minisign_verify(const MinisignKey& key, std::string_view message, std::string_view signature) {
  if (sodium_init() < 0) return false;
  auto lines = lines_of(signature);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) {
    return false;
  }
  // Decoded, this line is 2 algorithm letters, 8 bytes of key id and a 64-byte signature, 74 in
  // all; the last line is a bare 64-byte signature.
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // Only the prehashed form: a legacy signature over the whole message
  // would need the whole package twice in memory for no gain.
  if (!sig || !global || sig->size() != 74 || global->size() != crypto_sign_BYTES ||
      (*sig)[0] != 'E' || (*sig)[1] != 'D' || std::memcmp(sig->data() + 2, key.key_id, 8) != 0) {
    return false;
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  static_assert(crypto_generichash_BYTES_MAX == 64);
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig->data() + 10, hash, sizeof hash, key.public_key) != 0) {
    return false;
  }
  std::string_view comment = lines[2].substr(TRUSTED.size());
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix or line ending, so the buffer must be joined in this order.
  std::vector<unsigned char> covered(sig->data() + 10, sig->data() + 74);
  covered.insert(covered.end(), comment.begin(), comment.end());
  return crypto_sign_verify_detached(global->data(), covered.data(), covered.size(),
                                     key.public_key) == 0;
}

std::optional<std::string> release_notes(std::string_view notes) {
  if (!valid_utf8(notes)) return std::nullopt;
  // Trimming and cutting need valid UTF-8, hence the check above; trimming first keeps leading
  // white space from using up the character limit.
  auto trimmed = trim_unicode(notes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(first_chars(trimmed, MAX_NOTES_CHARS));
}

}  // namespace pavilune
