// The cell digest.
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"

#include <sodium.h>

#include <cstring>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

// Most significant byte first, the order digest() writes: a hash ending in 01 02 after zeros gives
// 0x0102.
CellDigest::Total number_of(const unsigned char* hash) {
  CellDigest::Total value = 0;
  for (std::size_t i = 0; i < 16; ++i) value = (value << 8) | hash[i];
  return value;
}

}  // namespace

// Wipes all four blocks whatever the count, as cells may still be waiting.
CellDigest::~CellDigest() {
  base::cleanse(waiting_.data(), sizeof waiting_);
}

void CellDigest::add(const CellToken& token) {
  // Checked before a cell can wait, so waiting_total() can hash without a check of its own.
  if (!base::sodium_ready()) raise_error(ErrorCode::INTERNAL, reason::SODIUM_INIT);
  // A missing body counts as empty, so both hash alike: attrs, then the zero byte.
  const std::size_t body = token.body ? token.body->size() : 0;
  const std::size_t size = token.attrs.size() + 1 + body;
  const auto copy_to = [&](unsigned char* bytes) {
    std::memcpy(bytes, token.attrs.data(), token.attrs.size());
    bytes[token.attrs.size()] = 0;
    if (body != 0) std::memcpy(bytes + token.attrs.size() + 1, token.body->data(), body);
  };
  // Most cells fit in one block: they wait for three more, to be hashed
  // side by side.
  if (size <= BLAKE2B_BLOCK) {
    Blake2bBlock& block = waiting_[waiting_count_];
    copy_to(block.data());
    // Clears the rest of the block, which the AVX2 path compresses whole; a 128-byte cell leaves
    // nothing to clear.
    std::memset(block.data() + size, 0, block.size() - size);
    waiting_sizes_[waiting_count_] = size;
    if (++waiting_count_ == waiting_.size()) {
      // The count must still be 4 here, so it is reset only after the sum and the wipe.
      total_ += waiting_total();
      base::cleanse(waiting_.data(), sizeof waiting_);
      waiting_count_ = 0;
    }
    return;
  }
  unsigned char hash[16];
  // Longer ones, still a few hundred bytes: one call over a copy on the stack
  // costs far less than a hash state fed in three pieces, and hashes the same
  // bytes.
  if (unsigned char small[512]; size <= sizeof small) {
    copy_to(small);
    crypto_generichash(hash, sizeof hash, small, size, nullptr, 0);
    base::cleanse(small, size);
  } else {
    static constexpr unsigned char kZero = 0;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.attrs.data()),
                              token.attrs.size());
    // The same separator copy_to() writes, so a cell's hash does not depend on the branch taken.
    crypto_generichash_update(&state, &kZero, 1);
    if (token.body) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(token.body->data()),
                                body);
    }
    crypto_generichash_final(&state, hash, sizeof hash);
  }
  // Unsigned addition wraps modulo 2^128, so order does not matter, yet a repeated cell counts
  // each time.
  total_ += number_of(hash);
}

CellDigest::Total CellDigest::waiting_total() const {
  if (waiting_count_ == 0) return 0;
  std::array<Digest16, 4> hashes{};
  blake2b16_four(waiting_, waiting_sizes_, waiting_count_, hashes);
  Total sum = 0;
  for (std::size_t i = 0; i < waiting_count_; ++i) sum += number_of(hashes[i].data());
  return sum;
}

// Changes nothing: waiting cells are hashed for this answer and stay waiting, so more can be added
// afterwards.
CellDigest::Total CellDigest::total() const {
  return total_ + waiting_total();
}

std::string CellDigest::digest() const {
  std::string out(16, '\0');
  Total t = total();
  // Fills from the end: a total of 0x0102 puts 02 in byte 15 and 01 in byte 14.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<unsigned char>(t & 0xFF));
    t >>= 8;
  }
  return out;
}

CellDigest::Total CellDigest::total_from_bytes(std::string_view bytes) {
  if (bytes.size() != 16) raise_error(ErrorCode::INTERNAL, reason::BAD_DIGEST_SIZE);
  Total t = 0;
  // Without the cast, a negative char would sign-extend and set all the higher bits.
  for (char c : bytes) t = (t << 8) | static_cast<unsigned char>(c);
  return t;
}

}  // namespace morva::core::formats::sheets::xlsx
