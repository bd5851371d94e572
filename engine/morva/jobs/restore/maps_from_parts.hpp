// The AI text tool's maps built while a replay hands its pairs over in
// parts (PairParts): each part is filed into the maps on a thread of its own
// as it comes, beside the replay's decisions, so that the maps are nearly
// ready when the replay ends. The whole record is kept as well, for the
// restores and preparations that follow. Stage: restore.
//
// The record and the maps come out as the record made at once and
// text_maps_of of it would: the pairs in the order the replay met them.
// Both are user data: a build that does not finish wipes what it made, and
// every part is overwritten when it is let go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "morva/core/restore/mapping/kept_pairs.hpp"
#include "morva/core/restore/text/maps.hpp"

namespace morva::core::restore::run {

// The pairs per part the text tool's replay hands over: a part of a few
// hundred kilobytes, so that the maps take the pairs in nearly as soon as
// the replay meets them.
inline constexpr std::size_t TEXT_PART_PAIRS = 16'384;

class MapsFromParts {
 public:
  MapsFromParts();
  // A build that has not finished stops, and what it made is wiped.
  ~MapsFromParts();
  MapsFromParts(const MapsFromParts&) = delete;
  MapsFromParts& operator=(const MapsFromParts&) = delete;

  // The next part of the record. Parts come from one thread at a time.
  void take(KeptPairs part);

  struct Made {
    KeptPairs pairs;
    text::TextMaps maps;
  };
  // The record's last part, which holds its sheet names, counts and order:
  // the whole record and its maps. A failure of the build is raised here.
  // Once only.
  Made finish(KeptPairs last);

 private:
  // The next part to file, or nothing once the last was taken.
  std::optional<KeptPairs> next();
  void build();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<KeptPairs> queue_;
  bool closed_ = false;
  bool stopped_ = false;
  // Touched by the build alone until it has ended.
  KeptPairs whole_;
  text::TextMaps maps_;
  std::future<void> built_;
};

}  // namespace morva::core::restore::run
