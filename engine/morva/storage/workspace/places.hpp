// How the engine speaks of folders to the user: which synchronised cloud
// service, if any, holds a folder (so the interface can warn that copies of
// originals kept there would be uploaded), and a path written with the home
// folder as "~". Only path texts are read: no service is asked anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morva::storage::workspace {

// "icloud", "onedrive", "dropbox", "gdrive" or "cloud" for the first of
// these patterns found anywhere in the resolved path's text, letter case
// ignored: "/Library/Mobile Documents/|iCloud|CloudDocs", "OneDrive",
// "Dropbox", "Google ?Drive|GoogleDrive|My Drive|Il mio Drive",
// "/Library/CloudStorage/". The path has a leading "~" expanded, is made
// absolute with its links resolved (its own text when that fails), and its
// backslashes read as slashes. None when nothing matches.
std::optional<std::string> cloud_kind(const std::filesystem::path& path);

// "~" for the home folder, "~/rest" for a path under it (both resolved, the
// rest as the resolved path spells it), else the path's text as given.
std::string display(const std::filesystem::path& path);

}  // namespace morva::storage::workspace
