#include "morva/core/formats/container/zipwriter.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "morva/base/bytes.hpp"
#include "morva/core/formats/container/reasons.hpp"

namespace morva::core::formats::container {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kDosTime = 0;                        // 00:00:00
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::size_t kChunk = 64 * 1024;

class Out {
 public:
  Out& u16(std::uint32_t v) {
    base::append_le16(b_, static_cast<std::uint16_t>(v));
    return *this;
  }
  Out& u32(std::uint32_t v) {
    base::append_le32(b_, v);
    return *this;
  }
  Out& u64(std::uint64_t v) {
    base::append_le64(b_, v);
    return *this;
  }
  Out& str(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  std::span<const std::uint8_t> span() const { return b_; }
  std::size_t size() const { return b_.size(); }

 private:
  std::vector<std::uint8_t> b_;
};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// ---- ZipWriter ---------------------------------------------------------------

struct ZipWriter::Deflater {
  z_stream zs{};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kChunk);
  explicit Deflater(int level) {
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      raise_error(ErrorCode::OUT_OF_MEMORY);
    }
  }
  ~Deflater() { deflateEnd(&zs); }
};

ZipWriter::ZipWriter(io::SeekableSink& sink) : sink_(&sink) {}

ZipWriter::ZipWriter(const std::filesystem::path& path)
    : file_(std::make_unique<io::FileSink>(path, reason::ZIP_WRITE)), sink_(file_.get()) {}

ZipWriter::~ZipWriter() {
  if (closed_) return;
  try {
    sink_->abandon();
  } catch (...) {
    // Nothing more can be done about an output that is dropped anyway.
  }
}

void ZipWriter::emit(std::span<const std::uint8_t> bytes) {
  sink_->write(as_chars(bytes));
  position_ += bytes.size();
}

