// Segments: a part cut right after row (or string item) end tags; see the
// contract in the header.
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"

#include <algorithm>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

using base::Regex;

const Regex& sheetdata_start() {
  static const Regex re = Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?sheetData(?=[\\s/>])");
  return re;
}

const Regex& sst_start() {
  static const Regex re = Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?sst(?=[\\s/>])");
  return re;
}

const Regex& sheetdata_end() {
  static const Regex re =
      Regex::bytes("</([A-Za-z_][\\w.\\-]*:)?sheetData>|<([A-Za-z_][\\w.\\-]*:)?sheetData\\s*/>");
  return re;
}

std::vector<std::size_t> find_all(std::string_view data, std::string_view needle) {
  std::vector<std::size_t> out;
  if (needle.empty()) return out;
  for (std::size_t i = data.find(needle); i != std::string_view::npos;
       i = data.find(needle, i + needle.size())) {
    out.push_back(i);
  }
  return out;
}

SegmentReader::SegmentReader(io::ByteSource& src, const Regex& start, std::string_view close,
                             std::size_t chunk_size, std::size_t max_pending)
    : src_(src),
      start_(&start),
      close_(close),
      size_(chunk_size == 0 ? CHUNK : chunk_size),
      max_pending_(max_pending) {}

SegmentReader::SegmentReader(io::ByteSource& src, std::string marker, std::size_t chunk_size,
                             std::size_t max_pending)
    : src_(src),
      start_(nullptr),
      size_(chunk_size == 0 ? CHUNK : chunk_size),
      max_pending_(max_pending),
      marker_(std::move(marker)) {}

SegmentReader::~SegmentReader() {
  base::cleanse_capacity(held_);
}

void SegmentReader::make_room() {
  if (held_.capacity() - held_.size() >= size_) return;
  // An eighth more than a read, so that a buffer given back also holds the
  // next segment, whose start may be a little longer; doubled while no cut
  // comes, so that a long wait costs no more than one copy of what is held.
  // A buffer given back serves when it is big enough.
  std::string room = spares_.take(held_.size() + size_);
  if (room.capacity() < held_.size() + size_)
    room.reserve(std::max(held_.size() + size_ + size_ / 8, 2 * held_.size()));
  room.assign(held_);
  base::cleanse_capacity(held_);
  held_.swap(room);
}

void SegmentReader::reuse(std::string buffer) {
  spares_.give(std::move(buffer));
}

std::optional<std::string> SegmentReader::next() {
  if (finished_) return std::nullopt;
  for (;;) {
    make_room();
    // Bytes held before this read hold no marker, so only an occurrence that
    // reaches into the new bytes can be the last one.
    std::size_t fresh_from = held_.size();
    const bool end = src_.read_append(held_, size_) == 0;
    if (!marker_) {
      const auto m = start_->search(held_, start_from_);
      if (!m && !end) {
        if (held_.size() > max_pending_) raise_error(ErrorCode::FILE_CORRUPT, reason::NO_DATA);
        // A match cannot hold a "<" after its first byte, so one that is
        // still incomplete begins at the last "<".
        const std::size_t lt = held_.rfind('<');
        start_from_ = lt == std::string::npos ? held_.size() : lt;
        continue;
      }
      const std::string_view prefix = m && m->matched(1) ? m->group(1) : std::string_view();
      marker_ = "</" + std::string(prefix) + close_;
      fresh_from = 0;
    }
    if (end) {
      finished_ = true;
      return std::move(held_);
    }
    const std::size_t lo = fresh_from >= marker_->size() ? fresh_from - marker_->size() + 1 : 0;
    const std::size_t at = std::string_view(held_).substr(lo).rfind(*marker_);
    if (at == std::string_view::npos) {
      if (held_.size() > max_pending_)
        raise_error(ErrorCode::FILE_CORRUPT, reason::ELEMENT_TOO_LARGE);
      continue;
    }
    const std::size_t cut = lo + at + marker_->size();
    std::string segment = std::move(held_);
    held_ = spares_.take(segment.size() - cut + size_);
    held_.assign(segment, cut);
    segment.resize(cut);
    return segment;
  }
}

base::Pull<std::string> segments(io::ByteSource& src, const Regex& start, std::string_view close,
                                 std::size_t chunk_size) {
  return base::Pull<std::string>(
      [reader = SegmentReader(src, start, close, chunk_size)]() mutable { return reader.next(); });
}

}  // namespace morva::core::formats::sheets::xlsx
