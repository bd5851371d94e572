#include "morva/storage/files.hpp"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::storage {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    core::raise_error(core::ErrorCode::INTERNAL, reason::RANDOM_FAILED);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

void write_private(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path temp = path.parent_path();
  temp /= "." + path.filename().string() + ".tmp-" + random_hex(6);
  // The sink removes its file itself when a write or the sync fails.
  core::io::FileSink sink(temp, reason::PRIVATE_WRITE);
  sink.write(data);
  sink.commit();
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    core::raise_error(core::ErrorCode::WRITE_FAILED, reason::PRIVATE_WRITE, {{"errno", err}});
  }
}

}  // namespace morva::storage
