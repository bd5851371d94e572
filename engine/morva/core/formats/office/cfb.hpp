// OLE2 compound files ([MS-CFB]) read through libgsf: the container of legacy
// .xls workbooks and of password-protected .xlsx/.xlsm packages. Stage: reader —
// detection lists the streams, the legacy workbook reader and the decryptors
// read them. The file is never written back through this class.
//
// A CompoundFile is read-only and move-only. Its methods are const and may be
// called from one thread at a time (libgsf's stream objects keep positions).
// Every malformed-input failure is MorvaError FILE_CORRUPT {"reason","bad_cfb"};
// no stream name or content ever reaches an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morva::core::formats::office {

// The 8-byte compound-file signature D0 CF 11 E0 A1 B1 1A E1.
inline constexpr std::uint8_t CFB_MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

class CompoundFile {
 public:
  // Over a copy of `bytes` held by the returned object. Throws FILE_CORRUPT
  // "bad_cfb" when the bytes are no valid compound file.
  static CompoundFile open(std::span<const std::uint8_t> bytes);
  // Over the file at `path`, read on demand (memory-mapped by libgsf when
  // possible), so listing streams or reading a stream's head does not load the
  // whole file. Throws FILE_NOT_FOUND when the file cannot be opened, FILE_CORRUPT
  // "bad_cfb" when it is no valid compound file.
  static CompoundFile open_path(const std::filesystem::path& path);

  CompoundFile(CompoundFile&&) noexcept;
  CompoundFile& operator=(CompoundFile&&) noexcept;
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;
  ~CompoundFile();

  // Every stream (storages are not listed), depth first in directory order; a
  // nested stream is named by its storages and its own name joined with "/".
  std::vector<std::string> stream_names() const;
  bool has_stream(std::string_view name) const;
  // The stream's declared size in bytes. Throws FILE_CORRUPT "bad_cfb" if absent.
  std::uint64_t stream_size(std::string_view name) const;
  // The stream's first `max_bytes` bytes (all of it by default). Throws
  // FILE_CORRUPT "bad_cfb" when the stream is absent, cannot be read whole, or
  // declares more bytes than the compound file itself holds.
  std::vector<std::uint8_t> read_stream(
      std::string_view name, std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) const;
  // The size of the underlying compound file in bytes.
  std::uint64_t file_size() const;

  struct Impl;

 private:
  explicit CompoundFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morva::core::formats::office
