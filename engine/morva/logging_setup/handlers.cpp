#include "morva/logging_setup/handlers.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/logging_setup/reasons.hpp"

namespace morva::logging_setup {

namespace {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      core::raise_error(core::ErrorCode::WRITE_FAILED, reason::LOG_FILE, {{"errno", errno}});
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The notice of a lost line. It names no record: the record may be the very
// thing that must not be shown.
void report_lost_line() noexcept {
  static constexpr std::string_view kNotice = "morva logging: a log line could not be written\n";
  [[maybe_unused]] const ssize_t ignored = ::write(2, kNotice.data(), kNotice.size());
}

}  // namespace

void Handler::handle(const Record& record) {
  for (const auto& filter : filters_) {
    if (!filter->filter(record)) return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  try {
    emit(formatter_->format(record));
  } catch (...) {
    report_lost_line();
  }
}

void StreamHandler::emit(std::string_view line) {
  std::string out(line);
  out += '\n';
  write_all(fd_, out);
}

RotatingFileHandler::RotatingFileHandler(std::filesystem::path path, std::uint64_t max_bytes,
                                         int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
  open();
  if (!fd_) core::raise_error(core::ErrorCode::WRITE_FAILED, reason::LOG_FILE);
}

RotatingFileHandler::~RotatingFileHandler() = default;

void RotatingFileHandler::open() {
  fd_ = core::io::open_private_append(path_);
  if (!fd_) return;
  struct stat st {};
  size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void RotatingFileHandler::rotate() {
  fd_.reset();
  auto backup = [this](int n) {
    std::filesystem::path p = path_;
    p += "." + std::to_string(n);
    return p;
  };
  if (backups_ > 0) {
    for (int n = backups_ - 1; n >= 1; --n) {
      // A missing backup is no failure: rename reports it and nothing moves.
      (void)::rename(backup(n).c_str(), backup(n + 1).c_str());
    }
    (void)::rename(path_.c_str(), backup(1).c_str());
  } else {
    (void)::truncate(path_.c_str(), 0);
  }
  open();
}

void RotatingFileHandler::emit(std::string_view line) {
  // A file that could not be reopened after a rotation is tried again here.
  if (!fd_) open();
  if (!fd_) core::raise_error(core::ErrorCode::WRITE_FAILED, reason::LOG_FILE, {{"errno", errno}});
  const std::uint64_t next = line.size() + 1;
  if (max_bytes_ > 0 && size_ + next >= max_bytes_) {
    rotate();
    if (!fd_)
      core::raise_error(core::ErrorCode::WRITE_FAILED, reason::LOG_FILE, {{"errno", errno}});
  }
  std::string out(line);
  out += '\n';
  write_all(fd_.get(), out);
  size_ += next;
}

}  // namespace morva::logging_setup
