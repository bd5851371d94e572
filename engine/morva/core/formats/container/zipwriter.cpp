#include "morva/core/formats/container/zipwriter.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/core/formats/container/crc32.hpp"
#include "morva/core/formats/container/reasons.hpp"

namespace morva::core::formats::container {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Version made by: 4.5, on MS-DOS or, for attributes that hold a Unix mode, on
// Unix.
constexpr std::uint16_t kMadeByDos = 45;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 45;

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

// MS-DOS date and time fields, each part clamped to what they can hold.
std::uint16_t dos_date(const ZipDateTime& t) {
  int year = std::clamp(t.year, 1980, 2107) - 1980;
  return static_cast<std::uint16_t>((year << 9) | (std::clamp(t.month, 1, 12) << 5) |
                                    std::clamp(t.day, 1, 31));
}

std::uint16_t dos_time(const ZipDateTime& t) {
  return static_cast<std::uint16_t>((std::clamp(t.hour, 0, 23) << 11) |
                                    (std::clamp(t.minute, 0, 59) << 5) |
                                    (std::clamp(t.second, 0, 59) / 2));
}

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

// ---- Piece compression ------------------------------------------------------

// One piece of a member's input: the dictionary (the input just before it) and
// the piece itself in one buffer, and, once compressed, its deflate bytes.
struct Piece {
  std::vector<std::uint8_t> input;
  std::size_t dict = 0;
  bool last = false;
  int level = 6;
  std::vector<std::uint8_t> out;
  std::uint32_t crc = 0;
  std::exception_ptr error;
  bool done = false;  // guarded by the pool's mutex while workers run
};

// A deflate stream kept from piece to piece: a reset is far cheaper than a new
// stream, and gives the same bytes.
class Compressor {
 public:
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (ready_) deflateEnd(&zs_);
  }

  void run(Piece& p) {
    if (ready_ && level_ != p.level) {
      deflateEnd(&zs_);
      ready_ = false;
    }
    if (!ready_) {
      zs_ = z_stream{};
      const int rc = deflateInit2(&zs_, p.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      if (rc == Z_STREAM_ERROR) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);  // the level
      if (rc != Z_OK) raise_error(ErrorCode::OUT_OF_MEMORY);
      ready_ = true;
      level_ = p.level;
    } else if (deflateReset(&zs_) != Z_OK) {
      raise_error(ErrorCode::INTERNAL, reason::ZIP_DEFLATE);
    }
    if (p.dict > 0 &&
        deflateSetDictionary(&zs_, p.input.data(), static_cast<uInt>(p.dict)) != Z_OK) {
      raise_error(ErrorCode::INTERNAL, reason::ZIP_DEFLATE);
    }
    const std::size_t n = p.input.size() - p.dict;
    Bytef* in = p.input.data() + p.dict;
    p.crc = crc32_update(0, in, n);
    // A sync flush adds a few bytes that the bound does not count.
    p.out.resize(deflateBound(&zs_, static_cast<uLong>(n)) + 64);
    zs_.next_in = in;
    zs_.avail_in = static_cast<uInt>(n);
    zs_.next_out = p.out.data();
    zs_.avail_out = static_cast<uInt>(p.out.size());
    const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) raise_error(ErrorCode::INTERNAL, reason::ZIP_DEFLATE);
      if (p.last ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out > 0)) break;
      if (zs_.avail_out == 0) {
        const std::size_t used = p.out.size();
        p.out.resize(used * 2);
        zs_.next_out = p.out.data() + used;
        zs_.avail_out = static_cast<uInt>(p.out.size() - used);
      }
    }
    p.out.resize(p.out.size() - zs_.avail_out);
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
  int level_ = 0;
};

}  // namespace

// Cuts a member's input into pieces, has them compressed (on the workers, or
// here when there are none), and hands the results to the writer in order.
class ZipWriter::Pieces {
 public:
  Pieces(unsigned threads, std::size_t piece_size) : threads_(threads), piece_size_(piece_size) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  ~Pieces() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void begin(int level) {
    discard();
    failed_ = nullptr;
    level_ = level;
    current_ = fresh_piece();
    current_->level = level;
  }

  // A member that failed once stays failed: writing on past a lost piece
  // would give a stream with a hole in it.
  void write(ZipWriter& w, std::string_view data) {
    check();
    try {
      append(w, data);
    } catch (...) {
      fail();
      throw;
    }
  }

  void end(ZipWriter& w) {
    check();
    try {
      current_->last = true;
      submit(w, std::move(current_));
      drain(w, 0);
      // Kept for the pieces of one member: most members after a big one are small.
      spare_.clear();
    } catch (...) {
      fail();
      throw;
    }
  }

