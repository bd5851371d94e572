// The built interface, compiled into the program.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace pavilune {

struct Asset {
  std::string_view path;  // absolute, "/index.html"
  const unsigned char* data;
  std::size_t size;
};

std::span<const Asset> assets();

}  // namespace pavilune
