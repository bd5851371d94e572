/*
 * Turns a path into words for the interface: a cloud label chosen by pattern, or a spelling that
 * shortens the home folder to "~". Both functions resolve the path through the error-code forms of
 * the filesystem calls and fall back to the path's own text when that fails. A MorvaError from
 * looking up the home folder is absorbed by the helpers, so a machine without one still gets an
 * answer.
 */
#include "morva/storage/workspace/places.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/storage/paths.hpp"

namespace morva::storage::workspace {

namespace {

// The home folder, resolved; nullopt when there is none or it cannot be.
std::optional<std::filesystem::path> resolved_home() {
  try {
    std::error_code ec;
    std::filesystem::path home = std::filesystem::weakly_canonical(home_dir(), ec);
    if (ec) return std::nullopt;
    return home;
  } catch (const core::MorvaError&) {
    return std::nullopt;
  }
}

std::filesystem::path expand_user(const std::filesystem::path& path) {
  const std::string text = path.string();
  // Other tilde forms, such as "~other/x", are left as they are.
  if (text != "~" && !text.starts_with("~/")) return path;
  try {
    // substr(2) drops the slash as well: joining "/docs" would count as an absolute path and
    // replace the home folder instead of extending it.
    return text == "~" ? home_dir() : home_dir() / text.substr(2);
  } catch (const core::MorvaError&) {
    return path;
  }
}

}  // namespace

std::optional<std::string> cloud_kind(const std::filesystem::path& path) {
  // Byte patterns: a path need not be UTF-8, and the patterns are ASCII.
  static const std::array<std::pair<const char*, base::Regex>, 5> kCloud = {{
      {"icloud", base::Regex::bytes("/Library/Mobile Documents/|iCloud|CloudDocs",
                                    base::RegexFlags::IGNORECASE)},
      {"onedrive", base::Regex::bytes("OneDrive", base::RegexFlags::IGNORECASE)},
      {"dropbox", base::Regex::bytes("Dropbox", base::RegexFlags::IGNORECASE)},
      {"gdrive", base::Regex::bytes("Google ?Drive|GoogleDrive|My Drive|Il mio Drive",
                                    base::RegexFlags::IGNORECASE)},
      {"cloud", base::Regex::bytes("/Library/CloudStorage/", base::RegexFlags::IGNORECASE)},
  }};
  std::error_code ec;
  std::string text;
  const std::filesystem::path absolute = std::filesystem::absolute(expand_user(path), ec);
  // Runs only when absolute() succeeded. An error from either step leaves ec set, which selects
  // the raw text below.
  if (!ec) text = std::filesystem::weakly_canonical(absolute, ec).string();
  if (ec) text = path.string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // The order of the table decides: "/Library/CloudStorage/OneDrive-x" matches two entries and
  // gives "onedrive", because the general "cloud" entry comes last.
  for (const auto& [kind, pattern] : kCloud) {
    if (pattern.found_in(text)) return std::string(kind);
  }
  return std::nullopt;
}

std::string display(const std::filesystem::path& path) {
  const std::optional<std::filesystem::path> home = resolved_home();
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (!home || ec) return path.string();
  auto h = home->begin();
  auto r = resolved.begin();
  // Compares whole components, not characters, so with home "/home/a" the path "/home/ab/x" is not
  // taken to lie under it.
  for (; h != home->end(); ++h, ++r) {
    if (r == resolved.end() || *h != *r) return path.string();
  }
  std::string out = "~";
  for (; r != resolved.end(); ++r) {
    // A trailing slash shows up as an empty last component, which would otherwise add a bare "/".
    if (!r->empty()) out += "/" + r->string();
  }
  return out;
}

}  // namespace morva::storage::workspace
