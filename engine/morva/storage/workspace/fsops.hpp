// The file-system steps every writer of a job folder shares, on the engine's
// output policy (core/io/private_files.hpp): private folders and files
// whatever the umask, copies that take their final name in one rename, and the
// mapping of a failure to the subsystem's errors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morva::storage::workspace {

// E_FILE_NOT_FOUND "job" for a missing file or folder (ENOENT, ENOTDIR),
// else E_WRITE_FAILED "workspace"; the errno as "errno" either way.
[[noreturn]] void raise_fs(int err);

// Makes the folder under the output policy (core::io::make_private_folder):
// mode 0700 whatever the umask. With `exist_ok` a real folder already there is
// accepted unchanged; a link or a file in its place never is.
void make_folder(const std::filesystem::path& path, bool exist_ok);

// Whether `path` is a regular file (a link followed); false when it does not
// exist. Another failure to look (a denied access) raises.
bool regular_file_at(const std::filesystem::path& path);
// Whether anything (a dangling link included) is at `path`.
bool exists_no_follow(const std::filesystem::path& path);

// Creates `path` new (never over anything, a link included) with mode 0600
// and writes `data` into it; on failure nothing is left at `path`.
void write_new_file(const std::filesystem::path& path, std::string_view data);
// Copies the bytes of `src` (contents only: no mode, times or owner) into a
// new file `path`, mode 0600; on failure nothing is left at `path`.
void copy_new_file(const std::filesystem::path& src, const std::filesystem::path& path);

// Renames `from` over `to` in one step; on failure `from` is removed.
void commit_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `src` to the hidden sibling ".<name>.partial-" + 8 hex digits of
// `dest`, then renames it over `dest`. No sibling survives a failure.
void copy_atomic(const std::filesystem::path& src, const std::filesystem::path& dest);

// Removes the file (or link) at `path` with unlink, never a folder; true
// when it is gone. Failures are ignored.
bool unlink_quietly(const std::filesystem::path& path) noexcept;

}  // namespace morva::storage::workspace
