#include "morva/storage/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "morva/core/errors.hpp"
#include "morva/core/io/source.hpp"

namespace morva::storage {

SmallFile read_small_file(const std::filesystem::path& path, std::optional<std::uint64_t> limit) {
  SmallFile out;
  // O_NONBLOCK: opening a FIFO planted under the file's name must not wait
  // for a writer; the type check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.error = errno;
    out.status = errno == ENOENT || errno == ENOTDIR ? SmallFile::Status::MISSING
                                                     : SmallFile::Status::FAILED;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return out;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (limit && size > *limit) {
    ::close(fd);
    out.status = SmallFile::Status::TOO_LARGE;
    return out;
  }
  try {
    const auto source = core::io::FileSource::adopt(fd);
    // A file that grows between the size check and the read is cut at the
    // size seen, so the limit holds whatever happens meanwhile.
    out.bytes.resize(static_cast<std::size_t>(size));
    out.bytes.resize(source->read_at(0, out.bytes.data(), out.bytes.size()));
  } catch (const core::MorvaError&) {
    out.bytes.clear();
    return out;
  }
  out.status = SmallFile::Status::OK;
  return out;
}

}  // namespace morva::storage
