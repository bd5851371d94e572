// Many secrets laid end to end in one buffer, such as the texts of a table
// that is filled once and then only read.
//
// A secret string cleanses its whole buffer when it lets it go, reserve
// included. Here only the bytes written are overwritten, on growth and on
// wipe, so a generous reserve that the texts never reach costs no memory:
// its pages are never touched. Every byte written is overwritten before the
// buffer is freed. Move-only; prints nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace morva::base {

class SecretArena {
 public:
  SecretArena() = default;
  ~SecretArena() { wipe(); }
  SecretArena(SecretArena&& other) noexcept;
  SecretArena& operator=(SecretArena&& other) noexcept;
  SecretArena(const SecretArena&) = delete;
  SecretArena& operator=(const SecretArena&) = delete;

  // Room for `bytes` in all without a move; never shrinks.
  void reserve(std::size_t bytes);
  // Adds `text` after the bytes written so far.
  void append(std::string_view text);

  std::size_t size() const { return size_; }
  // The bytes written, valid until the next append or wipe.
  std::string_view view() const { return {data_.get(), size_}; }

  // Overwrites the bytes written and frees the buffer; the arena is then empty.
  void wipe() noexcept;

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace morva::base
