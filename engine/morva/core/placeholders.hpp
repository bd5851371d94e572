// Neutral placeholder pictures. The engine cannot read what a picture shows,
// so cleaning pictures replaces each picture file of a document by a plain
// light-grey picture of the same format: the document keeps its structure and
// nothing of the replaced picture remains.
//
// The nine pictures (png, jpeg, gif, bmp, tiff, emf, wmf, svg, pdf; 1,732
// bytes in all) are built once, on first use, and never change.
//
// Thread safety: read-only tables; any thread may call any function.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morva::core {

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
