// A heap byte buffer for secrets and decrypted content. Its bytes are
// overwritten (OPENSSL_cleanse) when it is destroyed, wiped, resized smaller or
// moved from, so decrypted spreadsheets and password-derived keys do not linger
// in freed memory. Move-only; prints as "<redacted>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>

namespace morva::core::formats::office {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  // `size` zero bytes. Throws MorvaError OUT_OF_MEMORY when it cannot allocate.
  explicit SecureBuffer(std::size_t size);
  // `size` bytes left uninitialised, for output that is overwritten whole (it
  // saves a pass over large decrypted packages).
  static SecureBuffer uninitialized(std::size_t size);
  // A copy of `bytes`.
  explicit SecureBuffer(std::span<const std::uint8_t> bytes);
  ~SecureBuffer();

  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

  // Shortens the visible size; the dropped tail is cleansed at once. Never
  // grows (a larger `size` is ignored), so the storage is never reallocated.
  void truncate(std::size_t size);
  // Cleanses and releases the bytes; the buffer is then empty.
  void wipe();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

std::ostream& operator<<(std::ostream& os, const SecureBuffer& buffer);

}  // namespace morva::core::formats::office
