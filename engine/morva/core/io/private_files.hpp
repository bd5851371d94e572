// The engine's one output policy: every file and folder the engine makes is
// made here (or by FileSink, which is built on create_private). A file is
// created new, never over anything already at its path (a symbolic link
// included), readable and writable by its owner only (mode exactly 0600,
// whatever the umask); a folder is owner-only (0700). A file that replaces
// another is written beside it under a hidden random name, synced and renamed
// over it in one step, so a reader or the next launch after a crash finds the
// complete old file or the complete new one.
//
// Thread safety: the functions share no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "morva/platform/fd.hpp"

namespace morva::core::io {

// `bytes` random bytes from the system's secure source, as lower-case hex.
// MorvaError E_INTERNAL "random_failed" when the source fails.
std::string random_hex(std::size_t bytes);

// "." + dest's name + `infix` + `hex_digits` random lower-case hex digits, in
// dest's folder: a name no listing of user files shows and no other writer
// takes.
std::filesystem::path hidden_sibling(const std::filesystem::path& dest, std::string_view infix,
                                     std::size_t hex_digits);

// Creates the file `path` new for writing, close-on-exec, mode 0600. Holds
// nothing, errno set, when it cannot (EEXIST when anything is at the path).
platform::Fd create_private(const std::filesystem::path& path) noexcept;
// The same for `name`, one component, inside the open folder `folder`.
platform::Fd create_private_at(int folder, const char* name) noexcept;
// Opens `path` for appending, created with mode 0600 when missing: a log that
// outlives the process. Holds nothing, errno set, when it cannot.
platform::Fd open_private_append(const std::filesystem::path& path) noexcept;

// Creates the folder `path` (its parent must exist), mode 0700. With
// `exist_ok`, a folder already at the path (not a link to one) is accepted as
// it stands. False, errno set, when it cannot (EEXIST when something is in
// the way).
bool make_private_folder(const std::filesystem::path& path, bool exist_ok) noexcept;

// Replaces `path` with a file holding `data`: written to hidden_sibling(path,
// ".tmp-", 12) through a FileSink, synced, then renamed over `path`. The
// folder must exist; it is neither created nor synced. Any failure removes the
// temporary file and keeps the old content of `path`: E_WRITE_FAILED with
// `reason` (a reason constant) from the sink, or "output_exists" when the
// random name is taken, and with the param "errno" when the rename fails.
void write_private(const std::filesystem::path& path, std::string_view data, const char* reason);

}  // namespace morva::core::io
