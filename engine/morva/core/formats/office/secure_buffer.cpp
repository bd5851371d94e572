/*
 * Owns one heap block and overwrites it before giving it back. The zeroing and copying
 * constructors both build on the uninitialised allocation, and moves hand the block over and leave
 * the source empty. An empty buffer made here holds a null pointer and no allocation.
 */
#include "morva/core/formats/office/secure_buffer.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <ostream>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

SecureBuffer SecureBuffer::uninitialized(std::size_t size) {
  SecureBuffer out;
  if (size == 0) return out;
  out.data_ = new (std::nothrow) std::uint8_t[size];
  if (out.data_ == nullptr) raise_error(ErrorCode::OUT_OF_MEMORY);
  out.size_ = size;
  out.capacity_ = size;
  return out;
}

SecureBuffer::SecureBuffer(std::size_t size) : SecureBuffer(uninitialized(size)) {
  if (size_ != 0) std::memset(data_, 0, size_);
}

SecureBuffer::SecureBuffer(std::span<const std::uint8_t> bytes) : SecureBuffer(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBuffer::~SecureBuffer() {
  wipe();
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  // Without this test a self-move would wipe the very bytes it is meant to keep.
  if (this != &other) {
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecureBuffer::truncate(std::size_t size) {
  if (size >= size_) return;
  OPENSSL_cleanse(data_ + size, size_ - size);
  size_ = size;
}

void SecureBuffer::wipe() {
  if (data_ != nullptr) {
    // Covers capacity_, not size_, since truncate lowers only size_ and the block keeps its
    // allocated length.
    OPENSSL_cleanse(data_, capacity_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

std::ostream& operator<<(std::ostream& os, const SecureBuffer&) {
  return os << "<redacted>";
}

}  // namespace morva::core::formats::office
