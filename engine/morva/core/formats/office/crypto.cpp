/*
 * Supplies the hashing, AES, RC4 and password conversion used for protected office files. Digests,
 * HMAC and AES go through OpenSSL, while RC4 and the UTF-8 decoder are written out here. Hashes
 * and converted passwords are returned in a SecureBuffer; AES writes into a buffer of the
 * caller's, which needs room for as many bytes as the input. Unusable parameters and OpenSSL
 * failures raise INTERNAL, and malformed UTF-8 raises BAD_PASSWORD. Only Rc4 keeps state between
 * calls.
 */
#include "morva/core/formats/office/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "morva/base/bytes.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

using base::SecureBuffer;

namespace {

// The returned objects belong to OpenSSL and are not freed by callers. The raise after the switch
// catches a value outside the listed algorithms.
const EVP_MD* md_of(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::MD5:
      return EVP_md5();
    case HashAlgorithm::SHA1:
      return EVP_sha1();
    case HashAlgorithm::SHA256:
      return EVP_sha256();
    case HashAlgorithm::SHA384:
      return EVP_sha384();
    case HashAlgorithm::SHA512:
      return EVP_sha512();
  }
  raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
}

// These deleters let a context be released on the error paths too, where raise_error leaves the
// function early.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
// Meant for a digest obtained by EVP_MD_fetch, which the caller owns, unlike those from md_of.
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The key size is in bytes, so 16, 24 and 32 select AES-128, AES-192 and AES-256.
const EVP_CIPHER* aes_of(std::size_t key_size, bool cbc) {
  switch (key_size) {
    case 16:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      raise_error(ErrorCode::INTERNAL, reason::AES_KEY_SIZE);
  }
}

// Shared body of the four AES functions. The input must be whole 16-byte blocks; CBC needs a
// 16-byte IV, while ECB ignores it.
void aes(bool encrypt, bool cbc, std::span<const std::uint8_t> key,
         std::span<const std::uint8_t> iv, std::span<const std::uint8_t> in, std::uint8_t* out) {
  if (in.size() % 16 != 0 || (cbc && iv.size() != 16)) {
    raise_error(ErrorCode::INTERNAL, reason::AES_BLOCK);
  }
  if (in.empty()) return;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  // With padding left on, decryption would hold back the last block. Turned off, every update
  // yields as much as it takes, and no final call is needed.
  if (EVP_CipherInit_ex(ctx.get(), aes_of(key.size(), cbc), nullptr, key.data(),
                        cbc ? iv.data() : nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  }
  // EVP takes int lengths: feed large inputs in pieces.
  constexpr std::size_t piece = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < in.size()) {
    // A piece of 2^30 bytes fits an int and is a multiple of 16, so no block is split; the context
    // carries the CBC chain from one piece to the next.
    std::size_t n = std::min(piece, in.size() - done);
    int produced = 0;
    if (EVP_CipherUpdate(ctx.get(), out + done, &produced, in.data() + done, static_cast<int>(n)) !=
            1 ||
        static_cast<std::size_t>(produced) != n) {
      raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
    }
    done += n;
  }
}

}  // namespace

std::size_t digest_size(HashAlgorithm algorithm) {
  return static_cast<std::size_t>(EVP_MD_get_size(md_of(algorithm)));
}

// Hashes the parts as if they were joined, so {salt, password} needs no temporary buffer holding
// both.
SecureBuffer digest(HashAlgorithm algorithm,
                    std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md_of(algorithm), nullptr) != 1)
    raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  for (auto part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1)
      raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  }
  SecureBuffer out(digest_size(algorithm));
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
    raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  }
  return out;
}

