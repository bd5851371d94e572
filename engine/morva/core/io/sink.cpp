#include "morva/core/io/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "morva/core/errors.hpp"

namespace morva::core::io {

FileSink::FileSink(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
}

FileSink::~FileSink() {
  if (!kept_) abandon();
}

void FileSink::write(std::string_view data) {
  if (fd_ < 0) throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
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
  const bool synced = ::fsync(fd_) == 0 || errno == EINVAL;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) {
    abandon();
    throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "sheet_write"}});
  }
  kept_ = true;
}

}  // namespace morva::core::io
