#include "morva/base/resources.hpp"

namespace morva::base {

const std::filesystem::path& executable_dir() {
  // The executable does not move while it runs: resolve once.
  static const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return dir;
}

std::filesystem::path resource_path(std::string_view relative) {
  return executable_dir() / std::filesystem::path(relative);
}

}  // namespace morva::base
