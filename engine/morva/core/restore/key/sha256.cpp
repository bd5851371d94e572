#include "morva/core/restore/key/sha256.hpp"

#include <openssl/sha.h>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/restore/key/reasons.hpp"

namespace morva::core::restore {

// OpenSSL's plain SHA-256 context: a digest per zone value through the
// provider interface paid for a context's allocation, set-up and release
// each time, more than the hashing of a short value itself. The plain
// context is deprecated in OpenSSL 3 but kept there, hence the pragmas.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct Sha256::Ctx {
  SHA256_CTX state;
  ~Ctx() { base::cleanse(&state, sizeof state); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (SHA256_Init(&ctx_->state) != 1) raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (SHA256_Update(&ctx_->state, bytes.data(), bytes.size()) != 1)
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
}

void Sha256::update(std::string_view bytes) {
  if (SHA256_Update(&ctx_->state, bytes.data(), bytes.size()) != 1)
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  if (SHA256_Final(out.data(), &ctx_->state) != 1)
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
  return out;
}

#pragma GCC diagnostic pop

}  // namespace morva::core::restore
