// Read-ahead and write-behind threads over byte streams.
#include "morva/core/formats/sheets/xlsx/overlap.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

// ---- sources and sinks -----------------------------------------------------

MemberSource::MemberSource(std::unique_ptr<container::MemberStream> stream)
    : stream_(std::move(stream)) {}

MemberSource::~MemberSource() {
  if (stream_) stream_->close();
}

std::string MemberSource::read(std::size_t n) {
  return stream_->read(n);
}

// Hands out what is left when fewer than n bytes remain, and an empty string from then on: with 4
// bytes left, a read of 10 gives 4 and the next gives none. ReadAhead takes the empty chunk as the
// end.
std::string StringSource::read(std::size_t n) {
  const std::size_t take = std::min(n, data_.size() - pos_);
  std::string chunk = data_.substr(pos_, take);
  pos_ += take;
  return chunk;
}

FileSink::FileSink(std::filesystem::path path) : path_(std::move(path)) {
  // An existing file is emptied; a new one is readable and writable by its owner alone, and the
  // descriptor is not passed on to programs this process executes.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
}

// Without a successful commit() the file is removed, so leaving a scope through an exception
// leaves no partial output behind.
FileSink::~FileSink() {
  if (!kept_) abandon();
}

void FileSink::write(std::string_view data) {
  if (fd_ < 0) throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
  // The system call may take fewer bytes than offered, so the loop goes on with the rest; an
  // interruption by a signal is simply tried again.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileSink::close_file() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void FileSink::abandon() {
  if (kept_) return;
  close_file();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  kept_ = true;  // nothing left to remove
}

void FileSink::commit() {
  if (fd_ < 0) throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
  // EINVAL from fsync means that the descriptor's kind does not support syncing, which is no
  // failed write. The file is closed whatever the outcome.
  const bool synced = ::fsync(fd_) == 0 || errno == EINVAL;
  const bool closed = ::close(fd_) == 0;
  // Cleared before abandon() can run, which would otherwise close the same descriptor number a
  // second time.
  fd_ = -1;
  if (!synced || !closed) {
    abandon();
    throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
  }
  kept_ = true;
}

// ---- ReadAhead -------------------------------------------------------------

ReadAhead::ReadAhead(ByteSource& src, std::size_t size, Overlap mode)
    : src_(src), size_(size), mode_(mode) {
  // Started in the constructor body, when the members that run() uses are already constructed.
  if (mode_ == Overlap::THREADED) thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  close();
}

bool ReadAhead::put(Item item) {
  std::unique_lock lock(mutex_);
  // Blocks while DEPTH chunks are waiting, which bounds the memory held ahead of the reader; stop_
  // also ends the wait, so that close() can join a thread stuck on a full queue.
  changed_.wait(lock, [this] { return stop_ || queue_.size() < DEPTH; });
  if (stop_) return false;  // dropped: the owner is gone
  queue_.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

void ReadAhead::run() {
  name_this_thread("morva-read");
  try {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      std::string chunk = src_.read(size_);
      const bool end = chunk.empty();
      // The empty chunk is queued before the thread ends, because read() learns of the end from
      // it.
      if (!put(std::move(chunk)) || end) return;
    }
  } catch (...) {
    // A failure travels through the queue behind the chunks read before it, so the caller receives
    // those first.
    put(std::current_exception());
  }
}

std::string ReadAhead::read(std::size_t n) {
  if (n != size_) throw std::invalid_argument("ReadAhead serves fixed-size reads only");
  if (done_) return {};
  Item item;
  if (mode_ == Overlap::SYNCHRONOUS) {
    try {
      item = src_.read(size_);
    } catch (...) {
      // Held as an item rather than thrown on, so both modes share the handling below and set
      // done_; later reads then return empty.
      item = std::current_exception();
    }
  } else {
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
  auto& chunk = std::get<std::string>(item);
  if (chunk.empty()) done_ = true;
  return std::move(chunk);
}

void ReadAhead::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    // Set and announced under the lock so that a waiting put() cannot miss it. The join then lasts
    // until a source read already under way returns.
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  queue_.clear();
}

// ---- WriteBehind -----------------------------------------------------------

WriteBehind::WriteBehind(ByteSink& dst, Overlap mode) : dst_(dst), mode_(mode) {
  if (mode_ == Overlap::THREADED) thread_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
  finish();
}

void WriteBehind::run() {
  name_this_thread("morva-write");
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    if (std::holds_alternative<End>(item)) return;
    bool failed;
    {
      std::lock_guard lock(mutex_);
      failed = error_ != nullptr;
    }
    // Items are still taken off after a failure; if the thread stopped here instead, a producer
    // waiting for room in a full queue would never wake.
    if (failed) continue;  // discarded after a failure
    try {
      dst_.write(std::get<std::string>(item));
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
    }
  }
}

void WriteBehind::raise_recorded() {
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    // Taking the error out while rethrowing it means that one failure is raised once.
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

std::size_t WriteBehind::write(std::string data) {
  if (ended_) throw std::logic_error("write after close");
  // The failure raised here belongs to an earlier chunk, and the data of this call is then not
  // queued.
  raise_recorded();
  const std::size_t size = data.size();
  if (mode_ == Overlap::SYNCHRONOUS) {
    try {
      dst_.write(data);
    } catch (...) {
      std::lock_guard lock(mutex_);
      // Recorded instead of thrown, so the synchronous mode reports a failure where the threaded
      // one does: at the next write() or at close().
      error_ = std::current_exception();
    }
    return size;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < DEPTH; });
  queue_.emplace_back(std::move(data));
  changed_.notify_all();
  return size;
}

void WriteBehind::finish() noexcept {
  if (ended_) return;
  ended_ = true;
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < DEPTH; });
    // The end marker goes in behind the queued chunks, so the join returns after they have been
    // written or discarded.
    queue_.emplace_back(End{});
    changed_.notify_all();
  }
  thread_.join();
}

// Errors are raised after the join, when no further one can appear. The destructor calls finish()
// alone and so drops an unreported failure; a caller that needs the outcome must call close()
// itself.
void WriteBehind::close() {
  if (ended_) return;
  finish();
  raise_recorded();
}

}  // namespace morva::core::formats::sheets::xlsx