void ZipWriter::start_entry(std::string_view name, ZipMethod method, bool zip64) {
  if (closed_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (open_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (name.empty()) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (name.size() > 0xFFFF) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (!names_.insert(std::string(name)).second)
    raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  Entry e;
  e.name = std::string(name);
  e.method = method;
  e.offset = position_;
  e.local_zip64 = zip64;
  Out h;
  h.u32(0x04034b50)
      .u16(zip64 ? 45 : 20)
      .u16(is_ascii(name) ? 0 : 0x0800)
      .u16(static_cast<std::uint16_t>(method))
      .u16(kDosTime)
      .u16(kDosDate)
      .u32(0)  // CRC, patched
      .u32(zip64 ? kMax32 : 0)
      .u32(zip64 ? kMax32 : 0)
      .u16(static_cast<std::uint32_t>(name.size()))
      .u16(zip64 ? 20 : 0)
      .str(name);
  if (zip64) h.u16(0x0001).u16(16).u64(0).u64(0);
  entries_.push_back(std::move(e));
  emit(h.span());
  open_ = true;
  crc_ = 0;
  in_size_ = 0;
  out_size_ = 0;
}

void ZipWriter::add(std::string_view name, std::string_view data, ZipMethod method, int level) {
  // Incompressible data can come out slightly longer than it went in.
  begin(name, method, level, data.size() + data.size() / 1000 + 1024 >= kMax32);
  write(data);
  end();
}

void ZipWriter::begin(std::string_view name, ZipMethod method, int level, bool zip64) {
  start_entry(name, method, zip64);
  raw_ = false;
  deflater_.reset();
  if (method == ZipMethod::DEFLATED) deflater_ = std::make_unique<Deflater>(level);
}

void ZipWriter::write(std::string_view data) {
  if (!open_ || raw_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (data.empty()) return;
  crc_ = static_cast<std::uint32_t>(
      crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  in_size_ += data.size();
  if (!deflater_) {
    emit(as_bytes(data));
    out_size_ += data.size();
    return;
  }
  z_stream& zs = deflater_->zs;
  // zlib counts in 32-bit units; feed big pieces in slices.
  while (!data.empty()) {
    std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(piece);
    while (zs.avail_in > 0) {
      zs.next_out = deflater_->out.data();
      zs.avail_out = static_cast<uInt>(deflater_->out.size());
      deflate(&zs, Z_NO_FLUSH);
      std::size_t n = deflater_->out.size() - zs.avail_out;
      if (n) {
        emit({deflater_->out.data(), n});
        out_size_ += n;
      }
    }
    data.remove_prefix(piece);
  }
}

void ZipWriter::begin_raw(std::string_view name, const ZipRawMember& member) {
  bool zip64 = member.compressed_size >= kMax32 || member.uncompressed_size >= kMax32;
  start_entry(name, member.method, zip64);
  raw_ = true;
  Entry& e = entries_.back();
  e.crc32 = member.crc32;
  e.compressed = member.compressed_size;
  e.uncompressed = member.uncompressed_size;
}

void ZipWriter::write_raw(std::span<const std::uint8_t> bytes) {
  if (!open_ || !raw_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (out_size_ + bytes.size() > entries_.back().compressed) {
    raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  }
  emit(bytes);
  out_size_ += bytes.size();
}

void ZipWriter::end() {
  if (!open_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  Entry& e = entries_.back();
  if (raw_) {
    if (out_size_ != e.compressed) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  } else {
    if (deflater_) {
      z_stream& zs = deflater_->zs;
      zs.next_in = nullptr;
      zs.avail_in = 0;
      int rc;
      do {
        zs.next_out = deflater_->out.data();
        zs.avail_out = static_cast<uInt>(deflater_->out.size());
        rc = deflate(&zs, Z_FINISH);
        std::size_t n = deflater_->out.size() - zs.avail_out;
        if (n) {
          emit({deflater_->out.data(), n});
          out_size_ += n;
        }
      } while (rc == Z_OK);
      deflater_.reset();
    }
    e.crc32 = crc_;
    e.compressed = out_size_;
    e.uncompressed = in_size_;
    if (!e.local_zip64 && (e.compressed >= kMax32 || e.uncompressed >= kMax32)) {
      // Only a member declared ZIP64 from the start may grow this big.
      raise_error(ErrorCode::WRITE_FAILED, reason::ZIP_WRITE);
    }
  }
  open_ = false;
  raw_ = false;
  finish_entry();
}

void ZipWriter::finish_entry() {
  const Entry& e = entries_.back();
  Out crc;
  crc.u32(e.crc32);
  Out sizes;
  if (e.local_zip64) {
    sink_->write_at(e.offset + 14, as_chars(crc.span()));
    sizes.u64(e.uncompressed).u64(e.compressed);
    sink_->write_at(e.offset + 30 + e.name.size() + 4, as_chars(sizes.span()));
  } else {
    crc.u32(static_cast<std::uint32_t>(e.compressed))
        .u32(static_cast<std::uint32_t>(e.uncompressed));
    sink_->write_at(e.offset + 14, as_chars(crc.span()));
  }
}

void ZipWriter::write_central_directory() {
  std::uint64_t cd_offset = position_;
  for (const Entry& e : entries_) {
    bool big_u = e.uncompressed >= kMax32;
    bool big_c = e.compressed >= kMax32;
    bool big_o = e.offset >= kMax32;
    Out extra;
    if (big_u || big_c || big_o) {
      Out fields;
      if (big_u) fields.u64(e.uncompressed);
      if (big_c) fields.u64(e.compressed);
      if (big_o) fields.u64(e.offset);
      extra.u16(0x0001).u16(static_cast<std::uint32_t>(fields.size()));
      extra.str(
          std::string_view(reinterpret_cast<const char*>(fields.span().data()), fields.size()));
    }
    bool zip64 = e.local_zip64 || extra.size() > 0;
    Out c;
    c.u32(0x02014b50)
        .u16(45)
        .u16(zip64 ? 45 : 20)
        .u16(is_ascii(e.name) ? 0 : 0x0800)
        .u16(static_cast<std::uint16_t>(e.method))
        .u16(kDosTime)
        .u16(kDosDate)
        .u32(e.crc32)
        .u32(big_c ? kMax32 : static_cast<std::uint32_t>(e.compressed))
        .u32(big_u ? kMax32 : static_cast<std::uint32_t>(e.uncompressed))
        .u16(static_cast<std::uint32_t>(e.name.size()))
        .u16(static_cast<std::uint32_t>(extra.size()))
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(0)  // external attributes
        .u32(big_o ? kMax32 : static_cast<std::uint32_t>(e.offset))
        .str(e.name);
    emit(c.span());
    emit(extra.span());
  }
  std::uint64_t cd_size = position_ - cd_offset;
  std::uint64_t count = entries_.size();
  bool zip64 = count > 0xFFFF || cd_size >= kMax32 || cd_offset >= kMax32;
  if (zip64) {
    std::uint64_t record_offset = position_;
    Out z;
    z.u32(0x06064b50)
        .u64(44)
        .u16(45)
        .u16(45)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(cd_size)
        .u64(cd_offset);
    z.u32(0x07064b50).u32(0).u64(record_offset).u32(1);
    emit(z.span());
  }
  Out end;
  end.u32(0x06054b50)
      .u16(0)
      .u16(0)
      .u16(zip64 && count > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count))
      .u16(zip64 && count > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count))
      .u32(cd_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_size))
      .u32(cd_offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_offset))
      .u16(0);
  emit(end.span());
}

void ZipWriter::close() {
  if (closed_) return;
  if (open_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  write_central_directory();
  sink_->commit();
  closed_ = true;
}

}  // namespace morva::core::formats::container
