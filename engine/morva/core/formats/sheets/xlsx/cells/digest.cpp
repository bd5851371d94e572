// The cell digest.
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"

#include <sodium.h>

#include <cstring>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

void CellDigest::add(const CellToken& token) {
  if (!base::sodium_ready()) raise_error(ErrorCode::INTERNAL, reason::SODIUM_INIT);
  unsigned char hash[16];
  const std::size_t body = token.body ? token.body->size() : 0;
  const std::size_t size = token.attrs.size() + 1 + body;
  // Most cells are a few dozen bytes: one call over a copy on the stack costs
  // far less than a hash state fed in three pieces, and hashes the same bytes.
  if (unsigned char small[512]; size <= sizeof small) {
    std::memcpy(small, token.attrs.data(), token.attrs.size());
    small[token.attrs.size()] = 0;
    if (body != 0) std::memcpy(small + token.attrs.size() + 1, token.body->data(), body);
    crypto_generichash(hash, sizeof hash, small, size, nullptr, 0);
  } else {
    static constexpr unsigned char kZero = 0;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.attrs.data()),
                              token.attrs.size());
    crypto_generichash_update(&state, &kZero, 1);
    if (token.body) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.body->data()),
                                body);
    }
    crypto_generichash_final(&state, hash, sizeof hash);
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
