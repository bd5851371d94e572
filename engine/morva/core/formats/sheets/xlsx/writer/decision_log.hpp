// The decisions of a big worksheet's rewrite, handed to its pool processes
// while the parent is still taking them, so that each process rewrites right
// behind the parent's decisions instead of after all of them.
//
// The log lives in anonymous memory (a memfd) that the pool inherits. The
// parent appends records, each behind a chunk header (shard_codec.hpp): the
// place of the first cell whose key it has not decided yet (log_place), in
// place of the chunk index, then the rows' length. Records are only appended
// and nothing below the log's size is ever rewritten, so a reader takes every
// record that lies wholly below the size it sees. The parent takes keys in
// file order, and a key's first cell comes before every other, so the rows
// of the records up to one that names place p hold a decision for every key
// of every cell before p.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/platform/fd.hpp"

namespace morva::core::formats::sheets::xlsx {

// A cell's place as a record names it: its chunk, then the offset of its
// "<" in the chunk (below 2^32: no chunk is cut that long), in file order.
std::int64_t log_place(std::int64_t chunk, std::int64_t offset);
// The place a record names once the sheet has no key left to decide.
inline constexpr std::int64_t EVERY_CELL = std::numeric_limits<std::int64_t>::max();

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

  // Appends `rows`, which with the rows before them decide every key of the
  // cells before `place`, and empties them. A record whose place is not past
  // the last one's is INTERNAL "bad_message"; an OS error is shard_os_error.
  void publish(DecisionTable& rows, std::int64_t place);

 private:
  platform::Fd fd_;
  std::int64_t size_ = 0;
  std::int64_t place_ = -1;
};

// A pool process's side: reads the log behind `fd` (-1: no log, which holds
// no decision and is past every place at once). The rows are read where
// they lie, in a read-only mapping of the log: the processes of a pool share
// the one copy the parent wrote, where each would otherwise hold its own.
class DecisionFeed {
 public:
  explicit DecisionFeed(int fd);
  ~DecisionFeed();
  DecisionFeed(const DecisionFeed&) = delete;
  DecisionFeed& operator=(const DecisionFeed&) = delete;

  // Takes the rows of every record until one names a place past `place`,
  // waiting (polling the log) while the parent has not written it; returns
  // at once when the records taken already do. A broken record, or one
  // whose place is not past the one before it, is INTERNAL "bad_message";
  // an OS error is shard_os_error.
  void wait_past(std::int64_t place);

  // The rows taken, in the log's order: row i's key, its texts seen in the
  // log (valid until the next wait_past), and a copy of its decision.
  std::size_t size() const { return starts_.size(); }
  CacheKeyRef key(std::size_t i) const;
  WireDecision decision(std::size_t i) const;

 private:
  // Takes the next record if it is whole; false when it is not written yet.
  bool take();
  // The log's first `size` bytes, mapped again when it has grown past the
  // mapping (which moves it).
  std::string_view log(std::size_t size);
  // The mapped log from row i's start on.
  std::string_view row(std::size_t i) const;

  int fd_;
  void* map_ = nullptr;
  std::size_t mapped_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t place_ = -1;
  std::vector<std::size_t> starts_;  // where each row begins in the log
};

}  // namespace morva::core::formats::sheets::xlsx
