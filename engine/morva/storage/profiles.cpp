#include "morva/storage/profiles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <ostream>
#include <system_error>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/small_file.hpp"

namespace morva::storage {

namespace {

using core::ErrorCode;
using Json = nlohmann::ordered_json;

constexpr const char* kLogger = "morva.storage.profiles";
constexpr std::string_view kExtension = ".json";

void check_id(std::string_view profile_id) {
  if (!is_profile_id(profile_id)) core::raise_error(ErrorCode::PROFILE_NOT_FOUND);
}

// "%Y-%m-%dT%H:%M:%SZ" in UTC, the fraction dropped.
std::string utc_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Two-space indentation, UTF-8 as itself, one final line feed. Text that is
// not UTF-8 cannot come out of parse_profile; replacing it keeps the writer
// total all the same.
std::string profile_text(const Json& doc) {
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ProfileSummary& summary) {
  return os << "ProfileSummary(id=" << summary.id << ", zones=" << summary.zones
            << ", updated_at=" << summary.updated_at << ")";
}

bool is_profile_id(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string normalise_profile_name(std::string_view name) {
  std::string out = base::join(base::split(name), " ");
  if (out.empty() || base::cp_length(out) > PROFILE_MAX_NAME) {
    core::raise_error(ErrorCode::INVALID_PLAN, reason::BAD_NAME);
  }
  return out;
}

ProfileStore::ProfileStore(const AppPaths& paths, logging_setup::LogTree& logs, Clock clock)
    : folder_(paths.profiles()), log_(logs.logger(kLogger)), clock_(std::move(clock)) {}

std::filesystem::path ProfileStore::path_of(std::string_view profile_id) const {
  check_id(profile_id);
  return folder_ / (std::string(profile_id) + std::string(kExtension));
}

core::Profile ProfileStore::read(const std::filesystem::path& path, std::string_view stem) const {
  const SmallFile file = read_small_file(path, PROFILE_MAX_BYTES);
  switch (file.status) {
    case SmallFile::Status::MISSING:
      core::raise_error(ErrorCode::PROFILE_NOT_FOUND);
    case SmallFile::Status::TOO_LARGE:
      core::raise_error(ErrorCode::PROFILE_INVALID, reason::TOO_LARGE);
    case SmallFile::Status::FAILED:
      core::raise_error(ErrorCode::PROFILE_INVALID, reason::UNREADABLE);
    case SmallFile::Status::OK:
      break;
  }
  // Strict UTF-8 with no byte-order mark: the JSON reader would skip one.
  if (file.bytes.starts_with("\xEF\xBB\xBF") || !base::is_valid_utf8(file.bytes)) {
    core::raise_error(ErrorCode::PROFILE_INVALID, reason::UNREADABLE);
  }
  const Json doc = Json::parse(file.bytes, nullptr, false);
  if (doc.is_discarded()) core::raise_error(ErrorCode::PROFILE_INVALID, reason::UNREADABLE);
  core::Profile profile;
  try {
    profile = core::parse_profile(doc);
  } catch (const core::MorvaError&) {
    // The replaced error's reason and target say which rule broke in which
    // zone; a stored file only needs to be known as not a profile.
    core::raise_error(ErrorCode::PROFILE_INVALID, reason::SCHEMA);
  }
  if (profile.id != stem || profile.zones.size() > PROFILE_MAX_ZONES) {
    core::raise_error(ErrorCode::PROFILE_INVALID, reason::SCHEMA);
  }
  return profile;
}

ProfileList ProfileStore::list() const {
  ProfileList out;
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    core::raise_error(ErrorCode::WRITE_FAILED, reason::PROFILE_FOLDER, {{"errno", ec.value()}});
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.starts_with('.') || !name.ends_with(kExtension)) continue;
    const std::filesystem::path path = folder_ / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string stem = name.substr(0, name.size() - kExtension.size());
    if (!is_profile_id(stem)) {
      out.invalid.emplace_back("?");
      continue;
    }
    try {
      const core::Profile profile = read(path, stem);
      out.profiles.push_back({profile.id, profile.name, profile.zones.size(), profile.updated_at});
    } catch (const core::MorvaError&) {
      out.invalid.push_back(stem);
    }
  }
  if (!out.invalid.empty()) {
    log_.warning("profiles skipped", logging_setup::Extra{.count = out.invalid.size(),
                                                          .error_code = "E_PROFILE_INVALID"});
  }
  std::stable_sort(
      out.profiles.begin(), out.profiles.end(),
      [](const ProfileSummary& a, const ProfileSummary& b) { return a.updated_at > b.updated_at; });
  return out;
}

core::Profile ProfileStore::get(std::string_view profile_id) const {
  return read(path_of(profile_id), profile_id);
}

bool ProfileStore::exists(std::string_view profile_id) const {
  struct stat st {};
  return ::stat(path_of(profile_id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProfileStore::new_id() const {
  for (;;) {
    std::string id = core::io::random_hex(4);
    struct stat st {};
    const std::filesystem::path path = folder_ / (id + std::string(kExtension));
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return id;
  }
}

core::Profile ProfileStore::save(const core::Profile& profile) const {
  if (profile.zones.empty() || profile.zones.size() > PROFILE_MAX_ZONES) {
    core::raise_error(ErrorCode::INVALID_PLAN, reason::NO_ZONES);
  }
  core::Profile stored = profile;
  stored.name = normalise_profile_name(profile.name);
  make_private_dir(folder_);
  if (!profile.id.empty()) {
    const std::filesystem::path path = path_of(profile.id);
    try {
      const core::Profile previous = read(path, profile.id);
      if (!previous.created_at.empty()) stored.created_at = previous.created_at;
    } catch (const core::MorvaError&) {
      // No stored file, or one that does not read: it is overwritten.
    }
  } else {
    stored.id = new_id();
    stored.created_at.clear();
  }
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  const Json doc = core::profile_to_dict(stored, utc_stamp(now));
  core::Profile result = core::parse_profile(doc);
  const std::string text = profile_text(doc);
  if (text.size() > PROFILE_MAX_BYTES) {
    core::raise_error(ErrorCode::INVALID_PLAN, reason::TOO_LARGE);
  }
  core::io::write_private(path_of(result.id), text, reason::PRIVATE_WRITE);
  log_.info("profile saved",
            logging_setup::Extra{.count = result.zones.size(), .profile_id = result.id});
  return result;
}

core::Profile ProfileStore::rename(std::string_view profile_id, std::string_view name) const {
  core::Profile profile = get(profile_id);
  profile.name = std::string(name);
  return save(profile);
}

void ProfileStore::remove(std::string_view profile_id) const {
  const std::filesystem::path path = path_of(profile_id);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) core::raise_error(ErrorCode::PROFILE_NOT_FOUND);
    core::raise_error(ErrorCode::WRITE_FAILED, reason::PROFILE_FOLDER, {{"errno", errno}});
  }
  log_.info("profile deleted", logging_setup::Extra{.profile_id = std::string(profile_id)});
}

}  // namespace morva::storage
