// Resume points of a worksheet part: where the open's first read of the part
// (the inventory's extent scan) stood every few MiB, so that a page asked for
// before the part's page index is ready reads on from the nearest point
// before it instead of inflating the part from its top.
//
// Point k holds the member stream's inflate state at uncompressed offset P
// (the inflater's whole state, its 32 KiB window included), the part's bytes
// from the last segment cut C at or before P up to P, and the row tags' count
// and greatest number before C. The carried bytes followed by the stream read
// on from P are the part's own bytes from a cut, so a page whose first row
// lies above every row tag before C reads from C exactly as from the top:
// rows without "r" are numbered from the count, and no tag before C could
// have started the page.
//
// Memory: a point costs the inflate state (about 90 KiB) plus its carried
// bytes; a part keeps at most `room` bytes of points, dropping every other
// point and doubling the spacing when it would hold more. The points are user
// data: wiped when the last holder lets them go, never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {

// Uncompressed bytes between two points at first, and the bytes of points a
// part may hold.
inline constexpr std::size_t RESUME_SPACING = std::size_t{8} << 20;
inline constexpr std::size_t RESUME_ROOM = std::size_t{8} << 20;
// A point more than this past its cut (a row of that size) is not kept.
inline constexpr std::size_t RESUME_CARRY = std::size_t{1} << 20;

struct ResumePoint {
  container::InflatePoint inflate;
  std::string carried;
  std::int64_t rows_before = 0;
  std::int64_t highest_before = 0;
};

class ResumePoints {
 public:
  // The close marker of the part's segments.
  std::string marker;
  // In the part's order.
  std::vector<ResumePoint> points;
  // The bytes the points hold.
  std::size_t size = 0;

  // The last point before which no row tag reaches `first`; nullptr when
  // none is.
  const ResumePoint* before_row(std::int64_t first) const;
  void wipe();
};

// `points` shared: wiped when the last holder lets them go.
std::shared_ptr<const ResumePoints> shared_resume_points(ResumePoints points);

// "ResumePoints(points=N, size=B)": never the points.
std::string to_string(const ResumePoints& points);

// Takes the points while a member stream is read once from its top: read()
// (on whichever thread reads) takes the stream's point once the spacing is
// passed; seen(), handed every segment in order by the extent scan, pairs
// each point with the cut before it.
class ResumeRecorder final : public io::ByteSource {
 public:
  explicit ResumeRecorder(std::unique_ptr<container::MemberStream> stream,
                          std::size_t spacing = RESUME_SPACING, std::size_t room = RESUME_ROOM);
  ~ResumeRecorder() override;
  ResumeRecorder(const ResumeRecorder&) = delete;
  ResumeRecorder& operator=(const ResumeRecorder&) = delete;

  std::string read(std::size_t n) override;
  void read_into(std::string& out, std::size_t n) override;
  void seen(const xlsx::ScannedSegment& segment);
  // The points kept; call once the scan is over.
  ResumePoints finish();

 private:
  struct Taken {
    std::uint64_t offset;
    container::InflatePoint inflate;
  };
  void thin();

  std::unique_ptr<container::MemberStream> stream_;
  std::size_t room_;
  std::mutex mutex_;
  std::size_t spacing_;      // under mutex_
  std::deque<Taken> taken_;  // under mutex_: not yet paired with a cut
  std::uint64_t next_at_;    // the reading thread's own
  std::uint64_t cut_ = 0;    // offset of the next segment, seen()'s own
  ResumePoints points_;
};

// The part's bytes read on from `point`: its carried bytes, then the member
// stream resumed where the point stood. The stream must belong to the part
// the point was taken from.
class ResumedSource final : public io::ByteSource {
 public:
  ResumedSource(std::unique_ptr<container::MemberStream> stream, const ResumePoint& point);
  ~ResumedSource() override;
  ResumedSource(const ResumedSource&) = delete;
  ResumedSource& operator=(const ResumedSource&) = delete;
  std::string read(std::size_t n) override;

 private:
  std::unique_ptr<container::MemberStream> stream_;
  std::string_view carried_;
};

}  // namespace morva::core::formats::sheets
