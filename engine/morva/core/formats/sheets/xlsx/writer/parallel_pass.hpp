// The parent side of the writer's parallel passes over one big worksheet:
// whether a sheet runs in several processes, the wait for a pool with
// progress, cancel and the liveness of every process, the collect pass collected by
// a pool, and the rewrite pass decided here and rewritten by a pool into shard files
// whose chunks are copied back in order as they are done. The pool rewrites while
// the decisions are still being taken: each chunk waits only for its own keys'.
//
// The results are those of the sequential passes, byte for byte and count
// for count, whatever the number of processes and the order in which they
// finish: every process cuts the same chunks, positions are carried across
// skipped chunks by their row tags, and the parent alone makes decisions,
// fakes and new shared-string indexes, in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/writer/handler.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/platform/fd.hpp"

namespace morva::platform {
class Pool;
class SharedCounter;
}  // namespace morva::platform

namespace morva::core::formats::sheets::xlsx {

// The smallest worksheet part (uncompressed bytes) that gets several processes.
inline constexpr std::uint64_t PARALLEL_MIN_BYTES = 33'554'432;
inline constexpr std::size_t MAX_WORKERS = 4;
// The chunk the processes cut: half the tokenizer's. Each process holds a few
// chunks at once (one being cut, those queued, the one it works on and what
// it writes of it), four processes at a time; smaller chunks cost nothing in
// speed on a big sheet.
inline constexpr std::size_t PARALLEL_CHUNK = 2'097'152;
// The chunk of the processes under the test switch (many chunks on small sheets).
inline constexpr std::size_t TEST_CHUNK = 2048;
// Milliseconds between two looks at a pool: also how late a cancel can be
// seen while the processes work.
inline constexpr int POLL_MS = 100;

// The test switch's rule: on exactly for the value "1".
bool test_switch(const char* value);
// MORVA_TEST_PARALLEL under that rule, read once per process.
bool test_parallel();
// Processes for a worksheet part of `size` bytes: 1 below the minimum (1 byte
// under the test switch), else the processors, at least 1 and at most
// MAX_WORKERS.
std::size_t workers_for(std::uint64_t size, bool test, std::size_t processors);
std::size_t workers_for(std::uint64_t size);
// The chunk size the processes cut with: TEST_CHUNK under the switch, else
// PARALLEL_CHUNK.
std::size_t parallel_chunk();

// The first occurrences a parallel collect pass found, kept in the open file for
// the rewrite pass of the same part: the zones it ran with and (key, entry) in file
// order.
struct CollectedSheet {
  SheetZones zones{""};
  std::deque<std::pair<CacheKey, Entry>> firsts;
};

// Whether passes A and B of `part` run in several processes: the file allows
// it, is read from disk (no decrypted copy), the sheet has zones and
// workers_for the part's size is above 1.
bool parallel_ok(SheetsFile& sf, const SheetZones* zones, const std::string& part);

// Sends the queued tasks to their idle processes without waiting for an
// answer; a failure of the pool is raised as wait_pool raises it.
void hand_out(platform::Pool& pool);

// Waits for every answer of `pool`, looking every POLL_MS: the counter's
// growth (times `scale`) goes to `cancel` as progress, and the token is
// checked at every look, so a cancel is seen within a poll even while the
// counter stands still. A process that ended without its answer fails the
// wait: OUT_OF_MEMORY "pool_process_killed" when SIGKILL ended it, else
// INTERNAL "pool_process_lost"; a failing socket INTERNAL "pool_failed".
// Returns the answers in submission order.
// The caller stops the pool on any failure.
std::vector<std::string> wait_pool(platform::Pool& pool, platform::SharedCounter& counter,
                                   CancelToken* cancel, std::int64_t scale = 1);

// A candidate cell of a part's parallel collect pass: the first cell of its
// key in the part, one of the first occurrences the pass keeps (`kept`), or
// a later cell whose key an earlier candidate has (`own`).
struct PartCandidate {
  const std::pair<CacheKey, Entry>* kept = nullptr;
  std::unique_ptr<std::pair<CacheKey, Entry>> own;

