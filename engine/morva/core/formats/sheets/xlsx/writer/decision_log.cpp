/*
 * Passes decisions from one writer to many readers through a file in memory that only grows.
 * publish() encodes a batch of rows and appends it behind a header; on the other side wait_past()
 * calls take() until the records reach far enough. take() compares the file's size with its own
 * offset, maps the new bytes and notes where each row starts, and key() and decision() decode from
 * those starts on demand.
 */
#include "morva/core/formats/sheets/xlsx/writer/decision_log.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_io.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// How long a process waits between two looks at a log that has not yet
// decided the cell it is about to rewrite.
constexpr auto FEED_POLL = std::chrono::milliseconds(1);
// The block of zeros that overwrites a log before it goes.
constexpr std::size_t WIPE_BLOCK = 1 << 20;

}  // namespace

// The chunk fills the high half and the offset the low 32 bits, so comparing two places as plain
// integers compares them in file order. Chunk 2, offset 5 gives 2 * 4294967296 + 5 = 8589934597.
std::int64_t log_place(std::int64_t chunk, std::int64_t offset) {
  return (chunk << 32) | offset;
}

DecisionLog::DecisionLog() : fd_(::memfd_create("morva-decisions", MFD_CLOEXEC)) {
  if (!fd_) raise_error(ErrorCode::INTERNAL, reason::POOL_FAILED);
}

DecisionLog::~DecisionLog() {
  // The rows hold zone cells' bytes and their fakes.
  const std::string zeros(std::min<std::size_t>(WIPE_BLOCK, static_cast<std::size_t>(size_)), '\0');
  // Each write names its own offset and may be short, so the loop advances by what was written. An
  // interrupted call is repeated; another failure ends the loop.
  for (std::int64_t at = 0; at < size_;) {
    const auto n = std::min<std::int64_t>(size_ - at, static_cast<std::int64_t>(zeros.size()));
    const ssize_t w = ::pwrite(fd_.get(), zeros.data(), static_cast<std::size_t>(n), at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    at += w;
  }
  (void)::ftruncate(fd_.get(), 0);
}

void DecisionLog::publish(DecisionTable& rows, std::int64_t place) {
  // `place_` starts at -1, so a first record may name place 0; a repeated place is refused like a
  // smaller one.
  if (place <= place_) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  std::string body = encode_decision_rows(rows);
  const base::ScopedCleanse wipe(body);
  rows.clear();
  // Header, then body: a reader takes the record only once both are below
  // the log's size.
  const std::string header = encode_chunk_header(place, static_cast<std::int64_t>(body.size()));
  write_all(fd_.get(), header);
  write_all(fd_.get(), body);
  size_ += static_cast<std::int64_t>(header.size() + body.size());
  place_ = place;
}

DecisionFeed::DecisionFeed(int fd) : fd_(fd) {
  // Without a log, the feed starts at the final place, so wait_past() never reaches take() and its
  // invalid descriptor.
  if (fd_ < 0) place_ = EVERY_CELL;
}

DecisionFeed::~DecisionFeed() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

void DecisionFeed::wait_past(std::int64_t place) {
  // The second test is needed when `place` is EVERY_CELL itself: no record can name a place beyond
  // the maximum, so the first test alone would never end the loop.
  while (place_ <= place && place_ != EVERY_CELL) {
    if (!take()) std::this_thread::sleep_for(FEED_POLL);
  }
}

CacheKeyRef DecisionFeed::key(std::size_t i) const {
  return decision_row_key(row(i));
}

WireDecision DecisionFeed::decision(std::size_t i) const {
  return decision_row(row(i));
}

std::string_view DecisionFeed::row(std::size_t i) const {
  // The view runs to the end of the mapping, not of the row, so the row decoders must find the
  // row's end themselves.
  const std::size_t at = starts_.at(i);
  return {static_cast<const char*>(map_) + at, mapped_ - at};
}

std::string_view DecisionFeed::log(std::size_t size) {
  if (size > mapped_) {
    // Growing may move the mapping, which invalidates earlier views. `starts_` holds offsets
    // rather than pointers for that reason.
    void* grown = map_ == nullptr ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0)
                                  : ::mremap(map_, mapped_, size, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) shard_os_error(errno);
    map_ = grown;
    mapped_ = size;
    // The rows hold zone cells' bytes and their fakes.
    (void)::madvise(map_, mapped_, MADV_DONTDUMP);
  }
  return {static_cast<const char*>(map_), size};
}

bool DecisionFeed::take() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) shard_os_error(errno);
  const std::int64_t size = st.st_size;
  const auto header_end = offset_ + static_cast<std::int64_t>(CHUNK_HEADER_BYTES);
  if (size < header_end) return false;
  const std::string_view bytes = log(static_cast<std::size_t>(size));
  const auto [place, length] =
      decode_chunk_header(bytes.substr(static_cast<std::size_t>(offset_), CHUNK_HEADER_BYTES));
  if (place <= place_) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  // Nothing has been advanced yet, so the next call reads the same header again. Subtracting from
  // the size avoids the overflow that adding a huge length to the offset could cause.
  if (size - header_end < length) return false;
  const auto body_at = static_cast<std::size_t>(header_end);
  std::vector<std::size_t> rows =
      index_decision_rows(bytes.substr(body_at, static_cast<std::size_t>(length)));
  // Row starts come relative to the body and are stored relative to the log: a row 40 bytes into a
  // body at 1000 starts at 1040.
  for (std::size_t& row : rows) row += body_at;
  starts_.insert(starts_.end(), rows.begin(), rows.end());
  offset_ = header_end + length;
  place_ = place;
  return true;
}

}  // namespace morva::core::formats::sheets::xlsx
