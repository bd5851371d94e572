// Whole reads of the small JSON files of local storage (zone profiles, the
// recent-files list, job manifests and saved zones), bounded so that a huge
// or hostile file costs no more memory than the limit, and never blocking on
// a pipe or device that stands where a file is expected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morva::storage {

struct SmallFile {
  enum class Status { OK, MISSING, TOO_LARGE, FAILED };
  Status status = Status::FAILED;
  std::string bytes;  // only with OK
  int error = 0;      // the errno of MISSING or FAILED, when there was one
};

// Reads the file at `path` (a link is followed) when it holds at most `limit`
// bytes. Not a regular file (a folder, a pipe) is FAILED; a file that does
// not exist, or a path through a missing folder, is MISSING; a file larger
// than `limit` is TOO_LARGE without its content being read; without `limit`
// any size is read.
SmallFile read_small_file(const std::filesystem::path& path, std::optional<std::uint64_t> limit);

}  // namespace morva::storage
