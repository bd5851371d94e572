#include "morva/storage/workspace/fsops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/storage/reasons.hpp"

namespace morva::storage::workspace {

namespace {

// Reads and writes in pieces of this size: copies never hold a whole file.
constexpr std::size_t kChunk = 1 << 20;

}  // namespace

void raise_fs(int err) {
  if (err == ENOENT || err == ENOTDIR) {
    core::raise_error(core::ErrorCode::FILE_NOT_FOUND, reason::JOB, {{"errno", err}});
  }
  core::raise_error(core::ErrorCode::WRITE_FAILED, reason::WORKSPACE, {{"errno", err}});
}

void make_folder(const std::filesystem::path& path, bool exist_ok) {
  if (!core::io::make_private_folder(path, exist_ok)) raise_fs(errno);
}

bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP) return false;
  raise_fs(errno);
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void write_new_file(const std::filesystem::path& path, std::string_view data) {
  // The sink refuses to create over anything; its own failures name the
  // workspace.
  core::io::FileSink sink(path, reason::WORKSPACE);
  sink.write(data);
  sink.commit();
}

void copy_new_file(const std::filesystem::path& src, const std::filesystem::path& path) {
  std::shared_ptr<core::io::FileSource> source;
  try {
    source = core::io::FileSource::open(src);
  } catch (const core::MorvaError&) {
    raise_fs(exists_no_follow(src) ? EACCES : ENOENT);
  }
  core::io::FileSink sink(path, reason::WORKSPACE);
  std::string buffer(kChunk, '\0');
  try {
    for (std::uint64_t offset = 0;;) {
      const std::size_t got = source->read_at(offset, buffer.data(), buffer.size());
      if (got == 0) break;
      sink.write(std::string_view(buffer.data(), got));
      offset += got;
    }
  } catch (const core::MorvaError& e) {
    if (e.code() == core::ErrorCode::WRITE_FAILED) throw;
    // A read failure of the source: the sink goes with its file.
    sink.abandon();
    raise_fs(EIO);
  }
  sink.commit();
}

void commit_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(from.c_str());
    raise_fs(err);
  }
}

void copy_atomic(const std::filesystem::path& src, const std::filesystem::path& dest) {
  const std::filesystem::path temp = core::io::hidden_sibling(dest, ".partial-", 8);
  copy_new_file(src, temp);
  commit_rename(temp, dest);
}

bool unlink_quietly(const std::filesystem::path& path) noexcept {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace morva::storage::workspace
