// The ZIP container writer (PKWARE APPNOTE 6.3) for the packages the engine
// writes: whole members from memory, members streamed while they are produced,
// and raw copies of members that are already compressed. Stage: writer — the
// legacy workbook's new package and the workbook writer build on it.
//
// Form of what is written, fixed so that equal inputs give equal bytes:
// - every member is DEFLATE (raw deflate, zlib, window 15, memory level 8, the
//   level given, 6 by default) or stored; its date, time and external
//   attributes are the stamp given (1980-01-01 00:00 and none by default), and
//   an entry whose attributes carry a Unix mode (the upper 16 bits) says it
//   was made on Unix, so that readers apply the mode;
// - members are written one after the other; a streamed member's local header
//   is written first and its CRC and sizes are patched in afterwards (through
//   the seekable sink's write_at), so no data descriptors are used;
// - ZIP64: a streamed member asked to carry ZIP64 fields has them in its local
//   header from the start (sizes 0xFFFFFFFF there, the real ones in the extra
//   field), so it may grow past 4 GiB; any member whose sizes or offset do not
//   fit 32 bits gets the ZIP64 extra field in the central directory, and the
//   archive ends with the ZIP64 end records when it has more than 65,535
//   members or its directory lies or reaches beyond 4 GiB;
// - member names are stored as given; the UTF-8 flag is set for non-ASCII names.
//
// The bytes go to an io::SeekableSink: one the caller lends, or an io::FileSink
// the writer makes at a path (the engine's one output-file policy: a new file,
// mode 0600, never over an existing path). Failures of the file system (no
// space, no permission, a missing folder, a device error) are MorvaError
// WRITE_FAILED {"reason","zip_write"}, an existing path WRITE_FAILED
// "output_exists"; a lent sink's own errors pass unchanged. Misuse of the
// writer (a second member while one is open, a duplicate or empty name, a raw
// copy whose bytes do not match its declared size) is E_INTERNAL
// "zip_misuse". close() commits the sink once the archive is whole; a writer
// destroyed before close() abandons it (a file is deleted), since an archive
// without its directory is no archive.
//
// A deflated streamed member is compressed in pieces of `piece_size` input
// bytes: each piece is raw deflate at the member's level, primed with the 32 KiB
// of input before it as a preset dictionary, and ends with a sync flush (the
// last one is finished), so the pieces laid end to end are one deflate stream.
// The pieces are compressed on up to `threads` worker threads and written in
// order; where a piece's bytes depend only on its input, its dictionary and
// whether it is last, the archive is the same for any thread count and any
// order in which pieces finish. A member no longer than one piece comes out
// as plain single-stream deflate. At most two pieces more than there are
// threads are in flight, so write() waits when the workers lag behind. A
// worker's failure is raised on the writer's thread by the write() or end()
// that meets it, and again by any later call for that member; the workers are
// joined when the writer goes. A level zlib refuses is E_INTERNAL
// "zip_misuse", raised when the first piece is compressed.
//
// Not thread-safe: one thread writes one archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/io/sink.hpp"

namespace morva::core::formats::container {

// How streamed members are compressed. threads 0 takes the machine's cores, at
// most 8; threads 1 compresses on the caller's thread. piece_size is clamped to
// 1 byte .. 64 MiB (0 takes the default).
struct ZipWriterOptions {
  unsigned threads = 0;
  std::size_t piece_size = std::size_t{1} << 20;
};

enum class ZipMethod : std::uint16_t { STORED = 0, DEFLATED = 8 };

// What an entry carries besides its name and data: its last-modification date
// and time (MS-DOS resolution: even seconds, years 1980..2107; values outside
// are clamped into that range) and its external file attributes.
struct ZipStamp {
  ZipDateTime date_time{1980, 1, 1, 0, 0, 0};
  std::uint32_t external_attr = 0;
};

// What the central directory needs of a member that is copied as it is.
struct ZipRawMember {
  ZipMethod method = ZipMethod::DEFLATED;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
};

class ZipWriter {
 public:
  // Writes to `sink`, which must outlive the writer.
  explicit ZipWriter(io::SeekableSink& sink, ZipWriterOptions options = {});
  // Writes to a new file at `path` (io::FileSink with reason "zip_write").
  explicit ZipWriter(const std::filesystem::path& path, ZipWriterOptions options = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A whole member.
  void add(std::string_view name, std::string_view data, ZipMethod method = ZipMethod::DEFLATED,
           int level = 6, const ZipStamp& stamp = {});

  // A streamed member: begin, any number of write calls, end.
  void begin(std::string_view name, ZipMethod method = ZipMethod::DEFLATED, int level = 6,
             bool zip64 = true, const ZipStamp& stamp = {});
  void write(std::string_view data);
  void end();

  // A raw copy: the member's stored (compressed) bytes, passed through
  // write_raw in any number of pieces, then end(). end() checks that exactly
  // `compressed_size` bytes came; the CRC is taken as declared.
  void begin_raw(std::string_view name, const ZipRawMember& member, const ZipStamp& stamp = {});
  void write_raw(std::span<const std::uint8_t> bytes);

  // Writes the central directory and commits the sink. Once the archive is
  // committed, later calls do nothing.
  void close();

  std::size_t member_count() const { return entries_.size(); }

  // What a raw copy of the member ended last declares (its method, CRC and
  // sizes), and where its stored bytes begin in this writer's sink: for a
  // member made apart from the archive it is copied into. E_INTERNAL
  // "zip_misuse" while a member is open or before any was.
  struct Written {
    ZipRawMember member;
    std::uint64_t data_offset = 0;
  };
  Written last_written() const;

 private:
  struct Entry {
    std::string name;
    ZipMethod method;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;
    std::uint64_t data_offset = 0;  // past the local header
    bool local_zip64 = false;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t external_attr = 0;
  };
  class Pieces;

  void start_entry(std::string_view name, ZipMethod method, bool zip64, const ZipStamp& stamp);
  void emit(std::span<const std::uint8_t> bytes);
  void finish_entry();
  void write_central_directory();
  void emit_piece(std::span<const std::uint8_t> out, std::uint32_t crc, std::uint64_t in_size);

  std::unique_ptr<io::FileSink> file_;  // when the writer made its own file
  io::SeekableSink* sink_;
  std::uint64_t position_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string, std::less<>> names_;
  bool open_ = false;  // a member is open
  bool raw_ = false;
  bool closed_ = false;
  bool deflating_ = false;
  std::unique_ptr<Pieces> pieces_;  // lives as long as the writer: its threads are reused
  std::uint32_t crc_ = 0;
  std::uint64_t in_size_ = 0;
  std::uint64_t out_size_ = 0;
};

// The open streamed member of a writer as a byte sink, for producers that
// write to sinks (a worksheet copy, the shared-string table). commit() and
// abandon() do nothing: the member's owner ends it, and an archive that is
// given up goes as a whole when its writer does.
class ZipMemberSink final : public io::ByteSink {
 public:
  explicit ZipMemberSink(ZipWriter& zip) : zip_(zip) {}
  void write(std::string_view data) override { zip_.write(data); }
  void commit() override {}
  void abandon() override {}

 private:
  ZipWriter& zip_;
};

}  // namespace morva::core::formats::container
