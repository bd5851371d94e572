// The rewrite pass: identity copies, replacements and failures.
#include "morva/core/formats/sheets/xlsx/cells/rewrite.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "morva/core/errors.hpp"
#include "morva/core/progress.hpp"
#include "tests/core/formats/sheets/xlsx/cells/cells_support.hpp"
#include "tests/core/formats/sheets/xlsx/tokenizer_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using morva::testing::CutSource;
using morva::testing::RecordingSink;
using testing::sheet;

// Runs the rewrite pass over in-memory worksheets and compares the written bytes, the cells met
// and the count returned. A callback decides each cell: nullopt keeps its bytes, a string takes
// the place of the whole element. The early tests drive scan_sheet alone; the threaded ones take
// its result as the reference and expect the same cells in the same order, with one pass object
// per segment merged into a shared list. Failures from the callback, the source, the sink or a
// cancelled token must reach the caller, and the sink must then be abandoned.
struct ScanCase {
  std::size_t chunk;
  io::Overlap overlap;
};

class ScanSheetAtChunkSizes : public ::testing::TestWithParam<ScanCase> {};

// Three passes over the same sheet, each a little more invasive: keep every cell, give every cell
// back rebuilt, replace a single one. A fault in cutting the part at chunk borders shows in the
// first, a fault in the token's fields in the second.
TEST_P(ScanSheetAtChunkSizes, IdentityCopyAndOneCellRewrite) {
  const ScanOptions options{GetParam().chunk, GetParam().overlap};
  for (const std::string prefix : {"", "x:"}) {
    const std::string part = testing::generate_sheet(prefix, 30000);
    std::string copy;
    io::StringSink sink(copy);
    io::StringSource src(part);
    const auto n = scan_sheet(
        src, [](CellToken&) { return std::nullopt; }, sink, nullptr, nullptr, options);
    EXPECT_EQ(copy, part);
    // The count covers the cells handed to the callback, even though none of them was changed.
    EXPECT_EQ(n, testing::parser_cell_count(part));

    // Every cell given back as its own bytes: still identical.
    std::string same;
    io::StringSink same_sink(same);
    io::StringSource src2(part);
    scan_sheet(
        src2,
        [](CellToken& t) -> std::optional<std::string> {
          // The attributes are raw bytes, white space included, so the space in "s=\"2\" />" comes
          // back without special care.
          std::string el = "<" + t.prefix + "c" + t.attrs;
          // A token without a body was self-closing; one with an empty body was written as a start
          // and an end tag. Merging the two cases would change the bytes of one of them.
          if (!t.body) return el + "/>";
          return el + ">" + *t.body + "</" + t.prefix + "c>";
        },
        same_sink, nullptr, nullptr, options);
    // Cells closed by another prefix are rebuilt with their own, so compare
    // only sheets that close cells with the start prefix (all generated ones).
    EXPECT_EQ(same, part);

    // One cell replaced: only its bytes change.
    std::string one;
    io::StringSink one_sink(one);
    io::StringSource src3(part);
    scan_sheet(
        src3,
        [](CellToken& t) -> std::optional<std::string> {
          // A self-closing cell has to be opened to take a value: C3 keeps its reference and
          // style, loses the space before "/>", and gains a "v" element and an end tag, both with
          // the cell's own prefix.
          if (t.row == 3 && t.col == 3) return t.with_number("42");
          return std::nullopt;
        },
        one_sink, nullptr, nullptr, options);
    const std::string old_cell = "<" + prefix + "c r=\"C3\" s=\"2\" />";
    const std::string new_cell =
        "<" + prefix + "c r=\"C3\" s=\"2\"><" + prefix + "v>42</" + prefix + "v></" + prefix + "c>";
    // This relies on the generated sheet holding C3 in exactly this form. If it did not, the
    // expected string below would be built from npos and mean nothing.
    const std::size_t at = part.find(old_cell);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(one, part.substr(0, at) + new_cell + part.substr(at + old_cell.size()));
  }
}

