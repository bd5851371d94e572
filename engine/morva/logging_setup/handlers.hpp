// Destinations of log lines. A handler runs its filters, then formats and
// writes one line under its own lock, so lines never interleave and a
// rotation falls between two lines. A failure while formatting, rotating or
// writing never reaches the code that logged: that line is lost and a fixed
// notice (never the record) goes to standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "morva/logging_setup/formatter.hpp"
#include "morva/logging_setup/gate.hpp"
#include "morva/platform/fd.hpp"

namespace morva::logging_setup {

class Handler {
 public:
  virtual ~Handler() = default;
  // Set up before the handler is attached to a logger; not while it logs.
  void add_filter(std::shared_ptr<Filter> filter) { filters_.push_back(std::move(filter)); }
  void set_formatter(std::shared_ptr<const Formatter> formatter) {
    formatter_ = std::move(formatter);
  }
  void handle(const Record& record);

 protected:
  // Writes one line and its line break; throws on failure.
  virtual void emit(std::string_view line) = 0;

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<Filter>> filters_;
  std::shared_ptr<const Formatter> formatter_ = std::make_shared<JsonLinesFormatter>();
};

// Lines to a descriptor the process already has (standard error by default).
class StreamHandler final : public Handler {
 public:
  explicit StreamHandler(int fd = 2) : fd_(fd) {}

 protected:
  void emit(std::string_view line) override;

 private:
  int fd_;
};

// Lines appended to a file that is rotated by size: before a line is
// written, when the file's size plus the line and its break reaches
// `max_bytes`, the file becomes backup ".1", older backups move up one number
// and the one past `backups` is lost. The file is opened (and created, owner
// only) when the handler is made; a file that cannot be opened is
// MorvaError E_WRITE_FAILED "log_file".
class RotatingFileHandler final : public Handler {
 public:
  RotatingFileHandler(std::filesystem::path path, std::uint64_t max_bytes, int backups);
  ~RotatingFileHandler() override;
  RotatingFileHandler(const RotatingFileHandler&) = delete;
  RotatingFileHandler& operator=(const RotatingFileHandler&) = delete;

 protected:
  void emit(std::string_view line) override;

 private:
  void open();
  void rotate();

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  int backups_;
  platform::Fd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace morva::logging_setup
