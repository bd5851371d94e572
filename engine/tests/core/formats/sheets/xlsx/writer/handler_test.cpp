#include "morva/core/formats/sheets/xlsx/writer/handler.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using namespace testing;

// One worksheet's callback over a workbook whose table holds "alpha",
// "beta", "" (indices 0..2); zone z1 covers column B from row 2.
class SheetHandlerTest : public ::testing::Test {
 protected:
  SheetHandlerTest() {
    write_package(dir_.path() / "book.xlsx",
                  workbook({worksheet("")}, std::vector<std::string>{"alpha", "beta", ""}));
    sf_ = open_workbook(dir_.path() / "book.xlsx");
    contexts_ = contexts_for(1, {{0, zone("s1", 2, 2, 1048576, 2)}});
    source_.fakes["beta"] = Value("Fake", ValueKind::UNKNOWN_TEXT);
    source_.fakes["5"] = Value(std::int64_t{77}, ValueKind::NUMBER);
    source_.fakes["6"] = std::nullopt;
  }

  std::optional<std::string> on(std::int64_t row, std::int64_t col, const std::string& attrs,
                                std::optional<std::string> body) {
    if (!on_cell_) on_cell_ = sheet_handler(contexts_[0], *sf_, source_, book_, memo_, &digest_);
    CellToken token(row, col, "", attrs, std::move(body));
    return on_cell_(token);
  }

  morva::testing::ScratchDir dir_;
  std::unique_ptr<SheetsFile> sf_;
  std::vector<SheetContext> contexts_;
  TableSource source_;
  SharedStringBook book_{3, true};
  Memo memo_;
  CellDigest digest_;
  OnCell on_cell_;
};

TEST_F(SheetHandlerTest, FormulaCellsLoseTheirCachedResultInAndOutOfZones) {
  EXPECT_EQ(on(2, 2, " r=\"B2\" t=\"str\" vm=\"1\" s=\"1\"", "<f>A1</f><v>x</v>"),
            "<c r=\"B2\" s=\"1\"><f>A1</f></c>");
  EXPECT_EQ(on(2, 1, " r=\"A2\" t=\"s\"", "<f>A1</f><v>0</v>"), "<c r=\"A2\"><f>A1</f></c>");
  // Nothing cached: the bytes stay.
  EXPECT_EQ(on(3, 2, " r=\"B3\"", "<f>A1</f>"), std::nullopt);
  // Neither asked about, counted, digested nor referenced.
  EXPECT_TRUE(source_.asked.empty());
  EXPECT_EQ(digest_.total(), 0u);
  EXPECT_EQ(book_.refs(), 0);
}

TEST_F(SheetHandlerTest, UntouchedCellsStayAndAreDigestedAndReferenced) {
  EXPECT_EQ(on(2, 1, " r=\"A2\" t=\"s\"", "<v>1</v>"), std::nullopt);
  EXPECT_EQ(on(1, 2, " r=\"B1\" t=\"s\"", "<v>1</v>"), std::nullopt);  // above the zone
  EXPECT_EQ(on(3, 1, " r=\"A3\"", "<v>5</v>"), std::nullopt);
  EXPECT_EQ(book_.refs(), 2);
  EXPECT_TRUE(book_.is_referenced(1));
  CellDigest expected;
  expected.add(CellToken(2, 1, "", " r=\"A2\" t=\"s\"", "<v>1</v>"));
  expected.add(CellToken(1, 2, "", " r=\"B1\" t=\"s\"", "<v>1</v>"));
  expected.add(CellToken(3, 1, "", " r=\"A3\"", "<v>5</v>"));
  EXPECT_EQ(digest_.total(), expected.total());
  EXPECT_TRUE(source_.asked.empty());
}

