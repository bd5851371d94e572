// Memory that held a secret is overwritten before it is given back. Originals
// (cell texts, names), their fakes, passwords and keys live in the types of
// this header, so a wipe, a destruction, a reallocation on growth or a
// container's node going away leaves none of their bytes behind in freed heap
// memory for a later allocation, a core dump or a swap file to show.
//
// Three tools, one way of cleansing (explicit_bzero, which the compiler may
// not drop as a dead store):
//   - cleanse / cleanse_capacity: overwrite a range, or a whole string or
//     vector buffer including the bytes past size() that a longer earlier
//     content left there;
//   - SecureAllocator: an allocator whose deallocate cleanses first, and the
//     secret string and container aliases built on it. A string's short-text
//     buffer lives inside the string object, so it is cleansed by the memory
//     that holds the object: a node of a secret container, an element of a
//     SecretStrings vector, or an explicit cleanse_capacity;
//   - SecureBuffer: a move-only heap byte buffer for keys and decrypted
//     content.
//
// Nothing here prints a secret: SecureBuffer prints "<redacted>", and the
// string aliases are plain strings that callers keep away from logs as any
// other user text. Allocation failure throws std::bad_alloc. Thread safety:
// that of the standard containers; the functions share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morva::base {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void cleanse(void* data, std::size_t size) noexcept;

// Whether libsodium can be used: the one place that initialises it, once per
// process on the first call from any thread. Every user of libsodium (keyed
// hashes, random bytes, the Key's key derivation) asks here first and treats
// false as its own internal failure.
bool sodium_ready() noexcept;

// Overwrites every byte of the string's buffer, [0, capacity()), and leaves
// the string that long: a reader that fills the buffer again can write over
// it as it stands. The buffer is kept (capacity unchanged), so nothing is
// reallocated or freed uncleansed; a small string's bytes inside the object
// are cleansed too.
template <typename Char, typename Traits, typename Alloc>
void cleanse_whole(std::basic_string<Char, Traits, Alloc>& text) noexcept {
  // Growing to the capacity never reallocates, and makes every byte of the
  // buffer part of the string, so it may be written through data().
  text.resize(text.capacity());
  cleanse(text.data(), text.size() * sizeof(Char));
}

// cleanse_whole, then empties the string.
template <typename Char, typename Traits, typename Alloc>
void cleanse_capacity(std::basic_string<Char, Traits, Alloc>& text) noexcept {
  cleanse_whole(text);
  text.clear();
}

// The same for a vector of plain values (bytes, integers): every element slot
// of the buffer, [0, capacity()), then empties it.
template <typename T, typename Alloc>
requires std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>
void cleanse_capacity(std::vector<T, Alloc>& values) noexcept {
  values.resize(values.capacity());
  cleanse(values.data(), values.size() * sizeof(T));
  values.clear();
}

// The same for a vector of strings: each string's whole buffer (a small
// string's lies in the vector's storage), then empties the vector. Slots past
// size() are not touched: callers keep erased strings cleansed themselves.
template <typename Char, typename Traits, typename TextAlloc, typename Alloc>
void cleanse_capacity(
    std::vector<std::basic_string<Char, Traits, TextAlloc>, Alloc>& texts) noexcept {
  for (auto& text : texts) cleanse_capacity(text);
  texts.clear();
}

// Cleanses a working string or vector when the scope ends, however it ends.
template <typename Buffer>
class ScopedCleanse {
 public:
  explicit ScopedCleanse(Buffer& buffer) noexcept : buffer_(buffer) {}
  ~ScopedCleanse() { cleanse_capacity(buffer_); }
  ScopedCleanse(const ScopedCleanse&) = delete;
  ScopedCleanse& operator=(const ScopedCleanse&) = delete;

 private:
  Buffer& buffer_;
};

// Where a SecureAllocator takes raw memory from and gives it back to, after
// cleansing. The default is the ordinary heap; a test may pass an arena of its
// own to look at what comes back.
struct HeapArena {
  void* allocate(std::size_t bytes, std::size_t alignment);
  void deallocate(void* data, std::size_t bytes, std::size_t alignment) noexcept;
  friend bool operator==(const HeapArena&, const HeapArena&) = default;
};

// A standard allocator whose deallocate overwrites the block before it is
// freed: strings and containers that use it cleanse their old buffers on
// growth and their storage on destruction, without the caller's help.
template <typename T, typename Arena = HeapArena>
class SecureAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  template <typename U>
  struct rebind {
    using other = SecureAllocator<U, Arena>;
  };

  SecureAllocator() = default;
  explicit SecureAllocator(Arena arena) noexcept : arena_(std::move(arena)) {}
  template <typename U>
  SecureAllocator(const SecureAllocator<U, Arena>& other) noexcept  // NOLINT: rebinding
      : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(arena_.allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* data, std::size_t n) noexcept {
    cleanse(data, n * sizeof(T));
    arena_.deallocate(data, n * sizeof(T), alignof(T));
  }

  const Arena& arena() const noexcept { return arena_; }

  template <typename U>
  friend bool operator==(const SecureAllocator& a, const SecureAllocator<U, Arena>& b) noexcept {
    return a.arena() == b.arena();
  }

 private:
  [[no_unique_address]] Arena arena_;
};

// A string holding an original, a fake or a password. Converts to
// std::string_view; build one from a view with `SecretString(view)`.
using SecretString = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;
using SecretBytes = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;
using SecretStrings = std::vector<SecretString, SecureAllocator<SecretString>>;

// Hash and equality of secret strings by content, usable with any string type
// for lookups (std::string, std::string_view, SecretString, const char*).
// The hash is not noexcept on purpose: the standard library then keeps each
// node's hash, so a lookup compares hashes before texts and walks a bucket
// without hashing every text it passes again.
struct SecretHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
struct SecretEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

using SecretSet =
    std::unordered_set<SecretString, SecretHash, SecretEqual, SecureAllocator<SecretString>>;
template <typename Value>
using SecretMap = std::unordered_map<SecretString, Value, SecretHash, SecretEqual,
                                     SecureAllocator<std::pair<const SecretString, Value>>>;

// A heap byte buffer for secrets and decrypted content. Its bytes are
// overwritten when it is destroyed, wiped, shortened or assigned over, so
// decrypted spreadsheets and password-derived keys do not linger in freed
// memory. Move-only; prints as "<redacted>".
class SecureBuffer {
 public:
  SecureBuffer() = default;
  // `size` zero bytes.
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

}  // namespace morva::base
