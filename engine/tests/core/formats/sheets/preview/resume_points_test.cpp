#include "morva/core/formats/sheets/preview/resume_points.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"
#include "tests/core/formats/sheets/preview/preview_support.hpp"
#include "tests/core/formats/sheets/xlsx/test_support.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

constexpr const char* kPart = "xl/worksheets/sheet1.xml";

// Several MiB of rows of every kind a page reads: rows with and without "r",
// a gap, a row written below a higher one, cells out of order, shared and
// inline strings, numbers, heights.
std::string mixed_rows(std::int64_t count) {
  std::string rows;
  rows.reserve(static_cast<std::size_t>(count) * 160);
  for (std::int64_t r = 1; r <= count; ++r) {
    const std::string n = std::to_string(r);
    const bool numbered = r % 7 != 3;
    if (r % 1000 == 500) continue;  // a gap
    rows += numbered ? "<row r=\"" + n + "\"" : std::string("<row");
    if (r % 5 == 0) rows += " ht=\"" + std::to_string(10 + r % 40) + ".5\"";
    rows += ">";
    rows += "<c r=\"C" + n + "\"><v>" + std::to_string(r * 3) + "</v></c>";
    rows += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 4) + "</v></c>";
    rows += "<c t=\"inlineStr\"><is><t>row " + n + " &lt;row&gt;</t></is></c>";
    rows += "</row>";
    if (r % 20000 == 0) {
      // Stored below rows already passed.
      rows += "<row r=\"" + std::to_string(r - 10) + "\"><c r=\"B" + std::to_string(r - 10) +
              "\" t=\"inlineStr\"><is><t>late</t></is></c></row>";
    }
  }
  return rows;
}

class ResumedPages : public ::testing::Test {
 protected:
  static const std::string& part() {
    static const std::string text = testing::sheet_xml(mixed_rows(120'000));
    return text;
  }
  static const xlsx::OoxmlPackage& pkg() {
    static const xlsx::OoxmlPackage p = xlsx::testing::open_members({{kPart, part()}});
    return p;
  }
  // Points every 256 KiB, as the open's scan takes them (read in 64 KiB
  // chunks, so that the points are not all 4 MiB apart).
  static ResumePoints taken(std::size_t room = RESUME_ROOM) {
    ResumeRecorder recorder(pkg().open(kPart), std::size_t{256} << 10, room);
    xlsx::scan_extent(recorder, std::size_t{64} << 10,
                      [&](const xlsx::ScannedSegment& s) { recorder.seen(s); });
    return recorder.finish();
  }
  PreviewPage page(const PreviewRequest& request, const ResumePoints* points) const {
    return preview_xlsx(pkg(), kPart, "s1", texts_, request, 3, nullptr, points);
  }
  const xlsx::SharedStrings sst_ = testing::strings({"zero", "one", "two", "three"});
  const xlsx::Styles styles_ = testing::grid_styles();
  const WorkbookTexts texts_{sst_, styles_, false};
};

TEST_F(ResumedPages, PagesFromPointsAreThePagesFromTheTop) {
  ASSERT_GT(part().size(), std::size_t{16} << 20);
  const ResumePoints points = taken();
  ASSERT_GE(points.points.size(), 20U);
  EXPECT_LE(points.size, RESUME_ROOM);
  struct Case {
    std::int64_t start;
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {0, 50},         // first rows: no point lies before them
      {59'980, 40},    // middle, across a row stored late
      {59'990, 1},     // the late row's own
      {60'400, 200},   // middle, across a gap
      {119'900, 100},  // last rows
      {119'990, 30},   // past the last row
      {150'000, 5},    // past the end
  };
  for (const Case& c : cases) {
    const PreviewRequest request{.part = "s1", .start = c.start, .count = c.count};
    const PreviewPage resumed = page(request, &points);
    const PreviewPage top = page(request, nullptr);
    EXPECT_EQ(resumed, top) << c.start;
  }
  // Every point on its own: the page starting at the first row after it.
  for (const ResumePoint& p : points.points) {
    ASSERT_FALSE(p.inflate.state.empty());
    const PreviewRequest request{.part = "s1", .start = p.highest_before, .count = 30};
    EXPECT_EQ(page(request, &points), page(request, nullptr)) << p.highest_before;
  }
  EXPECT_FALSE(page({.part = "s1", .start = 119'900, .count = 100}, &points).heights.empty());
}

TEST_F(ResumedPages, RoomThinsThePointsAndWipeEmptiesThem) {
  const ResumePoints wide = taken();
  ResumePoints narrow = taken(std::size_t{1} << 20);
  EXPECT_LE(narrow.size, std::size_t{1} << 20);
  EXPECT_LT(narrow.points.size(), wide.points.size());
  EXPECT_FALSE(narrow.points.empty());
  const PreviewRequest request{.part = "s1", .start = 100'000, .count = 20};
  EXPECT_EQ(page(request, &narrow), page(request, nullptr));
  EXPECT_EQ(to_string(narrow).find("row"), std::string::npos);
  narrow.wipe();
  EXPECT_TRUE(narrow.points.empty());
  EXPECT_EQ(narrow.size, 0U);
}

TEST_F(ResumedPages, AStreamResumedFromAPointReadsTheRestAndChecksItsCrc) {
  const ResumePoints points = taken();
  ASSERT_FALSE(points.points.empty());
  const ResumePoint& p = points.points[points.points.size() / 2];
  ResumedSource src(pkg().open(kPart), p);
  std::string rest;
  for (std::string chunk = src.read(1 << 20); !chunk.empty(); chunk = src.read(1 << 20)) {
    rest += chunk;
  }
  const std::size_t from = static_cast<std::size_t>(p.inflate.produced) - p.carried.size();
  EXPECT_EQ(rest, part().substr(from));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
