/*
 * Keeps one owned buffer with a written prefix and spare room behind it: append grows it through
 * reserve, which copies the prefix and cleanses the old one, and wipe resets pointer and both
 * counts together.
 */
#include "morva/base/secret_arena.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "morva/base/secure.hpp"

namespace morva::base {

SecretArena::SecretArena(SecretArena&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretArena& SecretArena::operator=(SecretArena&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretArena::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // Left uninitialised: a page of the reserve is touched only when written.
  std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(bytes);
  if (size_ != 0) {
    std::memcpy(grown.get(), data_.get(), size_);
    cleanse(data_.get(), size_);
  }
  data_ = std::move(grown);
  capacity_ = bytes;
}

void SecretArena::append(std::string_view text) {
  if (text.empty()) return;
  // The subtraction cannot wrap, as size_ stays within capacity_. With 6 of 8 bytes used, 3 more
  // ask for max(9, 16) = 16, so doubling spreads the copying over many appends.
  if (text.size() > capacity_ - size_) reserve(std::max(size_ + text.size(), 2 * capacity_));
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

void SecretArena::wipe() noexcept {
  if (data_) cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace morva::base
