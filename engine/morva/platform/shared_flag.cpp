/*
 * Keeps a flag in one memfd page that several processes map, so that a store in one is seen by the
 * others. create makes and sizes the page, and adopt maps one from a descriptor received from
 * elsewhere. Both end in an object owning the descriptor and the mapping together, which release
 * gives up on destruction or before a move assignment. A moved-from object has no word: it reads
 * as unset and ignores set and clear.
 */
#include "morva/platform/shared_flag.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "morva/base/os_error.hpp"

namespace morva::platform {
namespace {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "a flag shared between processes needs an address-free atomic");

std::size_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::atomic<std::uint32_t>* map_word(int fd) {
  void* p = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) base::raise_os_error(errno, "mmap flag");
  return static_cast<std::atomic<std::uint32_t>*>(p);
}

}  // namespace

SharedFlag SharedFlag::create() {
  const int fd = ::memfd_create("morva-flag", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) base::raise_os_error(errno, "memfd_create");
  if (::ftruncate(fd, static_cast<off_t>(page_size())) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    base::raise_os_error(err, "ftruncate flag");
  }
  // The size never changes again: a child cannot shrink the page under us.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  std::atomic<std::uint32_t>* word;
  // No object owns the descriptor until the return below, so a failed mapping has to close it
  // here.
  try {
    word = map_word(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A new page is zero-filled: the flag starts unset.
  return SharedFlag(fd, word);
}

SharedFlag SharedFlag::adopt(int fd) {
  struct stat st {};
  // A memfd counts as a regular file, so a pipe or socket is refused here. The size check matters
  // because touching a mapped page that lies wholly past the end of its file raises SIGBUS.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) < sizeof(std::uint32_t)) {
    if (fd >= 0) ::close(fd);
    base::raise_os_error(EINVAL, "not a flag descriptor");
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::atomic<std::uint32_t>* word;
  try {
    word = map_word(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return SharedFlag(fd, word);
}

SharedFlag::SharedFlag(SharedFlag&& other) noexcept
    : fd_(std::move(other.fd_)), word_(std::exchange(other.word_, nullptr)) {}

SharedFlag& SharedFlag::operator=(SharedFlag&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    word_ = std::exchange(other.word_, nullptr);
  }
  return *this;
}

SharedFlag::~SharedFlag() {
  release();
}

void SharedFlag::release() noexcept {
  if (word_ != nullptr) ::munmap(static_cast<void*>(word_), page_size());
  word_ = nullptr;
  fd_.reset();
}

void SharedFlag::set() noexcept {
  // Pairs with the acquire load in is_set: whoever sees the flag set also sees what the setter
  // wrote to shared memory before it.
  if (word_ != nullptr) word_->store(1, std::memory_order_release);
}

bool SharedFlag::is_set() const noexcept {
  return word_ != nullptr && word_->load(std::memory_order_acquire) != 0;
}

void SharedFlag::clear() noexcept {
  if (word_ != nullptr) word_->store(0, std::memory_order_release);
}

}  // namespace morva::platform
