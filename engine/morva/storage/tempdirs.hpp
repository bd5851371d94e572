// Private scratch folders for open files, exports and restores, made directly
// in the system temp folder as "morva-" + 16 random lower-case hex digits,
// mode 0700. A folder's name carries nothing of the work it holds.
//
// Each folder is held by the JobDir that made it: the handle keeps a shared
// flock on the folder for as long as it lives, and removes the folder when it
// goes. sweep() removes the folders an earlier crash left behind, and never
// one whose lock is held, so the open-file folders of another engine that
// has been running for hours are safe whatever their age. A crashed process
// holds no lock: the kernel drops it with the process.
//
// Removal never follows a link: the tree is deleted through descriptors
// opened without following links, a link inside is deleted as a link, and a
// path that is itself a link or a file is left alone.
#pragma once

#include <filesystem>
#include <string_view>

#include "morva/platform/fd.hpp"

namespace morva::storage::tempdirs {

inline constexpr std::string_view PREFIX = "morva-";
// The age, in seconds, from which sweep() removes a folder.
inline constexpr double STALE_SECONDS = 3600;

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path base_dir();

// A folder made by create(); move-only. Its destructor removes it.
class JobDir {
 public:
  JobDir(JobDir&& other) noexcept;
  JobDir& operator=(JobDir&& other) noexcept;
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;
  ~JobDir();

  const std::filesystem::path& path() const { return path_; }
  // Deletes the folder with everything inside it, then lets go of its lock.
  // Never fails; whatever could not be deleted stays. Idempotent.
  void remove() noexcept;

 private:
  friend JobDir create(const std::filesystem::path& base);
  JobDir(std::filesystem::path path, platform::Fd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  platform::Fd lock_;
};

// A new, empty, private, locked folder directly inside `base` (base_dir()
// when empty; missing parents are not made). Up to 8 names are drawn; a name
// that exists draws the next. Any other failure ends it at once: MorvaError
// E_WRITE_FAILED "temp_folder" (param "errno"); 8 taken names give
// "temp_names".
JobDir create(const std::filesystem::path& base = {});

// Deletes the folder at `path` depth first without following links; a link
// or a file at `path` is left alone. Never fails. (Not named `remove`: a
// call with a path argument would be ambiguous with std::filesystem's.)
void remove_tree(const std::filesystem::path& path) noexcept;

// Removes the stale folders in `base` (base_dir() when empty) and returns how
// many. An entry stays when its name does not begin with PREFIX (case
// counts), its status cannot be read, it is not a folder (a link to one is
// not), its own modification time is less than `max_age` seconds old (less
// than STALE_SECONDS for a name not of create()'s form), it
// belongs to another user, or a live JobDir holds its lock. Each other entry
// is removed and counted, even when only part of it could be deleted. A base
// folder that cannot be listed gives 0.
int sweep(const std::filesystem::path& base = {}, double max_age = STALE_SECONDS);

}  // namespace morva::storage::tempdirs
