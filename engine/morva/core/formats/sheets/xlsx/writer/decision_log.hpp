// The decisions of a big worksheet's rewrite, handed to its pool processes
// while the parent is still taking them, so that the processes rewrite the
// first chunks while the parent decides the keys of the later ones.
//
// The log lives in anonymous memory (a memfd) that the pool inherits. The
// parent appends records, each behind a chunk header (shard_codec.hpp): the
// last chunk whose keys its rows complete, then the rows' length. A record
// is written whole and nothing below the log's size is ever rewritten, so a
// reader takes every record that lies wholly below the size it sees. The
// parent takes keys in file order, and a key's first cell is at or before
// every other, so a record that completes chunk c holds, with those before
// it, a decision for every key of chunks 0 to c.
#pragma once

#include <cstdint>
#include <limits>

#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/platform/fd.hpp"

namespace morva::core::formats::sheets::xlsx {

// The chunk a record names once the sheet has no key left to decide.
inline constexpr std::int64_t EVERY_CHUNK = std::numeric_limits<std::int64_t>::max();

// The parent's side.
class DecisionLog {
 public:
  // An empty log; INTERNAL "pool_failed" when no memfd can be made.
  DecisionLog();
  // Overwrites what was written before the memory goes.
  ~DecisionLog();
  DecisionLog(const DecisionLog&) = delete;
  DecisionLog& operator=(const DecisionLog&) = delete;

  // The descriptor to hand to the pool; close-on-exec.
  int fd() const { return fd_.get(); }

  // Appends `rows`, which complete every chunk up to `through`, and empties
  // them. A record that completes no further chunk than the last is
  // INTERNAL "bad_message"; an OS error is shard_os_error.
  void publish(DecisionTable& rows, std::int64_t through);

 private:
  platform::Fd fd_;
  std::int64_t size_ = 0;
  std::int64_t through_ = -1;
};

// A pool process's side: reads the log behind `fd` (-1: no log, which holds
// no decision and completes every chunk at once).
class DecisionFeed {
 public:
  explicit DecisionFeed(int fd);

  // Appends to `table` the rows of every record until one completes
  // `chunk`, waiting (polling the log) while the parent has not written it.
  // A broken record, or one that does not complete a later chunk than the
  // one before it, is INTERNAL "bad_message".
  void wait_through(std::int64_t chunk, DecisionTable& table);

 private:
  // Takes the next record if it is whole; false when it is not written yet.
  bool take(DecisionTable& table);

  int fd_;
  std::int64_t offset_ = 0;
  std::int64_t through_ = -1;
};

}  // namespace morva::core::formats::sheets::xlsx