// Chunks of 1 and 2 bytes are shorter than any row end tag, so no single read can hold one. The
// size 0 selects the default chunk, tried here with both kinds of overlap.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ScanSheetAtChunkSizes,
    ::testing::Values(ScanCase{1, io::Overlap::THREADED}, ScanCase{2, io::Overlap::SYNCHRONOUS},
                      ScanCase{7, io::Overlap::THREADED}, ScanCase{64, io::Overlap::SYNCHRONOUS},
                      ScanCase{4096, io::Overlap::THREADED}, ScanCase{0, io::Overlap::THREADED},
                      ScanCase{0, io::Overlap::SYNCHRONOUS}));

TEST(ScanSheet, LargeSheetWithARowEndAcrossTheFirstChunkIsCopiedExactly) {
  const std::string part = testing::generate_sheet("x:", 4'700'000, CHUNK);
  ASSERT_GT(part.size(), CHUNK + 100000);
  // The row end starts three bytes before the border: "</x" closes the first chunk and ":row>"
  // opens the second.
  ASSERT_EQ(part.compare(CHUNK - 3, 8, "</x:row>"), 0);
  const auto expected = testing::parser_cell_count(part);
  for (const ScanOptions options :
       {ScanOptions{0, io::Overlap::THREADED}, ScanOptions{4096, io::Overlap::THREADED},
        ScanOptions{7, io::Overlap::SYNCHRONOUS}}) {
    std::string copy;
    io::StringSink sink(copy);
    // The source is cut at the size the scan reads by; 0 has to be turned into CHUNK here because
    // it only means "default" to the options.
    CutSource src(part, options.chunk_size == 0 ? CHUNK : options.chunk_size);
    const auto n = scan_sheet(
        src, [](CellToken&) { return std::nullopt; }, sink, nullptr, nullptr, options);
    // Compared as a bool, so that a mismatch does not print two strings of several megabytes.
    EXPECT_TRUE(copy == part) << options.chunk_size;
    EXPECT_EQ(n, expected);
  }
  // Through a file on disk as well (cmp).
  const morva::testing::ScratchDir dir;
  const auto path = dir.path("sheet.xml");
  {
    io::FileSink file(path);
    io::StringSource src(part);
    scan_sheet(
        src, [](CellToken&) { return std::nullopt; }, file);
    // The commit follows only once the scan has returned without throwing, and the file is read
    // back after the sink's scope has closed.
    file.commit();
  }
  EXPECT_TRUE(morva::testing::read_file(path) == part);
}

TEST(ScanSheet, ReplacementsRemovalsAndTail) {
  const std::string part = sheet("<row r=\"1\"><c r=\"A1\"/> <c r=\"B1\"/><c r=\"C1\"/></row>");
  std::string out;
  io::StringSink sink(out);
  io::StringSource src(part);
  std::optional<std::string> tail_got;
  const auto n = scan_sheet(
      src,
      [](CellToken& t) -> std::optional<std::string> {
        // An empty string removes the cell, unlike nullopt, which keeps it. The space between A1
        // and B1 belongs to no cell and so stays in the output.
        if (t.col == 1) return std::string();
        return "[" + std::to_string(t.col) + "]";
      },
      sink, nullptr,
      [&](std::string_view rest) {
        // The tail callback gets what follows the sheet data, and its result is written instead:
        // "</worksheet>" goes in, "<end/>" comes out.
        tail_got = std::string(rest);
        return std::string("<end/>");
      });
  // The removed cell counts too.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?><worksheet><sheetData><row r=\"1\"> [2][3]</row>"
            "</sheetData><end/>");
  EXPECT_EQ(tail_got, "</worksheet>");

  struct TailCase {
    std::string part;
    std::optional<std::string> tail;  // nullopt: tail not called
  };
  // The tail begins right after the sheet data element, whether that is self-closing, prefixed or
  // has white space in its tags. A part without sheet data is copied to its end and the tail
  // function is not called.
  const TailCase tails[] = {
      {"<worksheet><sheetData/><hf/></worksheet>", "<hf/></worksheet>"},
      {"<worksheet><x:sheetData >\n</x:sheetData><hf/></worksheet>", "<hf/></worksheet>"},
      {"<worksheet><x:sheetData\t/><hf/></worksheet>", "<hf/></worksheet>"},
      {"<worksheet><hf/></worksheet>", std::nullopt},
  };
  for (const auto& c : tails) {
    std::string copy;
    io::StringSink s(copy);
    io::StringSource in(c.part);
    std::optional<std::string> got;
    int calls = 0;
    EXPECT_EQ(scan_sheet(
                  in, [](CellToken&) { return std::nullopt; }, s, nullptr,
                  [&](std::string_view rest) {
                    ++calls;
                    got = std::string(rest);
                    return std::string(rest);
                  }),
              0);
    EXPECT_EQ(got, c.tail) << c.part;
    // The variable above keeps only the last call's text, so a repeated call would go unnoticed
    // without this count.
    EXPECT_LE(calls, 1);
    EXPECT_EQ(copy, c.part);
  }
}

