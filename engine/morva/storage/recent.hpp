// The opt-in list of files the user last opened in place ("recent.json" in
// the data folder): absolute paths only, newest first, at most MAX_RECENT.
// Nothing here looks at the privacy setting: the callers remember paths only
// while it is on and clear the list when it goes off. Paths are never logged;
// nothing here logs at all.
//
// Every operation reads the file afresh; the file is replaced whole by
// core::io::write_private ("private_write"), so a reader never sees part of
// a list. No lock: the engine calls it from one thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "morva/storage/paths.hpp"

namespace morva::storage {

inline constexpr std::string_view RECENT_FILE = "recent.json";
inline constexpr std::size_t MAX_RECENT = 10;
// A larger file reads as an empty list.
inline constexpr std::size_t RECENT_MAX_BYTES = 65536;

class RecentFiles {
 public:
  // Touches no file.
  explicit RecentFiles(const AppPaths& paths) : file_(paths.data / RECENT_FILE) {}

  // The stored absolute paths in their order, at most MAX_RECENT; never
  // fails: a missing, unreadable, oversized or malformed file is an empty
  // list, and an element that is not an absolute path text is dropped.
  std::vector<std::string> stored() const;
  // The stored paths that name an existing regular file (a link followed).
  // The file is not changed: a path left out comes back once its file does.
  std::vector<std::filesystem::path> list() const;
  // Puts `path` first, exactly as given, drops an equal stored text and keeps
  // MAX_RECENT. Raises what write_private raises (the data folder is not
  // made here); the stored list is then unchanged.
  void add(const std::filesystem::path& path) const;
  // Deletes the file; no file is no error, any other failure is
  // E_WRITE_FAILED "recent_clear".
  void clear() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace morva::storage
