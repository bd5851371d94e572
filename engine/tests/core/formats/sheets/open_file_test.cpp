/*
 * Opens committed workbooks and a CSV file through SheetsFile and follows them from the first
 * reader to close(). A reader asked for twice must come back as the same object. After close() the
 * inventory, structure, styles and digests stay, while the source, package and shared strings are
 * refused with "file_closed". One test closes the file while a second thread reads from its
 * package.
 */
#include "morva/core/formats/sheets/open_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/core/formats/sheets/open_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::NO_PART;

SheetsFile open_fixture(const std::string& name) {
  return SheetsFile(open_source(::morva::testing::open_fixture(name)), fs::temp_directory_path());
}

TEST(SheetsFileTest, ReadersAreBuiltOnceAndShared) {
  SheetsFile f = open_fixture("book.xlsx");
  EXPECT_EQ(f.family, "sheets");
  const SheetsInventory& inventory = f.inventory();
  // Addresses are compared, not contents, so a reader rebuilt with equal data would fail here.
  EXPECT_EQ(&inventory, &f.inventory());
  EXPECT_EQ(&f.package(), &f.package());
  EXPECT_FALSE(f.structure().sheets.empty());
  EXPECT_EQ(&f.shared_strings(), &f.shared_strings());
  EXPECT_EQ(&f.styles(), &f.styles());
  EXPECT_EQ(to_string(f), "SheetsFile(file_id=" + f.file_id +
                              ", family=sheets, kind=xlsx, parallel=False, use_index=False)");
}

TEST(SheetsFileTest, CloseKeepsWhatNoLongerNeedsTheInput) {
  SheetsFile f = open_fixture("book.xlsx");
  const std::size_t sheets = f.inventory().sheets.size();
  // Both readers are built before close(), yet only the styles can be asked for afterwards: having
  // been built does not keep the shared strings available.
  f.styles();
  f.shared_strings();
  f.digests["xl/worksheets/sheet1.xml"] = std::string(16, '\x01');
  f.close();
  EXPECT_MORVA_ERROR(f.src(), ErrorCode::INTERNAL, "file_closed", NO_PART);
  EXPECT_MORVA_ERROR(f.package(), ErrorCode::INTERNAL, "file_closed", NO_PART);
  EXPECT_MORVA_ERROR(f.shared_strings(), ErrorCode::INTERNAL, "file_closed", NO_PART);
  EXPECT_EQ(f.inventory().sheets.size(), sheets);
  EXPECT_FALSE(f.structure().sheets.empty());
  f.styles();
  EXPECT_EQ(f.digests.size(), 1u);
  f.close();  // a second close changes nothing
  EXPECT_EQ(to_string(f).find("kind=closed") != std::string::npos, true);
}

TEST(SheetsFileTest, DelimitedTextHasNoWorkbookStructure) {
  SheetsFile f = open_fixture("clients.csv");
  EXPECT_MORVA_ERROR(f.structure(), ErrorCode::INTERNAL, "no_workbook_structure", NO_PART);
  // The inventory built on the way stays.
  EXPECT_EQ(f.inventory().sheets.size(), 1u);
  // Asking again, now with the inventory already built, must fail in the same way.
  EXPECT_MORVA_ERROR(f.structure(), ErrorCode::INTERNAL, "no_workbook_structure", NO_PART);
}

TEST(SheetsFileTest, ClosedBeforeAnyReader) {
  SheetsFile f = open_fixture("book.xlsx");
  // No inventory was built before this close(), so there is none to hand out.
  f.close();
  EXPECT_MORVA_ERROR(f.inventory(), ErrorCode::INTERNAL, "file_closed", NO_PART);
}

// A thread that reads members beside the owner (as the page thread does)
// holds the package, and with it the decrypted bytes: the owner's close()
// makes its next member fail with an error, never a read of released memory.
TEST(SheetsFileTest, AReaderBesideTheOwnerOutlivesClose) {
  SheetsFile f(open_source(morva::testing::fixture("core/formats/sheets", "open/enc_macro.xlsx"),
                           "Secret-Pass1"),
               fs::temp_directory_path());
  ASSERT_TRUE(f.src().data != nullptr);
  std::shared_ptr<const xlsx::OoxmlPackage> pkg = f.shared_package();
  const std::string member = f.structure().sheets.front().part;
  const std::string expected = pkg->read(member);

  // The two arrivals are this thread and the reader. Neither goes on before the other is there, so
  // close() cannot run before the thread has started.
  std::latch started(2);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> refused{0};
  std::thread reader([&] {
    started.arrive_and_wait();
    while (!stop.load()) {
      try {
        // close() may land before the open or between it and the read, so both calls sit inside
        // the try.
        std::unique_ptr<container::MemberStream> stream = pkg->open(member);
        EXPECT_EQ(stream->read_all(), expected);
        ++reads;
      } catch (const MorvaError& e) {
        EXPECT_EQ(e.code(), ErrorCode::INTERNAL);
        ++refused;
        break;
      }
    }
  });
  started.arrive_and_wait();
  f.close();
  EXPECT_TRUE(f.closing.load());
  stop.store(true);
  // The lambda captures locals by reference, so the thread must end before they do; destroying a
  // joinable std::thread would also terminate the program.
  reader.join();
  // The package the thread holds is still a whole object: its member table
  // reads, its members are refused.
  EXPECT_FALSE(pkg->names().empty());
  EXPECT_MORVA_ERROR(pkg->open(member), ErrorCode::INTERNAL, "zip_closed", NO_PART);
  EXPECT_MORVA_ERROR(f.shared_package(), ErrorCode::INTERNAL, "file_closed", NO_PART);
}

TEST(SheetsFileTest, CloseDropsTheAnalysisAndThePrescans) {
  SheetsFile f = open_fixture("book.xlsx");
  f.analysis.emplace();
  // A null prescan is still an entry, so the map is empty after close() only if it was cleared.
  f.prescans["xl/worksheets/sheet1.xml"] = nullptr;
  f.close();
  EXPECT_FALSE(f.analysis.has_value());
  EXPECT_TRUE(f.prescans.empty());
  EXPECT_TRUE(f.closing.load());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
