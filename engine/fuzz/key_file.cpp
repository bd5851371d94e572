// Key files over arbitrary bytes. The first byte picks what the rest is:
//   0: a whole Key file, read by read_public and opened by open_key_with;
//   1: the public JSON of a Key whose head and sealed part are otherwise sound
//      and authentic, so the public-part reader sees every shape;
//   2: the sealed plaintext of an authentic Key, so the sealed-layout reader
//      is reached (arbitrary bytes never pass the authentication).
// The AES key is a fixed one, as the Argon2 derivation is deliberately slow
// and not what is fuzzed here. A Key must end in a KeyPublic, a KeyContent or
// a MorvaError of the Key's own codes, never a crash, a hang or an unbounded
// allocation.
#include "morva/core/restore/key/key_file.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "morva/core/errors.hpp"

namespace {

using morva::core::ErrorCode;
using morva::core::MorvaError;
namespace restore = morva::core::restore;

constexpr std::uint8_t kAesKey[32] = {
    0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
    0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
constexpr std::string_view kPublic =
    R"({"app_version":"1","cleanups":[],"family":"sheets","lang":"it","plan":{"targets":[]}})";
// A 16-byte secret, the names map {} and one tag.
constexpr std::uint8_t kPlain[] = {0,  16, 1, 2, 3, 4, 5,   6,   7, 8, 9, 10, 11, 12, 13, 14,
                                   15, 16, 0, 0, 0, 2, '{', '}', 1, 2, 3, 4,  5,  6,  7,  8};

// An authentic Key of that public JSON and sealed plaintext under kAesKey.
restore::Bytes make_key(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> plain) {
  restore::Bytes out(restore::MAGIC.begin(), restore::MAGIC.end());
  out.push_back(restore::VERSION);
  out.insert(out.end(), restore::SALT_BYTES + restore::NONCE_BYTES, 0x07);
  const auto n = static_cast<std::uint32_t>(pub.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), pub.begin(), pub.end());
  const std::size_t head = out.size();
  out.resize(head + plain.size() + restore::GCM_TAG_BYTES);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok =
      EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), kAesKey, out.data() + 25, nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, out.data(), static_cast<int>(head)) == 1 &&
      EVP_EncryptUpdate(ctx, out.data() + head, &len, plain.data(),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + head + plain.size(), &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + head + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) std::abort();
  return out;
}

bool is_key_error(const MorvaError& e) {
  return e.code() == ErrorCode::KEY_INVALID || e.code() == ErrorCode::KEY_WRONG_ORIGINAL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > restore::MAX_KEY_BYTES) return 0;
  static const morva::base::SecureBuffer key{std::span<const std::uint8_t>(kAesKey)};
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::span<const std::uint8_t> pub(reinterpret_cast<const std::uint8_t*>(kPublic.data()),
                                          kPublic.size());
  restore::Bytes blob;
  switch (data[0] % 3) {
    case 0:
      blob.assign(rest.begin(), rest.end());
      break;
    case 1:
      blob = make_key(rest, kPlain);
      break;
    default:
      blob = make_key(pub, rest);
      break;
  }
  (void)restore::looks_like_key(blob);

  bool public_read = false;
  try {
    (void)morva::core::restore::to_string(restore::read_public(blob));
    public_read = true;
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::KEY_INVALID) std::abort();
  }
  try {
    const restore::KeyContent content = restore::open_key_with(blob, key);
    if (!public_read || content.secret().size() < 16) std::abort();
    for (const auto& [name, value] : content.names()) (void)content.name(name);
  } catch (const MorvaError& e) {
    if (!is_key_error(e)) std::abort();
    // An authentic Key whose public part reads fails only in its sealed part.
    if (data[0] % 3 != 0 && public_read && e.code() != ErrorCode::KEY_INVALID) std::abort();
  }
  return 0;
}
