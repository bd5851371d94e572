// The cell digest.
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"

#include <sodium.h>

#include <cstring>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

// SipHash-2-4-128 under a fixed key, which is no secret: here a fast hash,
// not a MAC. Both passes it compares run in the same job, so no stored sum
// depends on which hash it is.
constexpr unsigned char kHashKey[crypto_shorthash_siphashx24_KEYBYTES] = {};

}  // namespace

void CellDigest::add(const CellToken& token) {
  if (!base::sodium_ready()) raise_error(ErrorCode::INTERNAL, reason::SODIUM_INIT);
  unsigned char hash[crypto_shorthash_siphashx24_BYTES];
  static_assert(sizeof hash == sizeof(Total));
  const std::size_t body = token.body ? token.body->size() : 0;
  const std::size_t size = token.attrs.size() + 1 + body;
  const auto hash_of = [&](unsigned char* bytes) {
    std::memcpy(bytes, token.attrs.data(), token.attrs.size());
    bytes[token.attrs.size()] = 0;
    if (body != 0) std::memcpy(bytes + token.attrs.size() + 1, token.body->data(), body);
    crypto_shorthash_siphashx24(hash, bytes, size, kHashKey);
  };
  // Most cells are a few dozen bytes, copied on the stack; a longer one goes
  // through storage that is overwritten when freed.
  if (unsigned char small[512]; size <= sizeof small) {
    hash_of(small);
  } else {
    base::SecretString large(size, '\0');
    hash_of(reinterpret_cast<unsigned char*>(large.data()));
  }
  Total value = 0;
  for (unsigned char b : hash) value = (value << 8) | b;
  total_ += value;
}

std::string CellDigest::digest() const {
  std::string out(16, '\0');
  Total t = total_;
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<unsigned char>(t & 0xFF));
    t >>= 8;
  }
  return out;
}

CellDigest::Total CellDigest::total_from_bytes(std::string_view bytes) {
  if (bytes.size() != 16) raise_error(ErrorCode::INTERNAL, reason::BAD_DIGEST_SIZE);
  Total t = 0;
  for (char c : bytes) t = (t << 8) | static_cast<unsigned char>(c);
  return t;
}

}  // namespace morva::core::formats::sheets::xlsx
