// The chunks of one worksheet part cut once, by the parent of a pool, for
// every process of the pool. Without it each process inflates and cuts the
// whole part to find its own chunks: on a big sheet, four processes spend
// more on inflating the chunks they skip than on the cells they read.
//
// The ring lives in a memfd that the parent makes and its pool inherits:
// `slots` places of `capacity` bytes. The parent's feeder cuts the part as
// ShardChunks cuts it (segments.hpp) and puts chunk i into place i % slots
// once that place's chunk before it was taken; beside each chunk go the row
// steps of the chunks its owner skips before it (at most shards - 1), so
// that a process that reads its own chunks only knows their rows as one
// that read them all. A process takes its own chunks, and only those, in
// order; a copy leaves the place free at once.
//
// The feeder gives up, at a chunk, on anything it cannot hand over as the
// cut made it: a chunk longer than a place, or a failure of the read or the
// cut. The processes then cut the part themselves from that chunk on (and
// meet the failure, if any, exactly where a process of their own would).
//
// Waits sleep on futex words of the shared page and look again at least
// every RING_WAIT_MS, so that a stop (the parent's) is seen in time; a process
// whose parent is gone is ended by the pool's own watch.
//
// A ring is shared between processes; the feeder is its one writer, each
// process reads its own places. Each side belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/shard_chunks.hpp"
#include "morva/core/io/source.hpp"
#include "morva/platform/fd.hpp"

namespace morva::core::formats::sheets::xlsx {

// Most processes a ring serves: a chunk carries the row steps of at most
// one fewer chunks.
inline constexpr std::int64_t RING_MAX_SHARDS = 8;
// Places per process: the chunks a process may find cut ahead of it.
inline constexpr std::size_t RING_DEPTH = 2;
// Longest look between two checks of a waiting side.
inline constexpr int RING_WAIT_MS = 50;

class ChunkRing {
 public:
  // A new ring for `shards` processes, each place `capacity` bytes long,
  // for `part` cut in chunks of `chunk_size`. Throws std::system_error.
  static ChunkRing create(std::int64_t shards, std::size_t capacity, std::string_view part,
                          std::size_t chunk_size);
  // Maps the ring behind an inherited descriptor; takes ownership of `fd`.
  // Throws std::system_error when it is no ring.
  static ChunkRing adopt(int fd);

  ChunkRing(ChunkRing&& other) noexcept;
  ChunkRing& operator=(ChunkRing&& other) noexcept;
  ChunkRing(const ChunkRing&) = delete;
  ChunkRing& operator=(const ChunkRing&) = delete;
  // The maker's side overwrites every byte a chunk was put in.
  ~ChunkRing();

  // The memfd, close-on-exec; hand it to children through the pool.
  int fd() const noexcept { return fd_.get(); }
  // A ring feeds one pass over the part: true the first time a process
  // asks.
  bool claim() noexcept { return !std::exchange(claimed_, true); }
  std::int64_t shards() const;
  std::size_t capacity() const;
  // Whether the ring holds `part` cut in chunks of `chunk_size`.
  bool holds(std::string_view part, std::size_t chunk_size) const;

  // The feeder's side, in chunk order from 0. Puts chunk `index` with the
  // row steps of the chunks from its owner's last one on (index - gap.size()
  // to index - 1) once its place is free; false, with nothing put, once
  // `stop` is set.
  bool put(std::int64_t index, std::string_view bytes, const std::vector<RowStep>& gap,
           const std::atomic<bool>& stop);
  // Every chunk is put: there are `total`.
  void end(std::int64_t total);
  // No chunk from `from` on will be put.
  void give_up(std::int64_t from);
  // Wakes a feeder waiting in put() to look at its stop flag.
  void wake_feeder();

  // A process's side: what became of chunk `index`.
  struct Taken {
    enum class Kind { CHUNK, END, GIVEN_UP } kind = Kind::CHUNK;
    // END: the number of chunks; GIVEN_UP: the first chunk not put.
    std::int64_t at = 0;
    std::vector<RowStep> gap;  // CHUNK: the steps before it
  };
  // Waits for chunk `index` (the caller's, in order) and copies it into
  // `bytes`, freeing its place; or says that the part ends before it or that
  // the feeder gave up at or before it. A place holding anything but what
  // the order allows is INTERNAL "bad_message".
  Taken take(std::int64_t index, std::string& bytes);

 private:
  struct Header;
  struct Place;
  ChunkRing(platform::Fd fd, void* map, std::size_t size, bool maker);
  Place& place(std::int64_t index) const;
  char* bytes_of(std::int64_t index) const;
  void release() noexcept;

  platform::Fd fd_;
  void* map_ = nullptr;
  std::size_t size_ = 0;
  bool maker_ = false;
  bool claimed_ = false;
  // The maker's: the longest chunk each place held, to overwrite.
  std::vector<std::size_t> used_;
};

// The parent's feeder: a thread ("morva-feed") that reads the part from
// `member`, cuts it in chunks of `chunk_size` and puts them into `ring`,
// then ends or gives up. Stopped and joined by its destructor.
class RingFeeder {
 public:
  RingFeeder(ChunkRing& ring, std::unique_ptr<io::ByteSource> member, std::size_t chunk_size);
  ~RingFeeder();
  RingFeeder(const RingFeeder&) = delete;
  RingFeeder& operator=(const RingFeeder&) = delete;

 private:
  void run() noexcept;

  ChunkRing& ring_;
  std::unique_ptr<io::ByteSource> member_;
  std::size_t chunk_size_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A process's chunks from a ring: the same sequence ShardChunks gives (every
// chunk with its index, own ones with their bytes, the others with their row
// steps; those after the process's last own chunk with none, as nothing
// reads them), and from where the feeder gave up, the chunks `cut_here`
// cuts on its own.
class RingChunks final : public ChunkStream {
 public:
  using CutHere = std::function<std::unique_ptr<ChunkStream>()>;
  RingChunks(ChunkRing& ring, std::int64_t shard, CutHere cut_here);
  ~RingChunks() override;

  std::optional<ShardChunk> next() override;
  void give_back(std::string bytes) noexcept override;

 private:
  ChunkRing& ring_;
  std::int64_t shards_;
  CutHere cut_here_;
  std::unique_ptr<ChunkStream> cut_;
  std::int64_t next_index_ = 0;  // the next chunk handed out
  std::int64_t next_own_;        // the next own chunk to take
  std::optional<std::int64_t> total_;
  std::vector<ShardChunk> ready_;  // in reverse order
  std::string spare_;              // wiped
};

}  // namespace morva::core::formats::sheets::xlsx