 private:
  static constexpr std::size_t kWindow = 32 * 1024;

  void check() const {
    if (failed_) std::rethrow_exception(failed_);
    if (!current_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  }

  void fail() {
    failed_ = std::current_exception();
    current_.reset();
  }

  void append(ZipWriter& w, std::string_view data) {
    while (!data.empty()) {
      std::size_t filled = current_->input.size() - current_->dict;
      if (filled == piece_size_) {
        next_piece(w);
        filled = 0;
      }
      std::size_t take = std::min(piece_size_ - filled, data.size());
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
      current_->input.insert(current_->input.end(), bytes, bytes + take);
      data.remove_prefix(take);
    }
  }

  // The current piece is full and more input follows: it goes with a sync
  // flush, and the next one is primed with the input just before it.
  void next_piece(ZipWriter& w) {
    std::unique_ptr<Piece> next = fresh_piece();
    next->level = level_;
    const std::vector<std::uint8_t>& prev = current_->input;
    const std::size_t dict = std::min(kWindow, prev.size());
    next->input.reserve(dict + piece_size_);
    next->input.insert(next->input.end(), prev.end() - static_cast<std::ptrdiff_t>(dict),
                       prev.end());
    next->dict = dict;
    submit(w, std::exchange(current_, std::move(next)));
  }

  void submit(ZipWriter& w, std::unique_ptr<Piece> piece) {
    if (threads_ <= 1 || (piece->last && pending_.empty())) {
      inline_.run(*piece);
      w.emit_piece(piece->out, piece->crc, piece->input.size() - piece->dict);
      recycle(std::move(piece));
      return;
    }
    while (workers_.size() < threads_) workers_.emplace_back([this] { work(); });
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(piece.get());
      pending_.push_back(std::move(piece));
    }
    work_.notify_one();
    drain(w, static_cast<std::size_t>(threads_) + 2);
  }

  // Writes the finished pieces at the front, and waits for more until no more
  // than `keep` are in flight.
  void drain(ZipWriter& w, std::size_t keep) {
    std::unique_lock lock(mutex_);
    while (!pending_.empty() && (pending_.front()->done || pending_.size() > keep)) {
      done_.wait(lock, [&] { return pending_.front()->done; });
      std::unique_ptr<Piece> piece = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      if (piece->error) std::rethrow_exception(piece->error);
      w.emit_piece(piece->out, piece->crc, piece->input.size() - piece->dict);
      recycle(std::move(piece));
      lock.lock();
    }
  }

  // A piece to fill: one written out before when there is one, its buffers'
  // memory ready, where fresh memory is cleared by the system page by page
  // as it is first written.
  std::unique_ptr<Piece> fresh_piece() {
    if (spare_.empty()) return std::make_unique<Piece>();
    std::unique_ptr<Piece> piece = std::move(spare_.back());
    spare_.pop_back();
    piece->input.clear();
    piece->out.clear();
    piece->dict = 0;
    piece->last = false;
    piece->crc = 0;
    piece->error = nullptr;
    piece->done = false;
    return piece;
  }

  // Keeps a written piece for a later one, as many as can be in flight.
  void recycle(std::unique_ptr<Piece> piece) {
    if (spare_.size() < static_cast<std::size_t>(threads_) + 3) spare_.push_back(std::move(piece));
  }

  // Drops what a failed member left in flight; a piece a worker holds is
  // waited for, since the worker still writes into it.
  void discard() {
    std::unique_lock lock(mutex_);
    for (Piece* piece : queue_) piece->done = true;  // no worker took it
    queue_.clear();
    done_.wait(lock, [&] {
      return std::all_of(pending_.begin(), pending_.end(), [](const auto& p) { return p->done; });
    });
    pending_.clear();
  }

  void work() {
    Compressor compressor;
    for (;;) {
      Piece* piece;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        piece = queue_.front();
        queue_.pop_front();
      }
      try {
        compressor.run(*piece);
      } catch (...) {
        piece->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        piece->done = true;
      }
      done_.notify_all();
    }
  }

  const unsigned threads_;
  const std::size_t piece_size_;
  int level_ = 6;
  Compressor inline_;
  std::unique_ptr<Piece> current_;
  std::exception_ptr failed_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Piece*> queue_;                    // waiting for a worker
  std::deque<std::unique_ptr<Piece>> pending_;  // in flight, in member order
  std::vector<std::unique_ptr<Piece>> spare_;   // written out, the writer's own
  bool stop_ = false;
  std::vector<std::thread> workers_;  // last member: joined before the rest goes
};

// ---- ZipWriter ---------------------------------------------------------------

