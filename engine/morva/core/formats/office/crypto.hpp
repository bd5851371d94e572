// The cryptographic primitives the Office decryptors share, over OpenSSL 3:
// digests, AES without padding, HMAC, and RC4 (our own few lines: OpenSSL keeps
// RC4 in its legacy provider, which we do not load). Keys and intermediate
// digests live in SecureBuffers. Failures of OpenSSL itself are INTERNAL errors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "morva/base/secure.hpp"

namespace morva::core::formats::office {

enum class HashAlgorithm { MD5, SHA1, SHA256, SHA384, SHA512 };

std::size_t digest_size(HashAlgorithm algorithm);

// One digest over the concatenation of the given parts.
base::SecureBuffer digest(HashAlgorithm algorithm,
                          std::initializer_list<std::span<const std::uint8_t>> parts);

// The iterated password hash of Office key derivation: H0 = H(salt | password),
// then H(i) = H(LE32(i) | H(i-1)) for i from 0 to rounds - 1. `password` is the
// UTF-16LE form (password_utf16le).
base::SecureBuffer iterated_hash(HashAlgorithm algorithm, std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> password, std::uint32_t rounds);

base::SecureBuffer hmac(HashAlgorithm algorithm, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> data);

// AES decryption without padding; `in` must be a multiple of 16 bytes and the
// key 16, 24 or 32 bytes. `out` may be `in` (in-place) and must be as long.
void aes_ecb_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                     std::uint8_t* out);
void aes_cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> in, std::uint8_t* out);
// The encrypting directions, for tests and benchmarks that build inputs.
void aes_ecb_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                     std::uint8_t* out);
void aes_cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> in, std::uint8_t* out);

// The password as UTF-16LE code units, as every Office key derivation hashes it.
// Throws BAD_PASSWORD for text that is not valid UTF-8 (no file can match it).
base::SecureBuffer password_utf16le(std::string_view password);

// Constant-time equality of two byte strings of the same length.
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// RC4 key stream; the state is cleansed on destruction.
class Rc4 {
 public:
  explicit Rc4(std::span<const std::uint8_t> key);
  ~Rc4();
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;

  // XORs the next key-stream bytes into `data`.
  void apply(std::uint8_t* data, std::size_t size);
  // Advances the key stream by `size` bytes without using them.
  void skip(std::size_t size);

 private:
  std::uint8_t s_[256];
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

}  // namespace morva::core::formats::office
