// Reads and writes of the files that a big worksheet's pool processes and
// their parent share: the shard files of the rewrite and the decision log.
// An OS error is shard_os_error (WRITE_FAILED "zip_write" with the "errno"),
// as a failing write of the output itself is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx {

// `n` bytes of `fd` from `offset`, which the caller knows are there: a file
// that ends before them is EIO. The buffer is cleansed before an error
// leaves.
std::string read_at(int fd, std::int64_t offset, std::size_t n);

// All of `bytes` written at the descriptor's own offset.
void write_all(int fd, std::string_view bytes);

}  // namespace morva::core::formats::sheets::xlsx
