// The one writer of the engine's own small files (settings, zone profiles,
// recent files): a reader, and the next launch after a crash, finds the
// complete old file or the complete new one, and the new file is readable by
// its owner only. Never used for document content.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morva::storage {

// Writes `data` to the sibling ".<name>.tmp-" + 12 random hex digits,
// created exclusively with mode 0600, flushes and syncs it, then renames it
// over `path` in one step. The folder must exist; it is not created nor
// synced. Any failure removes the temporary file and raises the error of the
// failing step unchanged (MorvaError E_WRITE_FAILED "private_write", or
// "output_exists" when the random name is taken); the target keeps its old
// content.
void write_private(const std::filesystem::path& path, std::string_view data);

// `bytes` random bytes from the system's secure source, as lower-case hex.
std::string random_hex(std::size_t bytes);

}  // namespace morva::storage
