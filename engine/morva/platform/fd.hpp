// The one owner of a file descriptor in the engine: whoever opens a file,
// socket, pidfd or memfd keeps it in an Fd, which closes it when it goes, so
// no failure path between the open and the last use can leak it.
//
// Thread safety: that of an int; one owner at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morva::platform {

class Fd {
 public:
  Fd() noexcept = default;
  // Takes ownership of `fd`; a negative value holds nothing.
  explicit Fd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up to the caller, who closes it from now on.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes what it held (errors ignored: nothing more can be done with the
  // descriptor) and holds `fd` instead. The caller's errno is kept.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd < 0 ? -1 : fd;
  }

  // Closes now, for a caller that must know whether the last writes reached
  // the file: false with errno set when close reported an error. The
  // descriptor is gone either way (Linux never keeps it open after close).
  bool close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace morva::platform
