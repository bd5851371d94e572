// Test-only fault decorators for byte streams: sources that give short reads
// or fail at a given read or byte, sinks that record what they get or fail at
// a given write. Races and error paths reproduce with them, without sleeps.
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "morva/core/errors.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace morva::testing {

// Reads that give at most `cap` bytes each (short reads), and fail with
// std::runtime_error("source failed") at read number `fail_at` (1-based, 0
// never).
class CutSource final : public core::io::ByteSource {
 public:
  CutSource(std::string data, std::size_t cap, int fail_at = 0)
      : data_(std::move(data)), cap_(cap), fail_at_(fail_at) {}
  std::string read(std::size_t n) override {
    if (++reads_ == fail_at_) throw std::runtime_error("source failed");
    const std::size_t take = std::min({n, cap_, data_.size() - pos_});
    std::string out = data_.substr(pos_, take);
    pos_ += take;
    return out;
  }
  int reads() const { return reads_; }

 private:
  std::string data_;
  std::size_t cap_;
  int fail_at_;
  int reads_ = 0;
  std::size_t pos_ = 0;
};

// What a file source throws when the system fails a read.
[[noreturn]] inline void throw_read_failed() {
  throw core::MorvaError(core::ErrorCode::FILE_CORRUPT, {{"reason", "read_failed"}});
}

// Hands out `data` in reads of at most `cap` bytes and fails the way a file
// read does (E_FILE_CORRUPT "read_failed") at byte `fail_at` (0-based): bytes
// before it come out, a read that would reach it stops short of it, and the
// read that starts at it throws, as does every later one. With `fail_at` at
// the size of `data` the failure takes the place of the end of the stream;
// beyond it, the stream ends normally.
class FailAtByteSource final : public core::io::ByteSource {
 public:
  FailAtByteSource(std::string data, std::size_t fail_at,
                   std::size_t cap = std::numeric_limits<std::size_t>::max())
      : data_(std::move(data)), fail_at_(fail_at), cap_(cap) {}
  std::string read(std::size_t n) override {
    if (pos_ >= fail_at_) throw_read_failed();
    const std::size_t take = std::min({n, cap_, fail_at_ - pos_, data_.size() - pos_});
    std::string out = data_.substr(pos_, take);
    pos_ += take;
    return out;
  }

 private:
  std::string data_;
  std::size_t fail_at_;
  std::size_t cap_;
  std::size_t pos_ = 0;
};

// Random access to `data` whose reads fail the way a file read does
// (E_FILE_CORRUPT "read_failed") when they would reach past byte `fail_at`.
class FailAtByteRandomSource final : public core::io::RandomSource {
 public:
  FailAtByteRandomSource(std::string data, std::uint64_t fail_at)
      : data_(std::move(data)), fail_at_(fail_at) {}
  std::uint64_t size() const override { return data_.size(); }
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const override {
    if (offset >= data_.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(n, data_.size() - offset);
    if (offset + take > fail_at_) throw_read_failed();
    data_.copy(out, take, offset);
    return take;
  }

 private:
  std::string data_;
  std::uint64_t fail_at_;
};

// Keeps what it is given; write number `fail_at` (1-based, 0 never) throws.
class RecordingSink final : public core::io::ByteSink {
 public:
  explicit RecordingSink(int fail_at = 0) : fail_at_(fail_at) {}
  void write(std::string_view data) override {
    if (++writes == fail_at_) throw std::runtime_error("sink failed");
    bytes.append(data);
  }
  void commit() override { committed = true; }
  void abandon() override { abandoned = true; }
  std::string bytes;
  int writes = 0;
  bool committed = false;
  bool abandoned = false;

 private:
  int fail_at_;
};

// ---- Held reads ------------------------------------------------------------

// Passes every read on to `inner`, except that read number `hold_at`
// (1-based) first announces itself and then waits until release(): a test can
// act at a known point of another thread's reads, and know how far it got.
class HeldSource final : public core::io::ByteSource {
 public:
  HeldSource(core::io::ByteSource& inner, int hold_at) : inner_(inner), hold_at_(hold_at) {}
  std::string read(std::size_t n) override {
    {
      std::unique_lock lock(mutex_);
      if (++reads_ == hold_at_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
    }
    return inner_.read(n);
  }
  // Returns once read number `hold_at` has begun (and waits in the hold).
  void wait_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  // Lets the held read (and every later one) go on.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  core::io::ByteSource& inner_;
  int hold_at_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace morva::testing
