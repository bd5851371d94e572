/*
 * Chooses replacement picture bytes from a file name alone, never from the picture's content: the
 * name is reduced to a format key, the key is looked up by exact match in the generated table, and
 * a miss falls back to PNG.
 */
#include "morva/core/placeholders.hpp"

#include <span>
#include <utility>

#include "morva/base/text.hpp"

namespace morva::core {
namespace {

std::span<const detail::PlaceholderPicture> pictures() {
  return {detail::kPlaceholderPictures, detail::kPlaceholderPictureCount};
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
    {"jpg", "jpeg"},
    {"jpe", "jpeg"},
    {"jfif", "jpeg"},
    {"tif", "tiff"},
    {"dib", "bmp"},
}};

const detail::PlaceholderPicture* find_picture(std::string_view key) {
  for (const auto& p : pictures())
    if (p.key == key) return &p;
  return nullptr;
}

}  // namespace

std::string extension(std::string_view name) {
  // Cutting the folders off first keeps a dot in a folder name from counting: "a.b/img" gives "",
  // while "a.b/IMG.JPG" gives "jpg" and then "jpeg".
  const auto slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = base::lower(base.substr(dot + 1));
  for (const auto& [alias, key] : kAliases)
    if (ext == alias) return std::string(key);
  return ext;
}

std::string_view placeholder_for(std::string_view name) {
  const detail::PlaceholderPicture* p = find_picture(extension(name));
  // Any other format gets the PNG, which the table holds first.
  return p != nullptr ? p->bytes : pictures().front().bytes;
}

bool known(std::string_view name) {
  return find_picture(extension(name)) != nullptr;
}

}  // namespace morva::core
