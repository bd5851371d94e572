// The cell digest.
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"

#include <sodium.h>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

void CellDigest::add(const CellToken& token) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) raise_error(ErrorCode::INTERNAL, reason::SODIUM_INIT);
  crypto_generichash_state state;
  unsigned char hash[16];
  static constexpr unsigned char kZero = 0;
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.attrs.data()),
                            token.attrs.size());
  crypto_generichash_update(&state, &kZero, 1);
  if (token.body) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.body->data()),
                              token.body->size());
  }
  crypto_generichash_final(&state, hash, sizeof hash);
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
