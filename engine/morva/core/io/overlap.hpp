// Read-ahead and write-behind: the worksheet passes inflate their source member
// and deflate their output member on helper threads while the tokenizer works
// on the bytes in between. Reader/writer stage plumbing: the tokenizer and the
// rewrite pass only ever see a ByteSource and a ByteSink, never a thread.
//
// Contract of both decorators:
//   - at most DEPTH chunks wait between the owner and the helper, so memory is
//     bounded whatever the member's size (back-pressure: the owner waits);
//   - a chunk changes hands by move, its bytes are never copied, logged or
//     written anywhere but to the given sink, and the write-behind wipes each
//     chunk once it is written or dropped;
//   - the helper thread ("morva-read" / "morva-write") is always joined before
//     close() or the destructor returns;
//   - a failure on the helper crosses as std::exception_ptr and is rethrown
//     unchanged (type, code, params, message) on the owner's thread;
//   - Overlap::SYNCHRONOUS does the same work on the owner's thread with the
//     same observable behaviour, for debugging and for callers that must not
//     start threads.
//
// Thread safety: one owner thread per object. The wrapped source or sink
// belongs to the helper while the object is open; the owner must not touch it
// until close() (or the destructor) has returned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "morva/base/spare_buffers.hpp"
#include "morva/core/io/handoff.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::io {

inline constexpr std::size_t DEPTH = 2;

enum class Overlap { THREADED, SYNCHRONOUS };

// Reads fixed-size chunks of `src` ahead of its owner. Every read must ask
// for the size given at construction (MorvaError E_INTERNAL "read_ahead_size"
// otherwise). A chunk is exactly what one read of the
// source gave; after the end, or after a source failure has been raised once,
// every read returns the empty string. close() drops (and wipes) queued
// chunks and an error the owner never took. A chunk that read_append copies
// out is wiped and read into again: a pass over hundreds of chunks needs a
// few buffers, not fresh memory the system clears page by page each time.
class ReadAhead final : public ByteSource {
 public:
  ReadAhead(ByteSource& src, std::size_t size, Overlap mode = Overlap::THREADED);
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  std::string read(std::size_t n) override;
  std::size_t read_append(std::string& out, std::size_t n) override;
  // Stops the helper and joins it; a second call returns at once.
  void close() noexcept;

 private:
  void run();
  // The next chunk of the source, read into a spare buffer when one is kept.
  std::string read_chunk();

  ByteSource& src_;
  std::size_t size_;
  Overlap mode_;
  bool done_ = false;
  std::mutex spares_mutex_;
  base::SpareBuffers<DEPTH + 1> spares_;
  Handoff<std::string> handoff_;
  std::thread thread_;
};

// Performs the writes of its owner on a helper thread, in order. A write
// failure is recorded and rethrown once: by the owner's next write (before it
// queues its data) or by close(). After a failure no chunk reaches the sink
// any more, whether it was queued before the failure was raised or written
// after: the output is broken, and the owner never waits for ever. The
// destructor is the error path: it ends and joins the helper (every chunk
// queued before is still written, unless a write failed) but never raises a
// recorded failure, since the error in flight goes on.
class WriteBehind {
 public:
  explicit WriteBehind(ByteSink& dst, Overlap mode = Overlap::THREADED);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Returns the number of bytes accepted (not yet written). An empty chunk is
  // passed on as a write of no bytes. After close(): E_INTERNAL
  // "write_after_close".
  std::size_t write(std::string data);
  // The buffer of an earlier write, wiped, for a later one to fill rather
  // than fresh memory; empty while none has come back. Written buffers are
  // kept from the first call on; until then they are freed at once.
  std::string spare();
  // Waits until every queued chunk has been written, joins the helper, then
  // raises a recorded failure. Once only; a second call does nothing.
  void close();

 private:
  struct End {};
  using Item = std::variant<std::string, End>;
  void run();
  // Writes `data` to the sink unless a write failed before; records a failure.
  void pass_on(std::string_view data);
  void finish() noexcept;
  void raise_recorded();

  ByteSink& dst_;
  Overlap mode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  base::SpareBuffers<2> spares_;  // the helper's written buffers, wiped
  bool recycle_ = false;          // whether the owner asks for them
  std::exception_ptr error_;      // recorded, not raised yet
  bool failed_ = false;           // a write failed: stays set after the raise
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace morva::core::io
