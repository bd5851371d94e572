// Buffers whose bytes are wiped, kept for the next fill instead of fresh
// memory, which the system would clear page by page first: a big pass that
// cuts or copies hundreds of chunks of the same size needs only a few.
// One thread, or its owner's lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "morva/base/secure.hpp"

namespace morva::base {

template <std::size_t Count>
class SpareBuffers {
 public:
  SpareBuffers() = default;
  SpareBuffers(SpareBuffers&&) noexcept = default;
  SpareBuffers& operator=(SpareBuffers&&) noexcept = default;
  SpareBuffers(const SpareBuffers&) = delete;
  SpareBuffers& operator=(const SpareBuffers&) = delete;
  ~SpareBuffers() {
    for (std::string& buffer : buffers_) cleanse_capacity(buffer);
  }

  // Keeps `buffer`, whose bytes its giver has wiped, as it is (its size
  // too), when it is among the Count largest given; a string without memory
  // of its own is not kept.
  void give(std::string buffer) noexcept {
    if (buffer.capacity() <= std::string().capacity()) return;
    if (buffers_.size() < Count) {
      try {
        buffers_.push_back(std::move(buffer));
      } catch (...) {  // without room for one more, the buffer is freed
      }
      return;
    }
    const auto smallest =
        std::min_element(buffers_.begin(), buffers_.end(),
                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (buffer.capacity() > smallest->capacity()) smallest->swap(buffer);
  }

  // A buffer that holds at least `at_least` bytes, empty; else an empty string.
  std::string take(std::size_t at_least = 0) {
    std::string taken = take_whole(at_least);
    taken.clear();
    return taken;
  }

  // The same at the size it was given with, its bytes wiped: a reader that
  // writes over a buffer that long clears no fresh bytes first.
  std::string take_whole(std::size_t at_least) {
    const auto fits = std::find_if(buffers_.begin(), buffers_.end(),
                                   [at_least](const auto& b) { return b.capacity() >= at_least; });
    if (fits == buffers_.end()) return {};
    std::string taken = std::move(*fits);
    buffers_.erase(fits);
    return taken;
  }

 private:
  std::vector<std::string> buffers_;
};

}  // namespace morva::base
