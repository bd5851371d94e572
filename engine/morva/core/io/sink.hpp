// Byte sinks: where every writer of the engine puts its bytes. A sink holds
// what it was given as unfinished until commit(); a pass that fails abandons
// it instead, so a truncated output is never mistaken for a finished one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/io/reasons.hpp"
#include "morva/platform/fd.hpp"

namespace morva::core::io {

// A writable byte stream. The writer calls commit() once everything is
// written; abandon() is called by a pass that failed after it may have
// written part of its output, and drops or deletes whatever the sink received.
// Neither does anything after the other has run.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view data) = 0;
  virtual void commit() = 0;
  virtual void abandon() = 0;
};

// A sink whose bytes may be patched after they were written (a ZIP member's
// sizes, known only at its end). write_at overwrites `data.size()` bytes from
// `offset`; the range must lie within what was written (E_INTERNAL
// "patch_past_end" otherwise).
class SeekableSink : public ByteSink {
 public:
  virtual void write_at(std::uint64_t offset, std::string_view data) = 0;
};

// Overwrites `data.size()` bytes of the `size` bytes at `text` from
// `offset`: a string sink's write_at.
void patch_written(char* text, std::size_t size, std::uint64_t offset, std::string_view data);

// Appends to a string the caller owns; abandon() empties it. Into a
// base::SecretString (SecretStringSink), the old buffers are overwritten as
// it grows and when it goes: for bytes that hold originals.
template <typename Text>
class BasicStringSink final : public SeekableSink {
 public:
  explicit BasicStringSink(Text& out) : out_(out) {}
  void write(std::string_view data) override { out_.append(data); }
  void write_at(std::uint64_t offset, std::string_view data) override {
    patch_written(out_.data(), out_.size(), offset, data);
  }
  void commit() override {}
  void abandon() override { out_.clear(); }

 private:
  Text& out_;
};
using StringSink = BasicStringSink<std::string>;
using SecretStringSink = BasicStringSink<base::SecretString>;

// A new file written under the engine's output policy (private_files.hpp):
// created new at `path` with mode 0600, never over an existing path, a
// symbolic link included (E_WRITE_FAILED "output_exists", the path stays as
// it was).
// It exists only while it is being written and after commit(): a write or
// commit failure, abandon(), or destruction without commit() closes and
// deletes it. Other failures (the file cannot be created, written, synced or
// closed) are E_WRITE_FAILED with the `reason` given (a reason constant), which names the output
// the writer makes ("zip_write" for a package, "sheet_write" by default).
// Writes go through a buffer; write_at patches it or the file.
class FileSink final : public SeekableSink {
 public:
  explicit FileSink(std::filesystem::path path, const char* reason = reason::SHEET_WRITE);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(std::string_view data) override;
  void write_at(std::uint64_t offset, std::string_view data) override;
  // Flushes, syncs and closes; the file stays.
  void commit() override;
  void abandon() override;

 private:
  [[noreturn]] void fail();
  void flush();
  void write_all(const char* data, std::size_t n, std::uint64_t offset);
  // Writes `n` bytes at the file's end.
  void append(const char* data, std::size_t n);
  // Asks the system to start putting the bytes written since the last ask
  // on disk, once they make a stretch: the sync at commit then waits for
  // the last stretch only, not for a whole copy of hundreds of megabytes.
  void write_behind();

  std::filesystem::path path_;
  const char* reason_;
  platform::Fd fd_;
  bool settled_ = false;  // committed or abandoned
  std::vector<char> buffer_;
  std::uint64_t flushed_ = 0;  // bytes already in the file
  std::uint64_t behind_ = 0;   // bytes the disk was asked to take
};

// A sink that keeps nothing: for a pass whose questions matter and whose
// bytes do not (an export's rewrite pass, replayed).
class DiscardSink final : public ByteSink {
 public:
  void write(std::string_view) override {}
  void commit() override {}
  void abandon() override {}
};

}  // namespace morva::core::io
