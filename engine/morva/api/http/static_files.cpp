/*
 * Turns a decoded request path into a 200 answer read from disk under one root folder. Opening the
 * folder fixes the root once; each request then splits its path into segments, walks them from the
 * root by directory descriptor, and reads the final file whole into memory. Nothing is cached
 * between requests, so a rebuilt file shows at the next one. Any failure on the way gives nothing,
 * without telling the causes apart.
 */
#include "morva/api/http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "morva/platform/fd.hpp"

namespace morva::api {

namespace {

// Files of a built interface are small; anything larger is not served.
constexpr off_t MAX_FILE = 64 * 1024 * 1024;

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
    {".map", "application/json"},
    {".webp", "image/webp"},
    {".wasm", "application/wasm"},
}};

std::optional<std::string> read_regular(int dir, const char* name) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below then
  // refuses it.
  const platform::Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Asked of the open descriptor, not the name, so a file swapped in afterwards cannot pass on
  // another's checks.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_FILE) {
    return std::nullopt;
  }
  std::string data;
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    // A file that shrank since fstat ends early here and is refused, not sent short.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return data;
}

}  // namespace

std::string_view content_type_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // From the last dot on: "app.js.map" gives ".map", so JSON.
    const std::string_view ext = name.substr(dot);
    for (const auto& [known, type] : TYPES) {
      if (equals_ignore_case(known, ext)) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<StaticFolder> StaticFolder::open(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  // symlink_status does not follow a link, so an index.html that is a link is refused here, as
  // serve() would refuse it.
  const auto index = std::filesystem::symlink_status(root / "index.html", ec);
  if (ec || !std::filesystem::is_regular_file(index)) return std::nullopt;
  return StaticFolder(root);
}

std::optional<Response> StaticFolder::serve(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> parts;
  for (std::string_view rest = path.substr(1); !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty segments vanish: "/a//b/" walks as a, b, and "/" leaves no parts, which answers the
    // root's index.html.
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    parts.emplace_back(part);
  }
  platform::Fd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  std::string name = "index.html";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Every step refuses a link; a folder is entered, a file ends the walk.
    platform::Fd next(
        ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY));
    // For "/assets/app.js", "assets" is entered; "app.js" fails O_DIRECTORY and becomes the name
    // to read there.
    if (next) {
      dir = std::move(next);
      continue;
    }
    // Only the last segment may be something other than a folder.
    if (!last) return std::nullopt;
    name = parts[i];
  }
  std::optional<std::string> data = read_regular(dir.get(), name.c_str());
  if (!data) return std::nullopt;
  return Response::text(200, std::move(*data), std::string(content_type_of(name)));
}

}  // namespace morva::api
