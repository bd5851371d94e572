#include "morva/core/formats/container/zipread.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "morva/base/bytes.hpp"
#include "morva/base/codepages.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/cp437_generated.hpp"
#include "morva/core/formats/container/crc32.hpp"
#include "morva/core/formats/container/reasons.hpp"

namespace morva::core::formats::container {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kInputChunk = 64 * 1024;
// The pieces in which a member's stored bytes are handed out as they are.
constexpr std::size_t kStoredPiece = 1024 * 1024;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagPatched = 0x0020;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

// The archive's fields are little-endian.
constexpr auto* u16 = &base::load_le16<char>;
constexpr auto* u32 = &base::load_le32<char>;
constexpr auto* u64 = &base::load_le64<char>;

// A read of the archive's source. A failure of the source is the archive's
// damage: "bad_zip" while the directory is read (no part), "bad_part" with
// the member's folder while a member is.
std::size_t read_source(const io::RandomSource& source, std::uint64_t offset, char* out,
                        std::size_t n, std::optional<std::string_view> part) {
  try {
    return source.read_at(offset, out, n);
  } catch (const MorvaError&) {
    if (part) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, *part);
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
  }
}

// Reads exactly `n` bytes at `offset`, or fails as read_source does.
std::string read_exact(const io::RandomSource& source, std::uint64_t offset, std::size_t n,
                       std::optional<std::string_view> part = std::nullopt) {
  std::string out(n, '\0');
  if (n != 0 && read_source(source, offset, out.data(), n, part) != n) {
    if (part) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, *part);
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
  }
  return out;
}

