/*
 * Works out the name offered for a saved copy and writes that copy to disk. proposed_name decodes
 * the page's header and falls back to a fixed name when the result could not be used. write_copy
 * fills a temporary beside the target and renames it over the target once the bytes are synced, so
 * a reader sees either the old file or the whole new one.
 */
#include "dialogs.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text.hpp"

namespace pavilune {
namespace {

constexpr std::string_view FALLBACK_NAME = "Pavilune";
constexpr std::size_t MAX_NAME_CHARS = 200;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = hex_value(hex[i]);
    int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// write() may take fewer bytes than asked, so the loop drops what was written and continues; a
// call interrupted by a signal is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Forgets the descriptor before closing it, so the destructor cannot close the same number
  // again. The result matters because a delayed write error can show up at close.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

std::string proposed_name(const std::optional<std::string_view>& header) {
  if (!header) return std::string(FALLBACK_NAME);
  for (char c : *header) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return std::string(FALLBACK_NAME);
  }
  auto decoded = decode_hex(*header);
  // A NUL is valid UTF-8 but can stand in no file name.
  if (!decoded || !valid_utf8(*decoded) || decoded->find('\0') != std::string::npos) {
    return std::string(FALLBACK_NAME);
  }
  // For example "2F746D702F2E612E637376" decodes to "/tmp/.a.csv", loses its folders and the
  // leading dot, and becomes "a.csv".
  std::string_view name = *decoded;
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = trim_unicode(name);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.empty()) return std::string(FALLBACK_NAME);
  return std::string(first_chars(name, MAX_NAME_CHARS));
}

bool write_copy(const std::filesystem::path& target, std::string_view bytes) {
  std::string file_name = target.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") return false;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The temporary and the rename are both relative to this open folder, so they stay together even
  // if its path changes meanwhile.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return false;

  if (sodium_init() < 0) return false;
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  char suffix[sizeof random * 2 + 1];
  sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
  // For "a.csv" this is ".a.csv.", 16 hexadecimal digits and ".part".
  std::string temp =
      "." + (valid_utf8(file_name) ? file_name : std::string("copy")) + "." + suffix + ".part";

  Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (file.get() < 0) return false;
  bool written = write_all(file.get(), bytes) && ::fsync(file.get()) == 0 && file.close();
  if (!written || ::renameat(dir.get(), temp.c_str(), dir.get(), file_name.c_str()) != 0) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return false;
  }
  // The rename itself must survive a crash: the folder is synced too.
  ::fsync(dir.get());
  return true;
}

}  // namespace pavilune
