#include "morva/core/io/private_files.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/io/reasons.hpp"
#include "morva/core/io/sink.hpp"

namespace morva::core::io {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// O_EXCL already refuses a link at the path; O_NOFOLLOW says so to every reader.
constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The mode is set once more on the open file: the umask may have taken bits
// away at creation, and the policy promises exactly 0600. A file that cannot
// be made owner-only is removed again (`remove` unlinks it).
template <typename Remove>
platform::Fd owner_only(platform::Fd fd, Remove remove) noexcept {
  if (fd && ::fchmod(fd.get(), kFileMode) != 0) {
    const int err = errno;
    fd.reset();
    remove();
    errno = err;
  }
  return fd;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    raise_error(ErrorCode::INTERNAL, reason::RANDOM_FAILED);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::filesystem::path hidden_sibling(const std::filesystem::path& dest, std::string_view infix,
                                     std::size_t hex_digits) {
  std::string name = "." + dest.filename().string() + std::string(infix);
  name += random_hex((hex_digits + 1) / 2).substr(0, hex_digits);
  return dest.parent_path() / name;
}

platform::Fd create_private(const std::filesystem::path& path) noexcept {
  return owner_only(platform::Fd(::open(path.c_str(), kCreateNew, kFileMode)),
                    [&] { ::unlink(path.c_str()); });
}

platform::Fd create_private_at(int folder, const char* name) noexcept {
  return owner_only(platform::Fd(::openat(folder, name, kCreateNew, kFileMode)),
                    [&] { ::unlinkat(folder, name, 0); });
}

platform::Fd open_private_append(const std::filesystem::path& path) noexcept {
  return platform::Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
}

bool make_private_folder(const std::filesystem::path& path, bool exist_ok) noexcept {
  if (::mkdir(path.c_str(), kFolderMode) != 0) {
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && exist_ok && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return true;
    }
    errno = err;
    return false;
  }
  // As for files: the umask may have taken bits away at mkdir.
  return ::chmod(path.c_str(), kFolderMode) == 0;
}

void write_private(const std::filesystem::path& path, std::string_view data, const char* reason) {
  const std::filesystem::path temp = hidden_sibling(path, ".tmp-", 12);
  // The sink removes its file itself when a write or the sync fails.
  FileSink sink(temp, reason);
  sink.write(data);
  sink.commit();
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    raise_error(ErrorCode::WRITE_FAILED, reason, {{"errno", err}});
  }
}

}  // namespace morva::core::io