TEST(ScanSheet, WritesOneSegmentBehind) {
  const std::string part = sheet("<row><c/></row><row><c/></row>");
  RecordingSink sink;
  io::StringSource src(part);
  scan_sheet(
      src, [](CellToken&) { return std::nullopt; }, sink);
  // The exact number of writes is part of the check: a change that joins or splits them would
  // leave the bytes equal and still fail here.
  EXPECT_EQ(sink.writes, 2);
  EXPECT_EQ(sink.bytes, part);
}

TEST(ScanSheet, FailuresReachTheCallerAndAbandonTheOutput) {
  std::string rows;
  for (int r = 1; r <= 3; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c/></row>";
  const std::string part = sheet(rows);
  for (const io::Overlap overlap : {io::Overlap::THREADED, io::Overlap::SYNCHRONOUS}) {
    // A failure in on_cell for the third segment's cell.
    RecordingSink sink;
    CutSource src(part, 16);
    // With 16-byte chunks each of the three rows ends a segment of its own, so the throw on row 3
    // comes when the first two have already been scanned.
    EXPECT_THROW(scan_sheet(src,
                            [](CellToken& t) -> std::optional<std::string> {
                              if (t.row == 3) throw std::runtime_error("callback");
                              return std::nullopt;
                            },
                            sink, nullptr, nullptr, {16, overlap}),
                 std::runtime_error);
    EXPECT_TRUE(sink.abandoned);
    // The first segment only: the second was pending.
    EXPECT_EQ(sink.bytes, part.substr(0, part.find("</row>") + 6));

    // A source failure and a sink failure pass unchanged.
    RecordingSink sink2;
    // The callbacks from here on cannot throw, so the exception must come from the source in this
    // case and from the sink in the next.
    CutSource failing(part, 16, 3);
    EXPECT_THROW(scan_sheet(failing, [](CellToken&) { return std::nullopt; }, sink2, nullptr,
                            nullptr, {16, overlap}),
                 std::runtime_error);
    EXPECT_TRUE(sink2.abandoned);
    RecordingSink sink3(1);
    io::StringSource src3(part);
    EXPECT_THROW(scan_sheet(src3, [](CellToken&) { return std::nullopt; }, sink3, nullptr, nullptr,
                            {16, overlap}),
                 std::runtime_error);
    EXPECT_TRUE(sink3.abandoned);

    // Cancellation is found at the 5,000th cell.
    std::string many = "<row>";
    for (int i = 0; i < 6000; ++i) many += "<c/>";
    many += "</row>";
    CancelToken token;
    // Cancelled before the scan starts, yet the scan runs on until its next check, which is why
    // the row needs more than 5,000 cells.
    token.cancel();
    std::string out;
    io::StringSink strings(out);
    io::StringSource src4(sheet(many));
    int seen = 0;
    EXPECT_MORVA_ERROR(scan_sheet(src4,
                                  [&](CellToken&) {
                                    ++seen;
                                    return std::nullopt;
                                  },
                                  strings, &token, nullptr, {0, overlap}),
                       ErrorCode::CANCELLED, "");
    // The check comes before the 5,000th cell is handed over, so the callback has run 4,999 times.
    EXPECT_EQ(seen, 4999);
    // All the cells stand in one row and the scan fails before that row ends, so nothing has
    // reached the sink.
    EXPECT_TRUE(out.empty());
  }
}

// ---- scan_sheet_threads ------------------------------------------------------------

// Every third cell whose row and column add up to a multiple of 7 becomes a
// number; every cell is noted, in the order met, by the one scan_sheet pass
// or by each segment's pass when merged.
std::optional<std::string> rule(CellToken& t) {
  if ((t.row + t.col) % 7 != 0) return std::nullopt;
  // Cell (3, 4) adds up to 7 and becomes 304, while (3, 3) keeps its bytes. Since both the choice
  // and the number depend on the place alone, a cell put in a wrong row or column shows in the
  // copy.
  return t.with_number(std::to_string(t.row * 100 + t.col));
}

struct Met {
  std::int64_t row;
  std::int64_t col;
  friend bool operator==(const Met&, const Met&) = default;
};

// The pass of one segment. While cells are being scanned it touches only its own list; the shared
// list is changed in merge() alone, so it needs no lock as long as merges run one at a time, and
// it ends up in the part's order only if they run in that order.
class NotingPass final : public SegmentPass {
 public:
  NotingPass(std::vector<Met>& all, const std::function<void(const CellToken&)>& fail)
      : all_(all), fail_(fail) {}
  std::optional<std::string> on_cell(CellToken& t) override {
    // Called before the cell is noted, so a cell that throws is not in the list. The test for an
    // empty function is needed because calling one would throw std::bad_function_call.
    if (fail_) fail_(t);
    mine_.push_back({t.row, t.col});
    return rule(t);
  }
  void merge() override { all_.insert(all_.end(), mine_.begin(), mine_.end()); }

 private:
  // Borrowed from the test, so the vector must outlive every pass.
  std::vector<Met>& all_;
  std::function<void(const CellToken&)> fail_;
  // Dropped with the pass if merge() is never called, which keeps the cells of a failed segment
  // out of the shared list.
  std::vector<Met> mine_;
};

// Makes the factory that builds a new pass on each call. The list is captured by reference, as all
// passes share it; the function is captured by copy, because the parameter is gone when the
// factory runs.
SegmentPasses noting(std::vector<Met>& all, std::function<void(const CellToken&)> fail = {}) {
  return [&all, fail] { return std::make_unique<NotingPass>(all, fail); };
}

TEST(ScanSheetThreads, WritesTheOnePassCopyAndMeetsItsCellsInItsOrder) {
  // Rows without numbers and cells without references among the generated
  // ones, so that places carry across segments.
  std::string extra;
  // Every third row has no number. For r = 2 the row is 4004, so the unnumbered row of r = 3 is
  // 4005 and the one after it 4008; a segment that opens at such a row needs the place where the
  // one before ended.
  for (int r = 0; r < 300; ++r)
    extra += r % 3 == 0 ? "<row><c/><c><v>1</v></c></row>"
                        : "<row r=\"" + std::to_string(4000 + r * 2) + "\"><c/><c s=\"1\"/></row>";
  const std::string generated = testing::generate_sheet("", 60000);
  const std::size_t end = generated.find("</sheetData>");
  ASSERT_NE(end, std::string::npos);
  const std::string part = generated.substr(0, end) + extra + generated.substr(end);
  const OnTail tail = [](std::string_view rest) { return "<!--tail-->" + std::string(rest); };

  std::string want;
  std::vector<Met> want_met;
  std::int64_t want_cells = 0;
  {
    io::StringSink sink(want);
    io::StringSource src(part);
    want_cells = scan_sheet(
        src,
        [&want_met](CellToken& t) {
          want_met.push_back({t.row, t.col});
          return rule(t);
        },
        sink, nullptr, tail);
  }
  ASSERT_NE(want, part);
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{97}, std::size_t{4096}}) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
      SCOPED_TRACE(std::to_string(chunk) + " bytes, " + std::to_string(threads) + " threads");
      std::string got;
      std::vector<Met> got_met;
      io::StringSink sink(got);
      io::StringSource src(part);
      const std::int64_t cells = scan_sheet_threads(src, noting(got_met), sink, threads, nullptr,
                                                    tail, {chunk, io::Overlap::THREADED});
      // The reference copy was made with the default chunk size, so it is compared only with runs
      // of that size. The cells met and their count must match it at every size.
      if (chunk == 0) {
        EXPECT_EQ(got, want);
      } else {
        // Smaller segments cut the part elsewhere, never the copy.
        std::string one_pass;
        io::StringSink one_sink(one_pass);
        io::StringSource again(part);
        scan_sheet(again, rule, one_sink, nullptr, tail, {chunk, io::Overlap::THREADED});
        EXPECT_EQ(got, one_pass);
      }
      // Order matters as well as content: merging the segments in another order would fail here.
      EXPECT_TRUE(got_met == want_met);
      EXPECT_EQ(cells, want_cells);

      // Without a copy, each segment's buffer holding a later one: the same
      // cells in the same places.
      std::vector<Met> read_met;
      io::StringSource read_src(part);
      EXPECT_EQ(read_sheet_threads(read_src, noting(read_met), threads, nullptr,
                                   {chunk, io::Overlap::THREADED}),
                want_cells);
      EXPECT_TRUE(read_met == want_met);
    }
  }
}