TEST_F(SheetHandlerTest, OneDecisionPerStoredValue) {
  // A shared-string cell and its twin further down: asked once, then repeated.
  EXPECT_EQ(on(2, 2, " r=\"B2\" t=\"s\"", "<v>1</v>"), "<c r=\"B2\" t=\"s\"><v>3</v></c>");
  EXPECT_EQ(on(9, 2, " r=\"B9\" t=\"s\"", "<v>1</v>"), "<c r=\"B9\" t=\"s\"><v>3</v></c>");
  ASSERT_EQ(source_.asked.size(), 1u);
  EXPECT_EQ(source_.asked[0].where(), (Where{"s1", 2, 2}));
  EXPECT_EQ(source_.asked[0].group(), "s1:2");
  EXPECT_EQ(source_.repeats["z1:replaced"], 1);
  // The same stored number under another style is another key.
  EXPECT_EQ(on(3, 2, " r=\"B3\" t=\"s\"", "<v>1</v>").has_value(), true);
  EXPECT_EQ(on(4, 2, " r=\"B4\" s=\"3\"", "<v>5</v>"), "<c r=\"B4\" s=\"3\"><v>77</v></c>");
  EXPECT_EQ(on(5, 2, " r=\"B5\"", "<v>5</v>"), "<c r=\"B5\"><v>77</v></c>");
  EXPECT_EQ(source_.asked.size(), 3u);
  // Replaced cells reference only the new entry.
  EXPECT_FALSE(book_.is_referenced(1));
  EXPECT_EQ(book_.refs(), 3);
}

TEST_F(SheetHandlerTest, EmptyAndKeptValuesKeepTheirBytesAndReferences) {
  // An empty shared string: remembered, never asked about, never counted.
  EXPECT_EQ(on(2, 2, " r=\"B2\" t=\"s\"", "<v>2</v>"), std::nullopt);
  EXPECT_EQ(on(3, 2, " r=\"B3\" t=\"s\"", "<v>2</v>"), std::nullopt);
  EXPECT_EQ(on(4, 2, " r=\"B4\" s=\"1\"", std::nullopt), std::nullopt);
  EXPECT_TRUE(source_.asked.empty());
  EXPECT_TRUE(source_.repeats.empty());
  EXPECT_TRUE(book_.is_referenced(2));
  // A value the source keeps: asked once, then counted as kept.
  EXPECT_EQ(on(5, 2, " r=\"B5\"", "<v>6</v>"), std::nullopt);
  EXPECT_EQ(on(6, 2, " r=\"B6\"", "<v>6</v>"), std::nullopt);
  EXPECT_EQ(source_.asked.size(), 1u);
  EXPECT_EQ(source_.repeats["z1:kept"], 1);
  EXPECT_EQ(on(7, 2, " r=\"B7\" t=\"s\"", "<v>0</v>"), std::nullopt);  // "alpha" is kept too
  EXPECT_TRUE(book_.is_referenced(0));
  EXPECT_EQ(book_.refs(), 3);
  EXPECT_EQ(memo_.size(), 4u);
  // Target cells are not digested: the digest covers untouched cells only.
  EXPECT_EQ(digest_.total(), 0u);
}

TEST_F(SheetHandlerTest, ErrorsOfTargetCellsEndTheSheet) {
  EXPECT_MORVA_ERROR(on(2, 2, " r=\"B2\" t=\"s\"", "<v>9</v>"), ErrorCode::FILE_CORRUPT,
                     "bad_shared_string_index", "worksheet");
  source_.fakes["7"] = Value(true, ValueKind::BOOLEAN);
  EXPECT_MORVA_ERROR(on(3, 2, " r=\"B3\"", "<v>7</v>"), ErrorCode::INTERNAL, "bool_fake",
                     morva::testing::NO_PART);
  // An unknown type inside a zone fails; outside, the cell's type is only
  // read by the reference check, which fails the same way.
  EXPECT_MORVA_ERROR(on(4, 2, " r=\"B4\" t=\"zz\"", "<v>1</v>"), ErrorCode::FILE_CORRUPT,
                     "bad_cell_type", morva::testing::NO_PART);
}

