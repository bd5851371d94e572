/*
 * Keeps decompressor states taken part way through a package member, so that a later read can go
 * on from there instead of from the top. While the member is read, read_into queues a state about
 * every spacing_ bytes; seen, called for each segment in part order, pairs the queued states with
 * that segment's row numbers. The mutex guards the queue and the spacing, which both sides use.
 * finish hands over the points, and ResumedSource reads on from one of them.
 */
#include "morva/core/formats/sheets/preview/resume_points.hpp"

#include <algorithm>
#include <utility>

#include "morva/base/secure.hpp"

namespace morva::core::formats::sheets {

namespace {

std::size_t held(const ResumePoint& p) {
  return p.inflate.state.size() + p.carried.size();
}

void wipe_point(ResumePoint& p) {
  p.inflate.wipe();
  base::cleanse_capacity(p.carried);
  p.carried.clear();
}

}  // namespace

const ResumePoint* ResumePoints::before_row(std::int64_t first) const {
  // The greatest number before a point only grows along the part.
  const auto it = std::partition_point(points.begin(), points.end(), [first](const ResumePoint& p) {
    // Strictly below: a point whose highest row equals `first` already has that row behind it.
    // With highest rows 500, 900 and 1400, row 1000 gets the point at 900 and row 500 gets none.
    return p.highest_before < first;
  });
  return it == points.begin() ? nullptr : &*std::prev(it);
}

void ResumePoints::wipe() {
  for (ResumePoint& p : points) wipe_point(p);
  points.clear();
  points.shrink_to_fit();
  size = 0;
}

std::shared_ptr<const ResumePoints> shared_resume_points(ResumePoints points) {
  auto owned = std::make_unique<ResumePoints>(std::move(points));
  return std::shared_ptr<const ResumePoints>(owned.release(), [](ResumePoints* p) {
    const std::unique_ptr<ResumePoints> gone(p);
    gone->wipe();
  });
}

std::string to_string(const ResumePoints& points) {
  return "ResumePoints(points=" + std::to_string(points.points.size()) +
         ", size=" + std::to_string(points.size) + ")";
}

ResumeRecorder::ResumeRecorder(std::unique_ptr<container::MemberStream> stream, std::size_t spacing,
                               std::size_t room)
    : stream_(std::move(stream)), room_(room), spacing_(spacing), next_at_(spacing) {}

ResumeRecorder::~ResumeRecorder() {
  for (Taken& t : taken_) t.inflate.wipe();
  // Empty after finish(), so this wipes only points that were never handed over.
  points_.wipe();
  if (stream_) stream_->close();
}

std::string ResumeRecorder::read(std::size_t n) {
  std::string out;
  read_into(out, n);
  return out;
}

void ResumeRecorder::read_into(std::string& out, std::size_t n) {
  stream_->read_into(out, n);
  if (stream_->position() < next_at_) return;
  // When the stream has no point to give here, next_at_ stays as it is and the next read tries
  // again.
  if (auto at = stream_->point()) {
    const std::lock_guard lock(mutex_);
    // Initializers run in order, so `produced` is read before the state is moved away.
    taken_.push_back(Taken{.offset = at->produced, .inflate = std::move(*at)});
    next_at_ = stream_->position() + spacing_;
  }
}

void ResumeRecorder::seen(const xlsx::ScannedSegment& segment) {
  // The segment covers the part's bytes from `cut` up to the new cut_, which holds only if no
  // segment is skipped.
  const std::uint64_t cut = cut_;
  cut_ += segment.bytes.size();
  std::deque<Taken> mine;
  {
    const std::lock_guard lock(mutex_);
    // States at or past the segment's end wait for a later segment. The others are moved out so
    // that copying and wiping run without the lock.
    while (!taken_.empty() && taken_.front().offset < cut_) {
      mine.push_back(std::move(taken_.front()));
      taken_.pop_front();
    }
  }
  for (Taken& t : mine) {
    // A point in the first segment saves nothing; one too far past its cut
    // would hold a whole long row.
    const bool keep =
        cut > 0 && t.offset >= cut && t.offset - cut <= RESUME_CARRY && !segment.marker.empty();
    if (!keep) {
      t.inflate.wipe();
      continue;
    }
    // A state can lie inside a row, so the bytes from the segment's start up to it are kept as
    // well. For a segment starting at 1000 and a state at 1200, `carried` is the segment's first
    // 200 bytes.
    ResumePoint p{.inflate = std::move(t.inflate),
                  .carried = std::string(segment.bytes.substr(0, t.offset - cut)),
                  .rows_before = segment.rows_before,
                  .highest_before = segment.highest_before};
    if (points_.marker.empty()) points_.marker = std::string(segment.marker);
    points_.size += held(p);
    points_.points.push_back(std::move(p));
    if (points_.size > room_) thin();
  }
}

// Drops every second point, so 0, 2 and 4 remain of five, and doubles the spacing so that later
// points lie about as far apart as the kept ones.
void ResumeRecorder::thin() {
  std::vector<ResumePoint> kept;
  std::size_t size = 0;
  for (std::size_t i = 0; i < points_.points.size(); ++i) {
    ResumePoint& p = points_.points[i];
    if (i % 2 == 1) {
      wipe_point(p);
      continue;
    }
    size += held(p);
    kept.push_back(std::move(p));
  }
  points_.points = std::move(kept);
  points_.size = size;
  const std::lock_guard lock(mutex_);
  spacing_ *= 2;
}

ResumePoints ResumeRecorder::finish() {
  {
    const std::lock_guard lock(mutex_);
    // These states were never matched to a segment and have no row numbers.
    for (Taken& t : taken_) t.inflate.wipe();
    taken_.clear();
  }
  return std::exchange(points_, ResumePoints{});
}

ResumedSource::ResumedSource(std::unique_ptr<container::MemberStream> stream,
                             const ResumePoint& point)
    : stream_(std::move(stream)), carried_(point.carried) {
  stream_->resume(point.inflate);
}

ResumedSource::~ResumedSource() {
  if (stream_) stream_->close();
}

std::string ResumedSource::read(std::size_t n) {
  if (carried_.empty()) return stream_->read(n);
  const std::size_t take = std::min(n, carried_.size());
  std::string out(carried_.substr(0, take));
  carried_.remove_prefix(take);
  // One read may span both sources: with 300 carried bytes left, read(1000) asks the stream for
  // 700 more.
  if (out.size() < n) out += stream_->read(n - out.size());
  return out;
}

}  // namespace morva::core::formats::sheets