namespace {

unsigned thread_count(unsigned asked) {
  if (asked > 0) return std::min(asked, 64u);
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::size_t piece_size(std::size_t asked) {
  if (asked == 0) return ZipWriterOptions{}.piece_size;
  return std::min<std::size_t>(asked, std::size_t{64} << 20);
}

}  // namespace

ZipWriter::ZipWriter(io::SeekableSink& sink, ZipWriterOptions options)
    : sink_(&sink),
      pieces_(std::make_unique<Pieces>(thread_count(options.threads),
                                       piece_size(options.piece_size))) {}

ZipWriter::ZipWriter(const std::filesystem::path& path, ZipWriterOptions options)
    : file_(std::make_unique<io::FileSink>(path, reason::ZIP_WRITE)),
      sink_(file_.get()),
      pieces_(std::make_unique<Pieces>(thread_count(options.threads),
                                       piece_size(options.piece_size))) {}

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

void ZipWriter::start_entry(std::string_view name, ZipMethod method, bool zip64,
                            const ZipStamp& stamp) {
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
  e.dos_time = dos_time(stamp.date_time);
  e.dos_date = dos_date(stamp.date_time);
  e.external_attr = stamp.external_attr;
  Out h;
  h.u32(0x04034b50)
      .u16(zip64 ? 45 : 20)
      .u16(is_ascii(name) ? 0 : 0x0800)
      .u16(static_cast<std::uint16_t>(method))
      .u16(e.dos_time)
      .u16(e.dos_date)
      .u32(0)  // CRC, patched
      .u32(zip64 ? kMax32 : 0)
      .u32(zip64 ? kMax32 : 0)
      .u16(static_cast<std::uint32_t>(name.size()))
      .u16(zip64 ? 20 : 0)
      .str(name);
  if (zip64) h.u16(0x0001).u16(16).u64(0).u64(0);
  entries_.push_back(std::move(e));
  emit(h.span());
  entries_.back().data_offset = position_;
  open_ = true;
  crc_ = 0;
  in_size_ = 0;
  out_size_ = 0;
}

void ZipWriter::add(std::string_view name, std::string_view data, ZipMethod method, int level,
                    const ZipStamp& stamp) {
  // Incompressible data can come out slightly longer than it went in.
  begin(name, method, level, data.size() + data.size() / 1000 + 1024 >= kMax32, stamp);
  write(data);
  end();
}

void ZipWriter::begin(std::string_view name, ZipMethod method, int level, bool zip64,
                      const ZipStamp& stamp) {
  start_entry(name, method, zip64, stamp);
  raw_ = false;
  deflating_ = method == ZipMethod::DEFLATED;
  if (deflating_) pieces_->begin(level);
}

void ZipWriter::write(std::string_view data) {
  if (!open_ || raw_) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  if (data.empty()) return;
  in_size_ += data.size();
  if (deflating_) {
    pieces_->write(*this, data);
    return;
  }
  crc_ = crc32_update(crc_, data.data(), data.size());
  emit(as_bytes(data));
  out_size_ += data.size();
}

void ZipWriter::emit_piece(std::span<const std::uint8_t> out, std::uint32_t crc,
                           std::uint64_t in_size) {
  emit(out);
  out_size_ += out.size();
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(in_size)));
}

void ZipWriter::begin_raw(std::string_view name, const ZipRawMember& member,
                          const ZipStamp& stamp) {
  bool zip64 = member.compressed_size >= kMax32 || member.uncompressed_size >= kMax32;
  start_entry(name, member.method, zip64, stamp);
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
    if (deflating_) {
      pieces_->end(*this);
      deflating_ = false;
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

ZipWriter::Written ZipWriter::last_written() const {
  if (open_ || entries_.empty()) raise_error(ErrorCode::INTERNAL, reason::ZIP_MISUSE);
  const Entry& e = entries_.back();
  return {{e.method, e.crc32, e.compressed, e.uncompressed}, e.data_offset};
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
        .u16((e.external_attr >> 16) != 0 ? kMadeByUnix : kMadeByDos)
        .u16(zip64 ? 45 : 20)
        .u16(is_ascii(e.name) ? 0 : 0x0800)
        .u16(static_cast<std::uint16_t>(e.method))
        .u16(e.dos_time)
        .u16(e.dos_date)
        .u32(e.crc32)
        .u32(big_c ? kMax32 : static_cast<std::uint32_t>(e.compressed))
        .u32(big_u ? kMax32 : static_cast<std::uint32_t>(e.uncompressed))
        .u16(static_cast<std::uint32_t>(e.name.size()))
        .u16(static_cast<std::uint32_t>(extra.size()))
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(e.external_attr)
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
