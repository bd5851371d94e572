// Read-ahead and write-behind threads over byte streams.
#include "morva/core/io/overlap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "morva/base/secure.hpp"
#include "morva/core/io/reasons.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::io {

// ---- ReadAhead -------------------------------------------------------------

ReadAhead::ReadAhead(ByteSource& src, std::size_t size, Overlap mode)
    : src_(src),
      size_(size),
      mode_(mode),
      handoff_(DEPTH, [](std::string& chunk) { base::cleanse_capacity(chunk); }) {
  // Started in the body, once every member that run() uses is built.
  if (mode_ == Overlap::THREADED) thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  close();
}

std::string ReadAhead::read_chunk() {
  std::string chunk;
  {
    const std::lock_guard lock(spares_mutex_);
    chunk = spares_.take_whole(size_);
  }
  // Read outside the lock, so read_append can hand back a buffer while the source is slow.
  src_.read_into(chunk, size_);
  return chunk;
}

void ReadAhead::run() {
  platform::name_this_thread("morva-read");
  try {
    while (!handoff_.stopped()) {
      std::string chunk = read_chunk();
      if (chunk.empty()) return handoff_.end();
      if (!handoff_.put(std::move(chunk))) return;
    }
  } catch (...) {
    // The failure queues behind the chunks already read, so the owner gets those first and the
    // exception after them.
    handoff_.fail(std::current_exception());
  }
}

std::string ReadAhead::read(std::size_t n) {
  if (n != size_) raise_error(ErrorCode::INTERNAL, reason::READ_AHEAD_SIZE);
  if (done_) return {};
  std::optional<std::string> chunk;
  try {
    if (mode_ == Overlap::SYNCHRONOUS) {
      chunk = read_chunk();
    } else {
      chunk = handoff_.take();
    }
  } catch (...) {
    // Set before the rethrow: in synchronous mode this alone keeps a later read from calling the
    // failed source again.
    done_ = true;
    throw;
  }
  // The end shows as nullopt from the hand-off in threaded mode, and as an empty chunk in
  // synchronous mode.
  if (!chunk || chunk->empty()) {
    done_ = true;
    return {};
  }
  return std::move(*chunk);
}

std::size_t ReadAhead::read_append(std::string& out, std::size_t n) {
  std::string chunk = read(n);
  out += chunk;
  const std::size_t got = chunk.size();
  // Wiped whole: the next read writes over it without clearing it again.
  base::cleanse_whole(chunk);
  const std::lock_guard lock(spares_mutex_);
  spares_.give(std::move(chunk));
  return got;
}

void ReadAhead::close() noexcept {
  // Stop comes before join: a helper blocked on a full queue would otherwise never return. A
  // source read under way is still waited for.
  handoff_.stop();
  if (thread_.joinable()) thread_.join();
}

// ---- WriteBehind -----------------------------------------------------------

WriteBehind::WriteBehind(ByteSink& dst, Overlap mode) : dst_(dst), mode_(mode) {
  if (mode_ == Overlap::THREADED) thread_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
  finish();
}

void WriteBehind::run() {
  platform::name_this_thread("morva-write");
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
    std::string& data = std::get<std::string>(item);
    {
      // The inner scope ends before the buffer moves to spares_, so the wipe is done by then.
      const base::ScopedCleanse wipe(data);
      pass_on(data);
    }
    std::lock_guard lock(mutex_);
    if (recycle_) spares_.give(std::move(data));
  }
}

void WriteBehind::pass_on(std::string_view data) {
  {
    // The lock covers only the flag; held during the sink's write, it would block the owner from
    // queueing.
    std::lock_guard lock(mutex_);
    if (failed_) return;  // discarded after a failure, raised or not
  }
  try {
    dst_.write(data);
  } catch (...) {
    // The exception stays here, so the helper keeps draining the queue and an owner waiting for
    // room is woken.
    std::lock_guard lock(mutex_);
    error_ = std::current_exception();
    failed_ = true;
  }
}

std::string WriteBehind::spare() {
  std::lock_guard lock(mutex_);
  recycle_ = true;
  return spares_.take();
}

void WriteBehind::raise_recorded() {
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

std::size_t WriteBehind::write(std::string data) {
  if (ended_) raise_error(ErrorCode::INTERNAL, reason::WRITE_AFTER_CLOSE);
  raise_recorded();
  const std::size_t size = data.size();
  if (mode_ == Overlap::SYNCHRONOUS) {
    const base::ScopedCleanse wipe(data);
    // A failure is only recorded here too, so it surfaces at the next write or close(), as in
    // threaded mode.
    pass_on(data);
    return size;
  }
  std::unique_lock lock(mutex_);
  // With DEPTH 2, one chunk being written and two queued, a fourth write waits until the helper
  // takes the next.
  changed_.wait(lock, [this] { return queue_.size() < DEPTH; });
  queue_.emplace_back(std::move(data));
  changed_.notify_all();
  return size;
}

void WriteBehind::finish() noexcept {
  if (ended_) return;
  // Set before the thread check, so a synchronous object refuses later writes as well.
  ended_ = true;
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < DEPTH; });
    queue_.emplace_back(End{});
    changed_.notify_all();
  }
  thread_.join();
}

void WriteBehind::close() {
  if (ended_) return;
  // Joining first matters: the last queued chunk may still fail, and its error must be recorded
  // before it is looked for.
  finish();
  raise_recorded();
}

}  // namespace morva::core::io
