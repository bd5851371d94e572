/*
 * Overwrites memory before it is released and builds an owning byte buffer on that. SecureBuffer
 * takes its memory in uninitialized; the sizing constructor zeroes it and the copying one then
 * fills it. Destruction and move assignment both go through wipe, so the old bytes are overwritten
 * before delete[].
 */
#include "morva/base/secure.hpp"

#include <sodium.h>

#include <cstring>
#include <ostream>

namespace morva::base {

void cleanse(void* data, std::size_t size) noexcept {
  // The C library's memset under a barrier the compiler keeps: several
  // times faster than OPENSSL_cleanse's word loop on anything longer than
  // a short text, and every freed buffer of secrets goes through here.
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

bool sodium_ready() noexcept {
  // sodium_init gives 0 on first success, 1 when already initialised and -1 on failure. The static
  // runs it once, and a failure is remembered too.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

void* HeapArena::allocate(std::size_t bytes, std::size_t alignment) {
  if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    return ::operator new(bytes, std::align_val_t(alignment));
  return ::operator new(bytes);
}

void HeapArena::deallocate(void* data, std::size_t, std::size_t alignment) noexcept {
  // Must test the same threshold as allocate: memory from the aligned operator new has to go back
  // through the aligned delete.
  if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    ::operator delete(data, std::align_val_t(alignment));
  else
    ::operator delete(data);
}

SecureBuffer SecureBuffer::uninitialized(std::size_t size) {
  SecureBuffer out;
  if (size == 0) return out;
  out.data_ = new (std::nothrow) std::uint8_t[size];
  if (out.data_ == nullptr) throw std::bad_alloc();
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
  cleanse(data_ + size, size_ - size);
  size_ = size;
}

void SecureBuffer::wipe() {
  if (data_ != nullptr) {
    // Covers capacity_, the full allocation, since truncate lowers size_ alone. Clearing the
    // fields afterwards makes a second wipe harmless.
    cleanse(data_, capacity_);
    delete[] data_;
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

std::ostream& operator<<(std::ostream& os, const SecureBuffer&) {
  return os << "<redacted>";
}

}  // namespace morva::base
