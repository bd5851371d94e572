/*
 * Moves byte ranges through pread and write, looping because either call may transfer fewer bytes
 * than asked.
 */
#include "morva/core/formats/sheets/xlsx/writer/shard_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"

namespace morva::core::formats::sheets::xlsx {

std::string read_at(int fd, std::int64_t offset, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's own offset alone. If 10 of 16 bytes arrive, the next call asks
    // for 6 at offset + 10.
    const ssize_t r = ::pread(fd, bytes.data() + done, n - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      base::cleanse_capacity(bytes);
      shard_os_error(errno);
    }
    // Without this exit, a file ending early would loop forever, as done would stop growing.
    if (r == 0) {
      base::cleanse_capacity(bytes);
      shard_os_error(EIO);
    }
    done += static_cast<std::size_t>(r);
  }
  return bytes;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      shard_os_error(errno);
    }
    // Only the view shrinks; the next write starts at the first unwritten byte.
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

}  // namespace morva::core::formats::sheets::xlsx
