/*
 * Writes a new output file through a memory buffer, and patches bytes already held in a string.
 * Data waits in the buffer, then goes to the file by positioned writes; flushed_ marks where the
 * file part ends and the buffered part begins. Once settled_ is true, a further write, patch or
 * commit is refused. A failed write, sync or close removes the file before the error is raised.
 */
#include "morva/core/io/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "morva/core/io/private_files.hpp"

namespace morva::core::io {

namespace {
constexpr std::size_t kBuffer = 1 << 20;
// How much written data may wait in the system's cache before the disk is
// asked to take it (see write_behind).
constexpr std::uint64_t kWriteBehind = std::uint64_t{8} << 20;
}  // namespace

void patch_written(char* text, std::size_t size, std::uint64_t offset, std::string_view data) {
  // The size is compared with what is left after offset, not added to it, so a huge offset cannot
  // overflow the check.
  if (offset > size || data.size() > size - offset) {
    raise_error(ErrorCode::INTERNAL, reason::PATCH_PAST_END);
  }
  std::memcpy(text + offset, data.data(), data.size());
}

FileSink::FileSink(std::filesystem::path path, const char* reason)
    : path_(std::move(path)), reason_(reason) {
  fd_ = create_private(path_);
  if (!fd_) {
    settled_ = true;  // nothing of ours to remove
    if (errno == EEXIST) raise_error(ErrorCode::WRITE_FAILED, reason::OUTPUT_EXISTS);
    raise_error(ErrorCode::WRITE_FAILED, reason_);
  }
  buffer_.reserve(kBuffer);
}

FileSink::~FileSink() {
  abandon();
}

void FileSink::fail() {
  abandon();
  raise_error(ErrorCode::WRITE_FAILED, reason_);
}

void FileSink::write_all(const char* data, std::size_t n, std::uint64_t offset) {
  // pwrite may take fewer bytes than asked, so pointer, count and offset advance together. An
  // interrupted call is retried; a result of zero counts as a failure, since retrying it might
  // never end.
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_.get(), data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail();
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
}

void FileSink::append(const char* data, std::size_t n) {
  write_all(data, n, flushed_);
  flushed_ += n;
  write_behind();
}

void FileSink::flush() {
  if (buffer_.empty()) return;
  append(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void FileSink::write_behind() {
  if (flushed_ - behind_ < kWriteBehind) return;
  // Only a hint, whose failure the sync at commit meets if it matters.
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(behind_),
                          static_cast<off_t>(flushed_ - behind_), SYNC_FILE_RANGE_WRITE);
  behind_ = flushed_;
}

void FileSink::write(std::string_view data) {
  if (settled_) raise_error(ErrorCode::WRITE_FAILED, reason_);
  // With 1,000,000 bytes waiting, 100,000 more would pass 1,048,576, so the buffer goes out first.
  // This also keeps the order when a large block then bypasses the buffer.
  if (buffer_.size() + data.size() > kBuffer) flush();
  if (data.size() >= kBuffer) {
    append(data.data(), data.size());
    return;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
}

void FileSink::write_at(std::uint64_t offset, std::string_view data) {
  if (settled_) raise_error(ErrorCode::WRITE_FAILED, reason_);
  const std::uint64_t written = flushed_ + buffer_.size();
  if (offset > written || data.size() > written - offset) {
    raise_error(ErrorCode::INTERNAL, reason::PATCH_PAST_END);
  }
  // The part that still sits in the buffer is patched there.
  std::uint64_t end = offset + data.size();
  if (end > flushed_) {
    // With flushed_ 100, a patch of 10 bytes at 95 puts its last 5 at the buffer's start, and end
    // drops to 100 so that the first 5 go to the file.
    const std::uint64_t from = std::max(offset, flushed_);
    std::memcpy(buffer_.data() + (from - flushed_), data.data() + (from - offset), end - from);
    end = from;
  }
  if (end > offset) write_all(data.data(), end - offset, offset);
}

void FileSink::commit() {
  if (settled_) raise_error(ErrorCode::WRITE_FAILED, reason_);
  flush();
  const bool synced = ::fsync(fd_.get()) == 0 || errno == EINVAL;
  // The close runs even when the sync failed. settled_ is still false here, so fail() can delete
  // the file.
  const bool closed = fd_.close();
  if (!synced || !closed) fail();
  settled_ = true;
}

void FileSink::abandon() {
  if (settled_) return;
  settled_ = true;
  fd_.reset();
  buffer_.clear();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace morva::core::io