std::string decode_name(std::string_view raw, bool utf8) {
  std::string name;
  if (utf8) {
    if (!base::is_strict_utf8(raw)) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
    name.assign(raw);
  } else {
    name.reserve(raw.size());
    for (char c : raw) {
      const auto b = static_cast<unsigned char>(c);
      base::append_utf8(name, b < 0x80 ? char32_t(b) : char32_t(detail::kCp437High[b - 0x80]));
    }
  }
  // A NUL ends the name, as in the reference reader.
  if (const auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  return name;
}

// Applies the ZIP64 extended information field to the sizes and offset that
// the fixed header stores as all-ones.
void apply_extra(std::string_view extra, ZipInfo& info) {
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::uint16_t len = u16(extra.data() + 2);
    if (std::size_t{len} + 4 > extra.size()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
    std::string_view data = extra.substr(4, len);
    if (id == 0x0001) {
      auto take = [&data](std::uint64_t& field) {
        if (data.size() < 8) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
        field = u64(data.data());
        data.remove_prefix(8);
      };
      if (info.file_size == 0xFFFFFFFFu) take(info.file_size);
      if (info.compress_size == 0xFFFFFFFFu) take(info.compress_size);
      if (info.header_offset == 0xFFFFFFFFu) take(info.header_offset);
    }
    extra.remove_prefix(std::size_t{len} + 4);
  }
}

// Refuses members whose local header and data overlap another member's. A
// small archive whose members share one stream inflates the same bytes once
// per member (such archives were built as bombs); no writer lays out a valid
// archive that way. A member takes at least its fixed local header, its name
// (the local header repeats the directory's, which open() checks) and its
// compressed data from its header offset; the local extra field and a data
// descriptor only add to that, so spans measured so never overlap in a valid
// archive. Equal offsets overlap. Offsets already include any prepended data.
void refuse_overlaps(const std::vector<ZipInfo>& entries) {
  const auto add = [](std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [start, end)
  spans.reserve(entries.size());
  for (const ZipInfo& info : entries) {
    spans.emplace_back(
        info.header_offset,
        add(add(info.header_offset, kLocalSize + info.raw_name.size()), info.compress_size));
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by start, the spans are disjoint exactly when each starts at or
  // after the end of the one before.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
  }
}

}  // namespace

// ---- sources ---------------------------------------------------------------

// ---- central directory -----------------------------------------------------

ZipReader::ZipReader(std::shared_ptr<const io::RandomSource> source) : source_(std::move(source)) {
  const std::uint64_t size = source_->size();
  if (size < kEndSize) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);

  // The end record is the last signature in the final 64 KiB + 22 bytes.
  const std::size_t tail_len =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  const std::uint64_t tail_start = size - tail_len;
  const std::string tail = read_exact(*source_, tail_start, tail_len);
  std::size_t found = std::string::npos;
  for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (u32(tail.data() + i) == kEndSig) {
      found = i;
      break;
    }
  }
  if (found == std::string::npos) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
  const char* end = tail.data() + found;
  const std::uint64_t end_pos = tail_start + found;
  std::uint64_t cd_size = u32(end + 12);
  std::uint64_t cd_offset = u32(end + 16);
  std::uint64_t region_start = end_pos;

  if (end_pos >= kZip64LocatorSize) {
    const std::string loc = read_exact(*source_, end_pos - kZip64LocatorSize, kZip64LocatorSize);
    if (u32(loc.data()) == kZip64LocatorSig) {
      if (u32(loc.data() + 4) != 0 || u32(loc.data() + 16) > 1) {
        raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
      }
      // The record normally lies just before the locator; a record with
      // extensible data is found through the locator's own offset.
      const std::uint64_t stated = u64(loc.data() + 8);
      std::uint64_t record_pos = UINT64_MAX;
      std::string record;
      const std::uint64_t locator_pos = end_pos - kZip64LocatorSize;
      if (locator_pos >= kZip64EndSize) {
        record = read_exact(*source_, locator_pos - kZip64EndSize, kZip64EndSize);
        if (u32(record.data()) == kZip64EndSig) record_pos = locator_pos - kZip64EndSize;
      }
      if (record_pos == UINT64_MAX && stated <= locator_pos &&
          locator_pos - stated >= kZip64EndSize) {
        record = read_exact(*source_, stated, kZip64EndSize);
        if (u32(record.data()) == kZip64EndSig) record_pos = stated;
      }
      if (record_pos == UINT64_MAX) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
      cd_size = u64(record.data() + 40);
      cd_offset = u64(record.data() + 48);
      region_start = record_pos;
    }
  }

  // Data prepended to the archive shifts every offset by the same amount.
  if (cd_size > region_start || cd_offset > region_start - cd_size) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
  }
  const std::uint64_t concat = region_start - cd_size - cd_offset;
  const std::string cd =
      read_exact(*source_, cd_offset + concat, static_cast<std::size_t>(cd_size));

  std::size_t pos = 0;
  while (pos < cd.size()) {
    if (cd.size() - pos < kCentralSize) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
    const char* h = cd.data() + pos;
    if (u32(h) != kCentralSig) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
    const std::size_t name_len = u16(h + 28);
    const std::size_t extra_len = u16(h + 30);
    const std::size_t comment_len = u16(h + 32);
    if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len) {
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
    }
    ZipInfo info;
    info.flag_bits = u16(h + 8);
    info.compress_type = u16(h + 10);
    const std::uint16_t t = u16(h + 12);
    const std::uint16_t d = u16(h + 14);
    info.date_time = {(d >> 9) + 1980, (d >> 5) & 0xF,  d & 0x1F,
                      t >> 11,         (t >> 5) & 0x3F, (t & 0x1F) * 2};
    info.crc = u32(h + 16);
    info.compress_size = u32(h + 20);
    info.file_size = u32(h + 24);
    info.external_attr = u32(h + 38);
    info.header_offset = u32(h + 42);
    info.raw_name.assign(h + kCentralSize, name_len);
    apply_extra(std::string_view(h + kCentralSize + name_len, extra_len), info);
    info.filename = decode_name(info.raw_name, (info.flag_bits & kFlagUtf8) != 0);
    if (info.header_offset > UINT64_MAX - concat)
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ZIP);
    info.header_offset += concat;
    entries_.push_back(std::move(info));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  refuse_overlaps(entries_);
}

std::unique_ptr<MemberStream> ZipReader::open(const ZipInfo& info) const {
  if (closed()) raise_error(ErrorCode::INTERNAL, reason::ZIP_CLOSED);
  if (info.flag_bits & (kFlagEncrypted | kFlagStrongEncryption)) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  }
  if (info.flag_bits & kFlagPatched)
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  if (info.compress_type != 0 && info.compress_type != 8) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  }
  const std::uint64_t size = source_->size();
  if (info.header_offset > size || size - info.header_offset < kLocalSize) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  }
  const std::string head = read_exact(*source_, info.header_offset, kLocalSize, info.filename);
  if (u32(head.data()) != kLocalSig)
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  const std::size_t name_len = u16(head.data() + 26);
  const std::size_t extra_len = u16(head.data() + 28);
  if (name_len != info.raw_name.size())
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  const std::string name =
      read_exact(*source_, info.header_offset + kLocalSize, name_len, info.filename);
  if (name != info.raw_name) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, info.filename);
  const std::uint64_t data_offset = info.header_offset + kLocalSize + name_len + extra_len;
  return std::make_unique<MemberStream>(source_, info, data_offset);
}

