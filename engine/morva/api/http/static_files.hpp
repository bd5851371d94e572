// The built web interface served at "/" by the development server. Only what
// lies inside the folder is served: a path with a ".." or "." segment (also
// when it arrived percent-encoded, since the path is decoded once before it
// gets here), a backslash or a NUL names nothing, and no symbolic link is
// followed, neither on the way nor at the end, so a link cannot lead out of
// the folder. A request for a folder answers its index.html.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "morva/api/http/http.hpp"

namespace morva::api {

class StaticFolder {
 public:
  // The folder, when it holds index.html as a regular file.
  static std::optional<StaticFolder> open(const std::filesystem::path& folder);

  // The file the decoded path names, as a 200 answer with its content type,
  // or nothing (the caller answers 404).
  std::optional<Response> serve(std::string_view path) const;

 private:
  explicit StaticFolder(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// The content type of a file name, by its extension.
std::string_view content_type_of(std::string_view name);

}  // namespace morva::api
