/*
 * Serves bytes from strings, memory and files, either as a stream that keeps a position or as
 * reads at a given offset. RangeSource joins the two: it holds the position and turns each read
 * into a read_at on the source below it. File and memory sources keep no cursor, so their read_at
 * changes no member. A file's size is measured once, when the source is made.
 */
#include "morva/core/io/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/reasons.hpp"

namespace morva::core::io {

namespace {

// A file that cannot be opened for reading: locked when permission is
// refused, missing otherwise.
ErrorCode open_failure(int err) {
  return err == EACCES || err == EPERM ? ErrorCode::FILE_LOCKED : ErrorCode::FILE_NOT_FOUND;
}

}  // namespace

std::size_t ByteSource::read_append(std::string& out, std::size_t n) {
  const std::string more = read(n);
  out += more;
  return more.size();
}

std::string StringSource::read(std::size_t n) {
  // pos_ never passes the data's size, so the subtraction cannot wrap; at the end take is 0 and
  // the chunk is empty.
  const std::size_t take = std::min(n, data_.size() - pos_);
  std::string chunk = data_.substr(pos_, take);
  pos_ += take;
  return chunk;
}

std::shared_ptr<FileSource> FileSource::open(const std::filesystem::path& path) {
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) raise_error(open_failure(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) raise_error(open_failure(errno));
  return std::shared_ptr<FileSource>(
      new FileSource(std::move(fd), static_cast<std::uint64_t>(st.st_size)));
}

std::shared_ptr<FileSource> FileSource::adopt(int fd) {
  // Taken into ownership before any check, so the descriptor is closed when the error below is
  // raised.
  platform::Fd owned(fd);
  struct stat st {};
  if (!owned || ::fstat(owned.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    raise_error(ErrorCode::FILE_NOT_FOUND);
  }
  ::fcntl(owned.get(), F_SETFD, FD_CLOEXEC);
  return std::shared_ptr<FileSource>(
      new FileSource(std::move(owned), static_cast<std::uint64_t>(st.st_size)));
}

std::size_t FileSource::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's own offset alone, so threads sharing it do not move each
    // other's position.
    const ssize_t r = ::pread(fd_.get(), out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      raise_error(ErrorCode::FILE_CORRUPT, reason::READ_FAILED);
    }
    // The end can come before size_ if the file was shortened after it was measured.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

MemorySource::MemorySource(std::string bytes) : owned_(std::move(bytes)), view_(owned_) {}

std::shared_ptr<MemorySource> MemorySource::borrow(std::string_view bytes) {
  return std::shared_ptr<MemorySource>(new MemorySource(Borrowed{}, bytes));
}

MemorySource::~MemorySource() {
  // A borrowing source leaves owned_ empty, so the caller's bytes are not wiped.
  if (!owned_.empty()) base::cleanse(owned_.data(), owned_.size());
}

std::size_t MemorySource::read_at(std::uint64_t offset, char* out, std::size_t n) const {
  // Returning here keeps the subtraction below from wrapping. With 10 bytes held, a read of 5 at
  // offset 8 gives 2.
  if (offset >= view_.size()) return 0;
  const std::size_t take = std::min<std::uint64_t>(n, view_.size() - offset);
  std::memcpy(out, view_.data() + offset, take);
  return take;
}

std::string RangeSource::read(std::size_t n) {
  std::string chunk;
  read_into(chunk, n);
  return chunk;
}

void RangeSource::read_into(std::string& out, std::size_t n) {
  const std::uint64_t left = pos_ < src_.size() ? src_.size() - pos_ : 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
  // Growing clears only the new tail: a buffer kept across reads of the same
  // size is read into as it stands.
  out.resize(want);
  const std::size_t got = src_.read_at(pos_, out.data(), want);
  // The source may deliver less than its size promised; cutting to got leaves no filler bytes at
  // the tail.
  out.resize(got);
  pos_ += got;
}

}  // namespace morva::core::io
