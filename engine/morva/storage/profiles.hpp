// The zone profile store: the user's saved zone profiles, one JSON file
// "<id>.json" per profile in the profiles folder of the data folder, listed,
// read, created or replaced, renamed and deleted. The store owns the file
// names and ids, the limits, the creation and update times, the text form of
// the files and the mapping of every failure to an engine error; the profile
// document itself (parse_profile, profile_to_dict) is the core model's.
//
// A profile id is exactly 8 lower-case hex digits; any other text given as an
// id never reaches the file system and reads as E_PROFILE_NOT_FOUND. Names
// are not unique: profiles are told apart by id. Log lines (logger
// "morva.storage.profiles") carry ids and counts only, never a name, a zone
// or a path.
//
// Thread safety: no state beyond the folder and no lock; every write
// replaces a file whole in one rename, so a reader sees the old file or the
// new one. The engine calls it from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/profile.hpp"
#include "morva/logging_setup/logger.hpp"
#include "morva/storage/paths.hpp"

namespace morva::storage {

// The largest profile file read, by its size on disk; a save whose text
// would exceed it is refused, so that no saved profile becomes unreadable.
inline constexpr std::size_t PROFILE_MAX_BYTES = 1'048'576;
inline constexpr std::size_t PROFILE_MAX_ZONES = 200;
// In code points, after whitespace normalisation.
inline constexpr std::size_t PROFILE_MAX_NAME = 120;

struct ProfileSummary {
  std::string id{};
  std::string name{};  // user text: never printed
  std::size_t zones = 0;
  std::string updated_at{};

  friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};
std::ostream& operator<<(std::ostream& os, const ProfileSummary& summary);

struct ProfileList {
  // Most recently updated first; equal times in ascending id order.
  std::vector<ProfileSummary> profiles;
  // One entry per skipped ".json" file, in name order: its stem when that is
  // an id, else "?".
  std::vector<std::string> invalid;
};

// True when `text` is exactly 8 lower-case hex digits.
bool is_profile_id(std::string_view text);

// The name as stored: split at every run of white space (Python's
// str.isspace set), rejoined with single spaces. Empty, or longer than
// PROFILE_MAX_NAME code points: MorvaError E_INVALID_PLAN "bad_name".
std::string normalise_profile_name(std::string_view name);

class ProfileStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The store on paths.profiles(), logging to `logs` (which must outlive
  // it); touches no file. `clock` stamps the times (the system's when empty).
  ProfileStore(const AppPaths& paths, logging_setup::LogTree& logs, Clock clock = {});

  // Every valid profile; invalid files are counted, logged once as a warning
  // "profiles skipped", and left alone. A missing folder lists empty; one that
  // cannot be listed is E_WRITE_FAILED "profile_folder".
  ProfileList list() const;
  // The stored profile: E_PROFILE_NOT_FOUND (no file, or not an id),
  // E_PROFILE_INVALID "too_large", "unreadable" or "schema".
  core::Profile get(std::string_view profile_id) const;
  // Whether "<id>.json" is a regular file; a malformed id is
  // E_PROFILE_NOT_FOUND, not false.
  bool exists(std::string_view profile_id) const;
  // Creates (empty id: a fresh id, both times now) or replaces (the stored
  // creation time kept when the stored file reads) and returns the profile as
  // stored. E_INVALID_PLAN "no_zones", "bad_name", "too_large" (the text
  // would exceed PROFILE_MAX_BYTES) or a reason of parse_profile;
  // E_PROFILE_NOT_FOUND for a malformed id; write errors as write_private
  // raises them. Nothing is written on any refusal.
  core::Profile save(const core::Profile& profile) const;
  // get, then save with the new name; zones and creation time kept.
  core::Profile rename(std::string_view profile_id, std::string_view name) const;
  // Deletes the file: E_PROFILE_NOT_FOUND when it is not there (nothing
  // logged); another failure is E_WRITE_FAILED "profile_folder".
  void remove(std::string_view profile_id) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path path_of(std::string_view profile_id) const;
  core::Profile read(const std::filesystem::path& path, std::string_view stem) const;
  std::string new_id() const;

  std::filesystem::path folder_;
  mutable logging_setup::Logger log_;
  Clock clock_;
};

}  // namespace morva::storage
