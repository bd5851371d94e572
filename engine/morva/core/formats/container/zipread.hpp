// ZIP container reading for workbook packages: the reader stage under
// OoxmlPackage. It finds the end of central directory (ZIP64 included), reads
// every central-directory entry into a ZipInfo and opens member streams that
// inflate (or copy) member data through ISA-L, which inflates a big worksheet
// in well under half zlib's time.
//
// Byte access goes through a Source: a pread-like interface with no shared
// position, so member streams of one archive may be read on different threads
// at the same time without any lock. A package over a file and one over the
// decrypted bytes of a protected workbook (held only in memory) read the same.
//
// Member streams never hand out more than the member's declared uncompressed
// size. Errors are MorvaError E_FILE_CORRUPT (see container/reasons.hpp): a
// damaged directory, members whose local header and data overlap another
// member's (checked when the directory is read: such archives inflate the
// same data once per member), or a source that fails while the directory is
// read, is "bad_zip";
// a damaged member (local header, encryption, method, data that end early,
// inflate past the declared size, fail to inflate or fail the CRC-32, or a
// source failure while the member is read) is "bad_part" with the member's
// folder as "part". No error carries a member name or any member data.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/io/source.hpp"

struct inflate_state;

namespace morva::core::formats::container {

struct ZipDateTime {
  int year = 1980;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const ZipDateTime&, const ZipDateTime&) = default;
};

// One central-directory entry. Member names may hold user text: this record
// has no printed form.
struct ZipInfo {
  std::string filename;  // decoded (UTF-8 flag, else code page 437), cut at a NUL
  ZipDateTime date_time;
  std::uint32_t external_attr = 0;
  std::uint64_t file_size = 0;      // declared uncompressed size
  std::uint64_t compress_size = 0;  // declared compressed size

  // The reader's own fields.
  std::uint16_t compress_type = 0;
  std::uint16_t flag_bits = 0;
  std::uint32_t crc = 0;
  std::uint64_t header_offset = 0;  // of the local header, in the source
  std::string raw_name;             // the name's bytes as the directory stores them
};

// Where a deflated member's stream stood between two reads, so that another
// stream of the same member can read on from there without inflating what
// came before. `state` is the inflater's whole state, its 32 KiB window of
// member text included: user data, wiped by wipe(), never printed.
struct InflatePoint {
  std::uint64_t consumed = 0;  // compressed bytes taken, from the member's data start
  std::uint64_t produced = 0;  // uncompressed bytes handed out
  std::uint32_t crc = 0;       // CRC-32 of those bytes
  std::string state;
  void wipe();
};

// Read-only stream of one member's uncompressed bytes. Owns its position and
// its inflate state; used by one thread at a time, which need not be the one
// that opened it.
class MemberStream {
 public:
  MemberStream(std::shared_ptr<const io::RandomSource> source, const ZipInfo& info,
               std::uint64_t data_offset);
  ~MemberStream();
  MemberStream(const MemberStream&) = delete;
  MemberStream& operator=(const MemberStream&) = delete;

  // Fills `out` with exactly `n` bytes unless the member ends first; returns
  // how many. 0 means the end. When the last byte is handed out the length and
  // CRC-32 are checked. Throws E_FILE_CORRUPT "bad_part" (again on every read
  // after a failure), and E_INTERNAL "zip_closed" after close().
  std::size_t read(char* out, std::size_t n);
  std::string read(std::size_t n);
  // The same as read(n), after the bytes `out` holds, in its own storage;
  // returns how many it appended.
  std::size_t read_append(std::string& out, std::size_t n);
  // The same as read(n), into `out` in place of what it held: a buffer
  // already that long is written over as it stands, with no zero-fill of
  // fresh bytes first; returns how many it holds.
  std::size_t read_into(std::string& out, std::size_t n);
  std::string read_all();
  // Releases the inflate state and buffers; reading afterwards is an error.
  void close();

  // Where the stream stands now; nullopt for a stored member, at the
  // member's end, or once the stream failed or closed.
  std::optional<InflatePoint> point() const;
  // Reads on from `at`, a point of a stream of the same member of the same
  // source; only before the first read. E_INTERNAL "zip_misuse" when the
  // point cannot belong to this member.
  void resume(const InflatePoint& at);

  std::uint64_t size() const { return file_size_; }
  std::uint64_t position() const { return produced_; }

  // Hands the member's stored bytes, compressed as the archive holds them,
  // to `visit` in pieces, for a copy that is not compressed again; nothing
  // of them is checked here. Leaves the stream where it stands.
  void each_stored(const std::function<void(std::span<const std::uint8_t>)>& visit) const;

 private:
  struct Step {
    std::size_t produced = 0;
    bool stalled = false;  // nothing produced, no input taken
    bool ended = false;    // the stream's last block is out
  };
  // One inflate call into `out`, after fetching input when none is left.
  // Throws "bad_part" on data that do not inflate.
  Step inflate_into(char* out, std::size_t n);
  std::size_t read_stored(char* out, std::size_t n);
  std::size_t read_deflated(char* out, std::size_t n);
  // The same as read(n), into `out` from byte `at` on, the string ending
  // after what was read.
  std::size_t read_at(std::string& out, std::size_t at, std::size_t n);
  bool refill();
  void finish();
  [[noreturn]] void fail_data() const;

  std::shared_ptr<const io::RandomSource> source_;
  std::uint64_t file_size_;
  std::uint32_t expected_crc_;
  bool deflated_;
  std::uint64_t in_pos_;      // next compressed byte to fetch
  std::uint64_t in_left_;     // compressed bytes not fetched yet
  std::uint64_t compressed_;  // the member's compressed size
  std::string name_;          // for the "part" of an error, never shown itself
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool stream_end_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool closed_ = false;
  std::unique_ptr<char[]> in_buf_;
  std::unique_ptr<inflate_state> inflate_;
};

// The archive's central directory and the means to open its members.
// Thread safety: entries() and open() from any thread; close() once.
class ZipReader {
 public:
  // Reads the end record and the whole central directory. Throws
  // E_FILE_CORRUPT "bad_zip" on anything damaged, on members that overlap
  // and on a source failure.
  explicit ZipReader(std::shared_ptr<const io::RandomSource> source);

  // Every directory entry, in directory order, repeated names included.
  const std::vector<ZipInfo>& entries() const { return entries_; }

  // Checks the local header and returns the member's stream. Throws
  // E_FILE_CORRUPT "bad_part" (bad header, other name, encrypted, unknown
  // method, source failure), and E_INTERNAL "zip_closed" after close().
  std::unique_ptr<MemberStream> open(const ZipInfo& info) const;

  // Later opens are refused; open streams keep working.
  void close();
  bool closed() const;

 private:
  std::shared_ptr<const io::RandomSource> source_;
  std::vector<ZipInfo> entries_;
  std::atomic<bool> closed_{false};
};

// A package member's uncompressed bytes. Closes the member stream when
// destroyed.
class MemberSource final : public io::ByteSource {
 public:
  explicit MemberSource(std::unique_ptr<MemberStream> stream);
  ~MemberSource() override;
  std::string read(std::size_t n) override;
  void read_into(std::string& out, std::size_t n) override;
  std::size_t read_append(std::string& out, std::size_t n) override;

 private:
  std::unique_ptr<MemberStream> stream_;
};

}  // namespace morva::core::formats::container