void ZipReader::close() {
  closed_.store(true, std::memory_order_release);
}

bool ZipReader::closed() const {
  return closed_.load(std::memory_order_acquire);
}

// ---- member streams --------------------------------------------------------

MemberStream::MemberStream(std::shared_ptr<const io::RandomSource> source, const ZipInfo& info,
                           std::uint64_t data_offset)
    : source_(std::move(source)),
      file_size_(info.file_size),
      expected_crc_(info.crc),
      deflated_(info.compress_type == 8),
      in_pos_(data_offset),
      in_left_(info.compress_size),
      compressed_(info.compress_size),
      name_(info.filename) {
  if (deflated_) {
    in_buf_ = std::make_unique_for_overwrite<char[]>(kInputChunk);
    inflate_ = std::make_unique<inflate_state>();
    isal_inflate_init(inflate_.get());  // raw deflate, 32 KiB window
  }
}

MemberStream::~MemberStream() {
  close();
}

void MemberStream::close() {
  if (inflate_) {
    // Its window and buffers hold the member's text.
    base::cleanse(inflate_.get(), sizeof(inflate_state));
    inflate_.reset();
  }
  in_buf_.reset();
  closed_ = true;
}

void InflatePoint::wipe() {
  base::cleanse_capacity(state);
  state.clear();
}

std::optional<InflatePoint> MemberStream::point() const {
  if (!deflated_ || closed_ || failed_ || stream_end_ || finished_) return std::nullopt;
  // The inflater holds no pointer of its own: next_in and next_out are set
  // anew before every call, so its bytes are the whole state.
  InflatePoint at{.consumed = compressed_ - in_left_ - inflate_->avail_in,
                  .produced = produced_,
                  .crc = crc_,
                  .state = std::string(sizeof(inflate_state), '\0')};
  std::memcpy(at.state.data(), inflate_.get(), sizeof(inflate_state));
  return at;
}

void MemberStream::resume(const InflatePoint& at) {
  if (!deflated_ || closed_ || produced_ != 0 || at.state.size() != sizeof(inflate_state) ||
      at.consumed > in_left_ || at.produced > file_size_) {
    raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  }
  std::memcpy(inflate_.get(), at.state.data(), sizeof(inflate_state));
  inflate_->next_in = nullptr;
  inflate_->avail_in = 0;
  inflate_->next_out = nullptr;
  inflate_->avail_out = 0;
  in_pos_ += at.consumed;
  in_left_ -= at.consumed;
  produced_ = at.produced;
  crc_ = at.crc;
}

std::size_t MemberStream::read(char* out, std::size_t n) {
  if (closed_) raise_error(ErrorCode::INTERNAL, reason::ZIP_CLOSED);
  if (failed_) fail_data();
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, file_size_ - produced_));
  try {
    const std::size_t got = want == 0   ? 0
                            : deflated_ ? read_deflated(out, want)
                                        : read_stored(out, want);
    crc_ = crc32_update(crc_, out, got);
    produced_ += got;
    if (produced_ == file_size_ && !finished_) finish();
    return got;
  } catch (const MorvaError&) {
    failed_ = true;
    throw;
  }
}

std::string MemberStream::read(std::size_t n) {
  std::string out;
  read_append(out, n);
  return out;
}

std::size_t MemberStream::read_at(std::string& out, std::size_t at, std::size_t n) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, file_size_ - produced_));
  // Bytes the string holds already are written over as they stand.
  if (out.size() < at + want) out.resize(at + want);
  const std::size_t got = read(out.data() + at, want);
  out.resize(at + got);
  if (got == 0 && !finished_) read(nullptr, 0);
  return got;
}

std::size_t MemberStream::read_append(std::string& out, std::size_t n) {
  return read_at(out, out.size(), n);
}

std::size_t MemberStream::read_into(std::string& out, std::size_t n) {
  return read_at(out, 0, n);
}

