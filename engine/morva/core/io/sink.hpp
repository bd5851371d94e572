// Byte sinks: where every writer of the engine puts its bytes. A sink that
// fails part-way is abandoned, so a truncated output is never mistaken for a
// finished one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morva::core::io {

// A writable byte stream. abandon() is called by a pass that failed after it
// may have written part of its output: the sink drops or deletes whatever it
// received, so a truncated copy can never be mistaken for a finished one.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view data) = 0;
  virtual void abandon() = 0;
};

// Appends to a string the caller owns; abandon() empties it.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view data) override { out_.append(data); }
  void abandon() override { out_.clear(); }

 private:
  std::string& out_;
};

// A new file at `path` (an existing file is replaced). The file exists only
// while it is being written and after commit(): abandon(), or destruction
// without commit(), closes and deletes it. Write failures are MorvaError
// WRITE_FAILED {"reason": "sheet_write"}.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::filesystem::path path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(std::string_view data) override;
  void abandon() override;
  // Flushes and closes; the file stays.
  void commit();

 private:
  void close_file() noexcept;
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace morva::core::io
