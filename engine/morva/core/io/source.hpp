// Byte sources: where every reader of the engine gets its bytes. A stream
// (ByteSource) hands out bytes in order; a random-access source (RandomSource)
// answers reads at any offset, from several threads at once. Decorators
// (read-ahead, fault injection in tests) wrap a ByteSource; ZIP members and
// in-memory or file bytes are ByteSources or RandomSources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "morva/platform/fd.hpp"

namespace morva::core::io {

// A readable byte stream. read(n) returns at most n bytes; an empty result is
// the end of the stream (a short non-empty read is not).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::string read(std::size_t n) = 0;
  // Replaces `out` with what read(n) would return. A source that copies its
  // bytes may reuse out's storage, so a reader that keeps one buffer across
  // reads is spared an allocation and a clearing per read.
  virtual void read_into(std::string& out, std::size_t n) { out = read(n); }
  // Appends what read(n) would return to `out` and says how many bytes that
  // was. A source that copies its bytes may write them in place: a reader
  // that keeps room after what it holds is spared a buffer and a copy.
  virtual std::size_t read_append(std::string& out, std::size_t n);
};

// Bytes held in memory, handed out in reads of the asked size.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string data) : data_(std::move(data)) {}
  std::string read(std::size_t n) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Random-access bytes. read_at may be called from several threads at once.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to `n` bytes from `offset` into `out`; returns how many, fewer
  // than `n` only at the end of the source. An I/O failure is MorvaError
  // E_FILE_CORRUPT "read_failed" (readers of a format may report it as their
  // own damaged-input error).
  virtual std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const = 0;
};

// A file opened read-only; closed when the last owner lets go.
class FileSource final : public RandomSource {
 public:
  // A file that cannot be opened or measured is MorvaError E_FILE_LOCKED when
  // permission is refused, else E_FILE_NOT_FOUND.
  static std::shared_ptr<FileSource> open(const std::filesystem::path& path);
  // A descriptor open for reading that this source now owns (a child process
  // reading the very file its parent opened). Not a regular file, or one that
  // cannot be measured: MorvaError E_FILE_NOT_FOUND; the descriptor is closed.
  static std::shared_ptr<FileSource> adopt(int fd);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const override;
  // The open descriptor (close-on-exec), for handing to a child process.
  int fd() const { return fd_.get(); }

 private:
  FileSource(platform::Fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  platform::Fd fd_;
  std::uint64_t size_;
};

// Bytes in memory. The owning form cleanses its copy when destroyed, since it
// usually holds a decrypted workbook; the borrowing form reads bytes that the
// caller keeps alive and unchanged for the source's whole life.
class MemorySource final : public RandomSource {
 public:
  explicit MemorySource(std::string bytes);
  static std::shared_ptr<MemorySource> borrow(std::string_view bytes);
  ~MemorySource() override;
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  std::uint64_t size() const override { return view_.size(); }
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const override;

 private:
  struct Borrowed {};
  MemorySource(Borrowed, std::string_view view) : view_(view) {}
  std::string owned_;
  std::string_view view_;
};

// Reads a RandomSource from `offset` to its end as a stream. The source must
// outlive it.
class RangeSource final : public ByteSource {
 public:
  explicit RangeSource(const RandomSource& src, std::uint64_t offset = 0)
      : src_(src), pos_(offset) {}
  std::string read(std::size_t n) override;
  void read_into(std::string& out, std::size_t n) override;

 private:
  const RandomSource& src_;
  std::uint64_t pos_;
};

}  // namespace morva::core::io