std::string MemberStream::read_all() {
  // Grows with the data actually produced, never with the declared size alone.
  std::string out;
  constexpr std::size_t kStep = 1 << 20;
  for (;;) {
    const std::size_t old = out.size();
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(kStep, file_size_ - produced_));
    if (step == 0) {
      if (!finished_) read(nullptr, 0);
      return out;
    }
    out.resize(old + step);
    out.resize(old + read(out.data() + old, step));
  }
}

std::size_t MemberStream::read_stored(char* out, std::size_t n) {
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, in_left_));
  const std::size_t got = take == 0 ? 0 : read_source(*source_, in_pos_, out, take, name_);
  in_pos_ += got;
  in_left_ -= got;
  if (got < n) fail_data();
  return got;
}

bool MemberStream::refill() {
  if (in_left_ == 0) return false;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, in_left_));
  const std::size_t got = read_source(*source_, in_pos_, in_buf_.get(), take, name_);
  if (got == 0) fail_data();
  in_pos_ += got;
  in_left_ -= got;
  inflate_->next_in = reinterpret_cast<std::uint8_t*>(in_buf_.get());
  inflate_->avail_in = static_cast<std::uint32_t>(got);
  return true;
}

MemberStream::Step MemberStream::inflate_into(char* out, std::size_t n) {
  inflate_state& z = *inflate_;
  // Inflate may hold decoded bytes after the last input is consumed, so it is
  // called even when no input is left.
  if (z.avail_in == 0) refill();
  const std::uint32_t had = z.avail_in;
  const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(n, 1u << 30));
  z.next_out = reinterpret_cast<std::uint8_t*>(out);
  z.avail_out = room;
  if (isal_inflate(&z) != ISAL_DECOMP_OK) fail_data();
  return Step{.produced = room - z.avail_out,
              .stalled = room == z.avail_out && z.avail_in == had,
              .ended = z.block_state == ISAL_BLOCK_FINISH};
}

std::size_t MemberStream::read_deflated(char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (stream_end_) fail_data();
    const Step step = inflate_into(out + done, n - done);
    done += step.produced;
    stream_end_ = step.ended;
    // Without progress the input ran out (or cannot be decoded) before the
    // declared size was reached.
    if (step.stalled && !step.ended) fail_data();
  }
  return done;
}

void MemberStream::each_stored(
    const std::function<void(std::span<const std::uint8_t>)>& visit) const {
  if (closed_) raise_error(ErrorCode::INTERNAL, reason::ZIP_CLOSED);
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(kStoredPiece, compressed_)));
  const std::uint64_t start = in_pos_ - (compressed_ - in_left_);
  for (std::uint64_t done = 0; done < compressed_;) {
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), compressed_ - done));
    const std::size_t got =
        read_source(*source_, start + done, reinterpret_cast<char*>(piece.data()), take, name_);
    if (got == 0) fail_data();
    visit(std::span<const std::uint8_t>(piece.data(), got));
    done += got;
  }
}

void MemberStream::finish() {
  if (deflated_ && !stream_end_) {
    // All declared bytes are out: the stream may only end now. Output beyond
    // the declared size is a damaged (or hostile) member. A stream that simply
    // stops without its end marker is accepted, as the reference reader does.
    char probe = 0;
    for (;;) {
      const Step step = inflate_into(&probe, 1);
      if (step.produced != 0) fail_data();
      if (step.ended) break;
      if (step.stalled) {
        if (inflate_->avail_in != 0) fail_data();
        break;  // out of input
      }
    }
    stream_end_ = true;
  } else if (!deflated_ && in_left_ != 0) {
    fail_data();
  }
  if (crc_ != expected_crc_) fail_data();
  finished_ = true;
}

void MemberStream::fail_data() const {
  raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_PART, name_);
}

MemberSource::MemberSource(std::unique_ptr<MemberStream> stream) : stream_(std::move(stream)) {}

MemberSource::~MemberSource() {
  if (stream_) stream_->close();
}

std::string MemberSource::read(std::size_t n) {
  return stream_->read(n);
}

void MemberSource::read_into(std::string& out, std::size_t n) {
  stream_->read_into(out, n);
}

std::size_t MemberSource::read_append(std::string& out, std::size_t n) {
  return stream_->read_append(out, n);
}

}  // namespace morva::core::formats::container
