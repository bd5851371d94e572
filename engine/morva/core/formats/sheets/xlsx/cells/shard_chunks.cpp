// A pool process's chunks, cut and measured ahead on a helper thread.
#include "morva/core/formats/sheets/xlsx/cells/shard_chunks.hpp"

#include <utility>

#include "morva/base/secure.hpp"
#include "morva/core/io/overlap.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::xlsx {

ShardChunks::ShardChunks(io::ByteSource& member, std::size_t chunk_size, std::int64_t shards,
                         std::int64_t shard, bool keep_skipped, Inspect inspect)
    : member_(member),
      chunk_size_(chunk_size),
      shards_(shards < 1 ? 1 : shards),
      shard_(shard),
      keep_skipped_(keep_skipped),
      inspect_(std::move(inspect)),
      handoff_(io::DEPTH * static_cast<std::size_t>(shards_),
               [](ShardChunk& chunk) { base::cleanse_capacity(chunk.bytes); }) {
  thread_ = std::thread([this] { run(); });
}

ShardChunks::~ShardChunks() {
  close();
}

void ShardChunks::run() {
  platform::name_this_thread("morva-chunks");
  try {
    SegmentReader reader(member_, sheetdata_start(), "row>", chunk_size_);
    for (std::int64_t index = 0; !handoff_.stopped(); ++index) {
      {
        const std::lock_guard lock(returned_mutex_);
        if (returned_.capacity() > 0) reader.reuse(std::exchange(returned_, std::string()));
      }
      std::optional<std::string> segment = reader.next();
      if (!segment) return handoff_.end();
      // Whatever is not handed over is wiped, also when inspect raises.
      const base::ScopedCleanse wipe(*segment);
      ShardChunk chunk;
      chunk.index = index;
      chunk.own = index % shards_ == shard_;
      if (inspect_) inspect_(index, chunk.own, *segment);
      if (!chunk.own) chunk.rows = row_step(*segment);
      if (chunk.own || keep_skipped_) {
        chunk.bytes = std::move(*segment);
      } else {
        // Most chunks are other processes': their memory holds the next.
        base::cleanse_capacity(*segment);
        reader.reuse(std::move(*segment));
      }
      if (!handoff_.put(std::move(chunk))) return;
    }
  } catch (...) {
    handoff_.fail(std::current_exception());
  }
}

std::optional<ShardChunk> ShardChunks::next() {
  return handoff_.take();
}

void ShardChunks::give_back(std::string bytes) noexcept {
  base::cleanse_capacity(bytes);
  const std::lock_guard lock(returned_mutex_);
  // One buffer waits at most: the helper takes it before its next cut.
  if (bytes.capacity() > returned_.capacity()) returned_.swap(bytes);
}

void ShardChunks::close() noexcept {
  handoff_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace morva::core::formats::sheets::xlsx