// Computes H = hash(salt | password), then H = hash(i | H) for i from 0 to rounds - 1, with i as
// four little-endian bytes. Zero rounds return the first hash.
SecureBuffer iterated_hash(HashAlgorithm algorithm, std::span<const std::uint8_t> salt,
                           std::span<const std::uint8_t> password, std::uint32_t rounds) {
  SecureBuffer h = digest(algorithm, {salt, password});
  // One context and one [iterator | H] buffer for every round: the rounds are
  // the whole cost of opening a protected file.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  // An explicitly fetched digest spares OpenSSL 3 a provider lookup per round.
  std::unique_ptr<EVP_MD, MdFree> md(
      EVP_MD_fetch(nullptr, EVP_MD_get0_name(md_of(algorithm)), nullptr));
  if (!md) raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  const std::size_t size = h.size();
  // For SHA512 this is 68 bytes: the counter in the first 4 and the previous hash in the other 64.
  SecureBuffer round(4 + size);
  std::memcpy(round.data() + 4, h.data(), size);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    base::store_le32(round.data(), i);
    unsigned int produced = 0;
    // The new hash may overwrite the old one in place, because the update has already consumed it.
    // That also sets up the next round.
    if (EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), round.data(), round.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), round.data() + 4, &produced) != 1 || produced != size) {
      raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
    }
  }
  std::memcpy(h.data(), round.data() + 4, size);
  return h;
}

// The result is as long as the digest, for example 32 bytes with SHA256; another length counts as
// a failure.
SecureBuffer hmac(HashAlgorithm algorithm, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> data) {
  SecureBuffer out(digest_size(algorithm));
  unsigned int size = 0;
  if (HMAC(md_of(algorithm), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &size) == nullptr ||
      size != out.size()) {
    raise_error(ErrorCode::INTERNAL, reason::OPENSSL);
  }
  return out;
}

void aes_ecb_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                     std::uint8_t* out) {
  aes(false, false, key, {}, in, out);
}
// No chain state survives the call. To continue a longer ciphertext, pass its preceding 16-byte
// block as the IV.
void aes_cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> in, std::uint8_t* out) {
  aes(false, true, key, iv, in, out);
}
void aes_ecb_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                     std::uint8_t* out) {
  aes(true, false, key, {}, in, out);
}
// No padding is added, so the caller must bring the plaintext to a multiple of 16 bytes first.
void aes_cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> in, std::uint8_t* out) {
  aes(true, true, key, iv, in, out);
}

// Decodes strictly and writes neither a byte order mark nor a terminating zero: the bytes C3 A9
// become E9 00.
SecureBuffer password_utf16le(std::string_view password) {
  // At most two UTF-16 units (four bytes) per UTF-8 byte sequence of 1-4 bytes.
  SecureBuffer out(password.size() * 2);
  std::size_t n = 0;
  auto put = [&](std::uint32_t unit) {
    base::store_le16(out.data() + n, static_cast<std::uint16_t>(unit));
    n += 2;
  };
  const auto* p = reinterpret_cast<const std::uint8_t*>(password.data());
  std::size_t i = 0;
  const std::size_t size = password.size();
  while (i < size) {
    std::uint32_t c = p[i];
    std::size_t len = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    std::uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, c &= 0x07, min = 0x10000;
    } else {
      raise_error(ErrorCode::BAD_PASSWORD);
    }
    // A sequence cut off at the end is refused before its missing bytes are read.
    if (i + len > size) raise_error(ErrorCode::BAD_PASSWORD);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) raise_error(ErrorCode::BAD_PASSWORD);
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      raise_error(ErrorCode::BAD_PASSWORD);
    if (c >= 0x10000) {
      // Beyond U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
    i += len;
  }
  // The buffer was sized for the worst case; C3 A9 uses only two of its four bytes.
  out.truncate(n);
  return out;
}

// Contents are compared in constant time, so the duration does not reveal where two hashes first
// differ. A difference in length returns at once.
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Mixes the key into a permutation of 0 to 255, repeating a key shorter than 256 bytes.
Rc4::Rc4(std::span<const std::uint8_t> key) {
  // An empty key would make the modulo below divide by zero.
  if (key.empty()) raise_error(ErrorCode::INTERNAL, reason::RC4_KEY);
  for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
}

// The permutation determines the rest of the keystream, so it is wiped like a key.
Rc4::~Rc4() {
  base::cleanse(s_, sizeof s_);
  i_ = j_ = 0;
}

// XORs the keystream into the data in place, so the same operation encrypts and decrypts. The
// position carries over: calls of 10 and 20 bytes equal one call of 30.
void Rc4::apply(std::uint8_t* data, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    data[k] ^= s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
  }
}

// Must step the state exactly as apply does; otherwise the data after a skipped stretch would meet
// the wrong keystream bytes.
void Rc4::skip(std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
  }
}

}  // namespace morva::core::formats::office