  bool first() const { return kept != nullptr; }
  const CacheKey& key() const { return kept != nullptr ? kept->first : own->first; }
  const Entry& entry() const { return kept != nullptr ? kept->second : own->second; }
};

// Parallel collect pass of one worksheet, taken as it comes: the candidate
// cells that the sequential collect pass would take, once each, in file
// order. The processes collect the part in rounds of chunks, and a round's
// candidates come once every process has answered it, while the processes
// go on with the next rounds. The texts of the sheet's cells and its
// prescan are kept once the last round is in; the sheet's first
// occurrences once the last candidate is taken, in sf.collected, unless the
// part keeps those of other zones already. Errors of the processes, a lost
// process and a cancel propagate from next() after the pool is stopped
// (and, for a cancel, sf.cancel told it has stopped).
class ParallelCollect {
 public:
  // Starts the pool and hands it every round.
  ParallelCollect(SheetsFile& sf, SheetContext& ctx);
  // Stops the pool if it still runs.
  ~ParallelCollect();
  ParallelCollect(const ParallelCollect&) = delete;
  ParallelCollect& operator=(const ParallelCollect&) = delete;

  // The next candidate, valid until the next call; nullptr after the last.
  const PartCandidate* next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The chunks the processes of a rewrite publish in their shard files (chunk
// i in file i mod the number of files, each behind its header), read in
// chunk order as soon as each is whole. The files are opened in `folder`
// by name without following a link once they exist, and closed with the
// feed; removing them is the caller's.
class ChunkFeed {
 public:
  ChunkFeed(int folder, std::vector<std::string> names);
  ChunkFeed(const ChunkFeed&) = delete;
  ChunkFeed& operator=(const ChunkFeed&) = delete;

  // The bytes of chunk `n` once its process has written them whole, else
  // nullopt (nothing consumed). Chunks are taken in order, 0 first; a header
  // that names another chunk is INTERNAL "bad_message", an OS error
  // shard_os_error (WRITE_FAILED "zip_write").
  std::optional<std::string> take(std::int64_t n);

 private:
  struct File {
    platform::Fd fd;
    std::int64_t offset = 0;  // where its next header begins
  };
  int folder_;
  std::vector<std::string> names_;
  std::vector<File> files_;
};

// Parallel rewrite pass of the worksheet `name`, with the output's memo, shared
// strings and replacement source, written into `sink` (the member's
// stream) with `tail` applied after the first end of the sheet data in its
// last chunk. Shard files go into `work` (the output's private folder); each
// chunk is copied into the sink as soon as its process has written it, so
// that compressing the output runs beside the processes. The sheet must have
// zones (else INTERNAL "worker_failed"). Afterwards the memo, `book` and the
// replacement source are as the sequential pass leaves them, and no shard
// file is left. On any failure (cancel included) the pool is stopped and
// every shard file of the call removed before the error leaves; a cancel
// then tells sf.cancel it has stopped. Returns the digest of the untouched
// cells.
//
// With `decisions_only`, the sheet is decided and no more: no rewrite, no
// byte to `sink`, no shard file, no count of repeats, and no process at all
// when the collect pass's first occurrences serve; the digest returned is 0.
// Without `memo_read_later` too, the decisions from the collect pass's first
// occurrences are not put in the memo, which no later sheet of the write
// reads: the questions are the same.
CellDigest::Total parallel_sheet(SheetsFile& sf, const std::string& name, SheetContext& ctx,
                                 ReplacementSource& replacements, SharedStringBook& book,
                                 Memo& memo, const SheetRenames* renames,
                                 const std::filesystem::path& work, io::ByteSink& sink,
                                 const OnTail& tail, bool decisions_only = false,
                                 bool memo_read_later = true);

// Removes each file; a missing one is skipped, any other failure is
// shard_os_error and the rest stay.
void remove_files(const std::vector<std::filesystem::path>& files);

}  // namespace morva::core::formats::sheets::xlsx
