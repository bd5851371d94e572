// Files for tests: the committed fixtures of a test folder, whole-file reads,
// and scratch folders that remove themselves, so that no test builds paths or
// cleans up by hand.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morva::testing {

// The checkout the program was built from. Test and benchmark programs lie in
// <build>/bin and find it through the link <build>/morva-source that the
// build writes, instead of a path compiled in: so their objects do not depend
// on where the checkout lies, and a clone elsewhere takes them from the
// compiler cache.
inline const std::filesystem::path& source_dir() {
  static const std::filesystem::path dir = std::filesystem::canonical(
      std::filesystem::canonical("/proc/self/exe").parent_path() / ".." / "morva-source");
  return dir;
}

// The test folder `folder`, a path below engine/tests (e.g. "core/detect").
inline std::filesystem::path test_dir(std::string_view folder) {
  return source_dir() / "engine" / "tests" / folder;
}

// The committed fixture `name` of the tests in `folder`: <folder>/fixtures/<name>.
inline std::filesystem::path fixture(std::string_view folder, std::string_view name) {
  return test_dir(folder) / "fixtures" / name;
}

// The whole file; a file that cannot be opened is a test fault, not an empty
// file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The permission bits, as 0700 or 0600, of the path itself (a link is not
// followed); 07777 when nothing is there.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// A new private folder below the system's temporary folder, removed with
// everything in it when the object goes (permissions a test took away are
// given back first).
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morva-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path(std::string_view name) const { return path_ / name; }
  // Writes `bytes` to the file `name` in the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace morva::testing
