#include "morva/storage/recent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/small_file.hpp"

namespace morva::storage {

namespace {

using Json = nlohmann::json;

// An absolute POSIX path. A NUL would cut the path short where the system
// reads it, so a text holding one names no file of its own.
bool usable_path(const Json& element) {
  if (!element.is_string()) return false;
  const auto& text = element.get_ref<const std::string&>();
  return text.starts_with('/') && text.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::string> RecentFiles::stored() const {
  std::vector<std::string> out;
  const SmallFile file = read_small_file(file_, RECENT_MAX_BYTES);
  if (file.status != SmallFile::Status::OK) return out;
  const Json doc = Json::parse(file.bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return out;
  for (const Json& element : *files) {
    if (!usable_path(element)) continue;
    out.push_back(element.get<std::string>());
    if (out.size() == MAX_RECENT) break;
  }
  return out;
}

std::vector<std::filesystem::path> RecentFiles::list() const {
  std::vector<std::filesystem::path> out;
  for (const std::string& path : stored()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(path);
  }
  return out;
}

void RecentFiles::add(const std::filesystem::path& path) const {
  const std::string entry = path.string();
  std::vector<std::string> files{entry};
  for (std::string& old : stored()) {
    if (files.size() == MAX_RECENT) break;
    if (old != entry) files.push_back(std::move(old));
  }
  // One line in the separators of a default JSON dump elsewhere in the
  // product (", " and ": "), UTF-8 as itself, no final line break.
  std::string text = R"({"schema_version": 1, "files": [)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += ", ";
    text += Json(files[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  text += "]}";
  core::io::write_private(file_, text, reason::PRIVATE_WRITE);
}

void RecentFiles::clear() const {
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    core::raise_error(core::ErrorCode::WRITE_FAILED, reason::RECENT_CLEAR, {{"errno", errno}});
  }
}

}  // namespace morva::storage
