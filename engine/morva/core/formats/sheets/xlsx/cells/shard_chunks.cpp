// A pool process's chunks, cut and measured ahead on a helper thread.
#include "morva/core/formats/sheets/xlsx/cells/shard_chunks.hpp"

#include <pthread.h>

#include "morva/base/secure.hpp"
#include "morva/core/io/overlap.hpp"

namespace morva::core::formats::sheets::xlsx {

ShardChunks::ShardChunks(io::ByteSource& member, std::size_t chunk_size, std::int64_t shards,
                         std::int64_t shard, bool keep_skipped, Inspect inspect)
    : member_(member),
      chunk_size_(chunk_size),
      shards_(shards < 1 ? 1 : shards),
      shard_(shard),
      keep_skipped_(keep_skipped),
      inspect_(std::move(inspect)) {
  thread_ = std::thread([this] { run(); });
}

ShardChunks::~ShardChunks() {
  close();
}

bool ShardChunks::put(Item item) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || queue_.size() < io::DEPTH; });
  if (stop_) {
    if (auto* chunk = std::get_if<ShardChunk>(&item)) base::cleanse_capacity(chunk->bytes);
    return false;
  }
  queue_.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

void ShardChunks::run() {
  pthread_setname_np(pthread_self(), "morva-chunks");
  try {
    SegmentReader reader(member_, sheetdata_start(), "row>", chunk_size_);
    for (std::int64_t index = 0;; ++index) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      std::optional<std::string> segment = reader.next();
      if (!segment) break;
      // Whatever is not handed over is wiped, also when inspect raises.
      const base::ScopedCleanse wipe(*segment);
      ShardChunk chunk;
      chunk.index = index;
      chunk.own = index % shards_ == shard_;
      if (inspect_) inspect_(index, chunk.own, *segment);
      if (!chunk.own) chunk.rows = row_step(*segment);
      if (chunk.own || keep_skipped_) chunk.bytes = std::move(*segment);
      if (!put(std::move(chunk))) return;
    }
    put(End{});
  } catch (...) {
    put(std::current_exception());
  }
}

std::optional<ShardChunk> ShardChunks::next() {
  if (done_) return std::nullopt;
  Item item;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty(); });
    item = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
  }
  if (auto* error = std::get_if<std::exception_ptr>(&item)) {
    done_ = true;
    std::rethrow_exception(*error);
  }
  if (std::holds_alternative<End>(item)) {
    done_ = true;
    return std::nullopt;
  }
  return std::move(std::get<ShardChunk>(item));
}

void ShardChunks::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (Item& item : queue_) {
    if (auto* chunk = std::get_if<ShardChunk>(&item)) base::cleanse_capacity(chunk->bytes);
  }
  queue_.clear();
  done_ = true;
}

}  // namespace morva::core::formats::sheets::xlsx
