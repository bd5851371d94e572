// One pool process's share of a worksheet part: every process of a parallel
// pass reads the whole part to cut the same chunks (segments.hpp), but works
// on every shards-th chunk only. Inflating the part, cutting it and following
// the row tags of the chunks it skips is done here on a helper thread
// ("morva-chunks"), so that the process's own thread only meets its own
// chunks.
//
// What comes out, in chunk order: every chunk with its index; an own chunk
// with its bytes, a skipped one with the step its row tags make (RowStep) and
// its bytes only when `keep_skipped` asks for them. A skipped chunk's bytes
// that are not kept are wiped on the helper thread. An `inspect` callback,
// when given, sees every chunk's bytes in order on the helper thread before
// the chunk is queued; it raises as the source does.
//
// Contract: at most io::DEPTH chunks per process of the pass wait between the
// helper and the owner, so that about io::DEPTH own chunks are cut ahead
// whatever the skipped ones between them (which hold no bytes unless kept);
// a failure of the source or the cut (FILE_CORRUPT "no_data",
// "element_too_large", a damaged member) crosses as std::exception_ptr and is
// raised unchanged by the owner's next() once the chunks before it are taken;
// the helper is joined by close() or the destructor, and chunks still queued
// then are wiped. The source belongs to the helper until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/io/handoff.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

struct ShardChunk {
  std::int64_t index = 0;
  bool own = false;
  RowStep rows;       // skipped chunks only
  std::string bytes;  // own chunks, and skipped ones when kept
};

// A process's chunks in order, from wherever they come.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  // The next chunk in order, or nullopt after the last.
  virtual std::optional<ShardChunk> next() = 0;
  // A chunk's buffer handed back once the owner is done with it: its bytes
  // are wiped, and a later chunk may be put into it.
  virtual void give_back(std::string bytes) noexcept = 0;
};

class ShardChunks final : public ChunkStream {
 public:
  // The chunks of the worksheet part read from `member` (segments of
  // `chunk_size` bytes, cut after row end tags); chunk i is own when
  // i % shards == shard.
  using Inspect = std::function<void(std::int64_t index, bool own, std::string_view bytes)>;
  ShardChunks(io::ByteSource& member, std::size_t chunk_size, std::int64_t shards,
              std::int64_t shard, bool keep_skipped, Inspect inspect = {});
  ~ShardChunks() override;
  ShardChunks(const ShardChunks&) = delete;
  ShardChunks& operator=(const ShardChunks&) = delete;

  std::optional<ShardChunk> next() override;
  // A later chunk is cut into the buffer given back rather than into fresh
  // memory, which the system would clear page by page first.
  void give_back(std::string bytes) noexcept override;
  // Stops the helper and joins it; a second call returns at once.
  void close() noexcept;

 private:
  void run();

  io::ByteSource& member_;
  std::size_t chunk_size_;
  std::int64_t shards_;
  std::int64_t shard_;
  bool keep_skipped_;
  Inspect inspect_;
  io::Handoff<ShardChunk> handoff_;
  std::mutex returned_mutex_;
  std::string returned_;  // wiped; the helper's to take
  std::thread thread_;
};

}  // namespace morva::core::formats::sheets::xlsx