TEST(ScanSheetThreads, TheFirstFailureInThePartsOrderReachesTheCaller) {
  std::string rows;
  // Row 200 starts about 4,510 bytes into the part and row 380 about 8,650, so chunks of 4096
  // bytes put them in different segments.
  for (int r = 1; r <= 400; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c/></row>";
  const std::string part = sheet(rows);
  // Two cells fail in segments handled side by side; the later one's is
  // done first.
  const auto fail = [](const CellToken& t) {
    if (t.row == 380) throw std::runtime_error("late");
    if (t.row == 200) {
      ::usleep(20'000);
      // Neither exception type derives from the other, so the type caught tells which of the two
      // failures was reported.
      throw std::logic_error("early");
    }
  };
  std::vector<Met> met;
  RecordingSink sink;
  io::StringSource src(part);
  EXPECT_THROW(scan_sheet_threads(src, noting(met, fail), sink, 8, nullptr, nullptr,
                                  {4096, io::Overlap::THREADED}),
               std::logic_error);
  EXPECT_TRUE(sink.abandoned);
  // What was merged came before the failing cell, in order.
  ASSERT_FALSE(met.empty());
  // The segment that holds row 200 is not merged at all, so even its rows before 200 are missing
  // from the list.
  EXPECT_LT(met.back().row, 200);
  // Each row has one cell, so entry i must be row i + 1; a skipped or swapped segment would break
  // the run.
  for (std::size_t i = 0; i < met.size(); ++i)
    EXPECT_EQ(met[i].row, static_cast<std::int64_t>(i) + 1);
  // The same without a copy.
  std::vector<Met> read_met;
  io::StringSource read_src(part);
  EXPECT_THROW(read_sheet_threads(read_src, noting(read_met, fail), 8, nullptr,
                                  {4096, io::Overlap::THREADED}),
               std::logic_error);
  ASSERT_FALSE(read_met.empty());
  EXPECT_LT(read_met.back().row, 200);

  // The source's failure, after the segments before it.
  std::vector<Met> met2;
  RecordingSink sink2;
  CutSource failing(part, 64, 40);
  EXPECT_THROW(scan_sheet_threads(failing, noting(met2), sink2, 8, nullptr, nullptr,
                                  {64, io::Overlap::SYNCHRONOUS}),
               std::runtime_error);
  EXPECT_TRUE(sink2.abandoned);

  // A cancel is seen at the first merge.
  CancelToken token;
  token.cancel();
  std::vector<Met> met3;
  RecordingSink sink3;
  io::StringSource src3(part);
  EXPECT_MORVA_ERROR(scan_sheet_threads(src3, noting(met3), sink3, 4, &token, nullptr,
                                        {64, io::Overlap::THREADED}),
                     ErrorCode::CANCELLED, "");
  // The part has only 400 cells, too few for the check at every 5,000th cell, so it is the merge
  // that has to notice the cancel, and before it adds anything to the list.
  EXPECT_TRUE(met3.empty());
  EXPECT_TRUE(sink3.abandoned);
}

// A pass that fails abandons its sink: a file output does not stay behind.
TEST(ScanSheet, AFailedPassLeavesNoOutputFile) {
  const morva::testing::ScratchDir dir;
  const auto path = dir.path("out.xml");
  {
    io::FileSink sink(path);
    io::StringSource src(sheet("<row><c/></row>"));
    EXPECT_THROW(
        scan_sheet(
            src, [](CellToken&) -> std::optional<std::string> { throw std::runtime_error("x"); },
            sink),
        std::runtime_error);
    // Checked while the sink still exists, and again below once it is destroyed: neither the
    // abandoning nor the destructor may leave a file.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
