#include "morva/core/restore/key/sha256.hpp"

#include <openssl/evp.h>

#include "morva/core/errors.hpp"
#include "morva/core/restore/key/reasons.hpp"

namespace morva::core::restore {
namespace {

// Fetched once and only read after, so a digest per zone value does not pay
// for an algorithm lookup.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->ctx == nullptr || sha256_algorithm() == nullptr ||
      EVP_DigestInit_ex2(ctx_->ctx, sha256_algorithm(), nullptr) != 1) {
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(ctx_->ctx, bytes.data(), bytes.size()) != 1)
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
}

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_->ctx, bytes.data(), bytes.size()) != 1)
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_->ctx, out.data(), &length) != 1 || length != out.size())
    raise_error(ErrorCode::INTERNAL, reason::CRYPTO_FAILED);
  return out;
}

}  // namespace morva::core::restore
