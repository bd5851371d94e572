// Neutral placeholder pictures. The engine cannot read what a picture shows,
// so cleaning pictures replaces each picture file of a document by a plain
// light-grey picture of the same format: the document keeps its structure and
// nothing of the replaced picture remains.
//
// The nine pictures (png, jpeg, gif, bmp, tiff, emf, wmf, svg, pdf; 1,732
// bytes in all) never change: scripts/gen-placeholders.py encodes them once and
// writes their bytes to placeholders_generated.cpp, which is committed.
//
// Thread safety: read-only tables; any thread may call any function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morva::core {

namespace detail {
struct PlaceholderPicture {
  std::string_view key;  // format key, as extension() gives it
  std::string_view bytes;
};
// Written by the script, PNG first.
extern const PlaceholderPicture kPlaceholderPictures[];
extern const std::size_t kPlaceholderPictureCount;
}  // namespace detail

// Red, green, blue of every placeholder that draws anything (D9 D9 DE).
inline constexpr std::array<std::uint8_t, 3> GREY = {217, 217, 222};

// The format key of a file name: the part after the last "." of the part after
// the last "/", lower-cased and mapped through the aliases (jpg, jpe, jfif ->
// jpeg; tif -> tiff; dib -> bmp); "" when the base name has no ".".
std::string extension(std::string_view name);

// The placeholder bytes for that file name; PNG for any extension without a
// picture of its own. The view points into static storage.
std::string_view placeholder_for(std::string_view name);

// Whether the name's format has a placeholder picture of its own.
bool known(std::string_view name);

}  // namespace morva::core