TEST(MemoTest, WipeForgetsEverything) {
  Memo memo;
  const CellToken token(1, 1, "", "", "<v>secret</v>");
  memo.put(cache_key("z1", token), {Decision::Kind::FAKE, std::string("fake text"), -1});
  ASSERT_NE(memo.find(cache_key("z1", token)), nullptr);
  EXPECT_EQ(std::get<std::string>(memo.find(cache_key("z1", token))->fake), "fake text");
  memo.wipe();
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.find(cache_key("z1", token)), nullptr);
}

TEST(MemoTest, DecisionsStayWhereTheyWerePutAndAKeyPutAgainIsReplaced) {
  // The parallel pass holds a decision while thousands more are put.
  Memo memo;
  const auto key = [](int n) {
    return keep_key(cache_key("z1", CellToken(n, 2, "", "", "<v>" + std::to_string(n) + "</v>")));
  };
  std::vector<const Decision*> held;
  for (int n = 0; n < 5000; ++n) {
    held.push_back(&memo.put(key(n), {Decision::Kind::FAKE, std::int64_t{n}, -1}));
  }
  ASSERT_EQ(memo.size(), 5000u);
  for (int n = 0; n < 5000; ++n) {
    ASSERT_EQ(memo.find(key(n)), held[static_cast<std::size_t>(n)]) << n;
    EXPECT_EQ(std::get<std::int64_t>(held[static_cast<std::size_t>(n)]->fake), n);
  }
  // In place, by a view of the key or by the key itself.
  EXPECT_EQ(&memo.put(CacheKeyRef(key(7)), {Decision::Kind::KEEP, {}, -1}), held[7]);
  EXPECT_EQ(&memo.put(key(8), {Decision::Kind::EMPTY, {}, -1}), held[8]);
  EXPECT_EQ(memo.size(), 5000u);
  EXPECT_EQ(held[7]->kind, Decision::Kind::KEEP);
  EXPECT_EQ(held[8]->kind, Decision::Kind::EMPTY);
  EXPECT_EQ(memo.find(cache_key("z2", CellToken(7, 2, "", "", "<v>7</v>"))), nullptr);
}

TEST(MemoTest, DecideOnceAsksOnlyForANewKeyAndKeepsNothingWhenTheDecisionFails) {
  Memo memo;
  const auto key = [](int n) {
    return keep_key(cache_key("z1", CellToken(n, 2, "", "", "<v>" + std::to_string(n) + "</v>")));
  };
  int asked = 0;
  const auto fake = [&asked](std::int64_t n) {
    return [&asked, n] {
      ++asked;
      return Decision{Decision::Kind::FAKE, n, -1};
    };
  };
  const auto [first, added] = memo.decide_once(CacheKeyRef(key(1)), fake(10));
  EXPECT_TRUE(added);
  // Known now, by a view or by a key given up: nothing is asked again, and
  // the key given up is left as it was.
  CacheKey again = key(1);
  const auto [same, added_again] = memo.decide_once(std::move(again), fake(11));
  EXPECT_FALSE(added_again);
  EXPECT_EQ(same, first);
  EXPECT_EQ(again.body, key(1).body);
  EXPECT_EQ(memo.decide_once(CacheKeyRef(key(1)), fake(12)).first, first);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(std::get<std::int64_t>(first->fake), 10);
  // A decision that raises leaves its key unknown, and the next one is kept.
  EXPECT_THROW(memo.decide_once(key(2), []() -> Decision { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(memo.find(key(2)), nullptr);
  EXPECT_EQ(memo.size(), 1u);
  const auto [second, added_second] = memo.decide_once(key(2), fake(20));
  EXPECT_TRUE(added_second);
  EXPECT_EQ(memo.find(key(2)), second);
  EXPECT_EQ(memo.find(key(1)), first);
  EXPECT_EQ(std::get<std::int64_t>(second->fake), 20);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
