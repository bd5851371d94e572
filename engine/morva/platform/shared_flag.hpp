// A flag shared between processes: one page of anonymous shared memory (a
// memfd) holding an atomic word. The engine makes it, hands the descriptor to a
// child it spawns, and either side may set or test it; only the owner clears it.
//
// Thread and process safety: set/is_set/clear are lock-free atomic operations on
// the shared page and may be called from any thread of any process that maps it.
#pragma once

#include <atomic>
#include <cstdint>

#include "morva/platform/fd.hpp"

namespace morva::platform {

class SharedFlag {
 public:
  // A new, unset flag. Throws std::system_error when the memfd cannot be made.
  static SharedFlag create();
  // Maps the flag behind an inherited descriptor. Takes ownership of `fd`.
  // Throws std::system_error when it is not a flag page.
  static SharedFlag adopt(int fd);

  SharedFlag(SharedFlag&& other) noexcept;
  SharedFlag& operator=(SharedFlag&& other) noexcept;
  SharedFlag(const SharedFlag&) = delete;
  SharedFlag& operator=(const SharedFlag&) = delete;
  ~SharedFlag();

  void set() noexcept;
  bool is_set() const noexcept;
  // For the owner only, between two pieces of work.
  void clear() noexcept;

  // The memfd behind the flag; close-on-exec. Hand it to a child with
  // spawn_self's inherited descriptors.
  int fd() const noexcept { return fd_.get(); }

 private:
  SharedFlag(int fd, std::atomic<std::uint32_t>* word) : fd_(fd), word_(word) {}
  void release() noexcept;

  Fd fd_;
  std::atomic<std::uint32_t>* word_ = nullptr;
};

}  // namespace morva::platform
