// The text tool's maps kept in memory for one saved job, so that opening
// the text window again for that job needs no new rebuild. The maps hold
// real values: they live in memory only, are wiped when replaced, and are
// wiped when the file session is cleared and at shutdown.
//
// A conversion gets the maps through a shared handle and converts under the
// handle's own lock; a replacement or a wipe takes the same lock, so maps are
// never wiped under a running conversion, and a conversion that arrives
// after its maps were wiped finds them gone rather than empty.
//
// Thread safety: every operation may run on any thread. The cache's lock is
// held only for its own fields; the handle's lock only for a conversion or a
// wipe; the two are never taken in the opposite order.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/restore/text/maps.hpp"

namespace morva::api {

// One set of kept maps. `live` turns false once they are wiped.
struct HeldMaps {
  std::mutex lock;
  core::restore::text::TextMaps maps;
  bool live = true;

  explicit HeldMaps(core::restore::text::TextMaps built) : maps(std::move(built)) {}
  // Wipes the maps, waiting for a conversion that runs on them.
  void wipe();
};

class TextCache {
 public:
  TextCache() = default;
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // Keeps `maps` for the saved job `job` (none: the workspace was not filled
  // from a saved job) and makes them current; the maps held before are
  // wiped, also when they belong to the same job.
  void keep(std::optional<std::string> job, core::restore::text::TextMaps maps);
  // Makes the kept maps current when they belong to `job`, pauses them
  // otherwise; returns whether they are current now.
  bool use(std::string_view job);
  // The kept maps while current, else null.
  std::shared_ptr<HeldMaps> current();
  // Pauses the kept maps; they stay kept.
  void pause();
  // Drops and wipes the kept maps: the cache is empty afterwards.
  void wipe();

 private:
  std::mutex lock_;
  std::optional<std::string> job_;
  std::shared_ptr<HeldMaps> maps_;
  bool active_ = false;
};

// A saved job's folder as the cache knows it: the path in the platform's
// normal form (repeated separators merged, "." segments and a trailing
// separator dropped; ".." and links left as written; exactly two leading
// slashes kept, as POSIX allows them a meaning of their own).
std::string job_key(std::string_view path);

// Entry i: the UTF-16 code units in front of code point i of `text` (UTF-8);
// the last entry, at the number of code points, the whole length.
std::vector<std::size_t> utf16_offsets(std::string_view text);

}  // namespace morva::api
