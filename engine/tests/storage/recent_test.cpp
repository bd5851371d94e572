#include "morva/storage/recent.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morva/core/errors.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using Paths = std::vector<std::string>;

class RecentFilesTest : public ::testing::Test {
 protected:
  RecentFilesTest() : paths_(app_paths(dir_.path())), recent_(paths_) {
    fs::create_directories(paths_.data);
  }
  void put(std::string_view bytes) { std::ofstream(recent_.file(), std::ios::binary) << bytes; }
  // `n` existing files a.xlsx, b.xlsx, … in the scratch folder.
  Paths files(int n) const {
    Paths out;
    for (int i = 0; i < n; ++i) {
      out.push_back(dir_.write(std::string(1, static_cast<char>('a' + i)) + ".xlsx", "x").string());
    }
    return out;
  }
  Paths listed() const {
    Paths out;
    for (const auto& p : recent_.list()) out.push_back(p.string());
    return out;
  }

  ScratchDir dir_;
  AppPaths paths_;
  RecentFiles recent_;
};

TEST_F(RecentFilesTest, AddPutsThePathFirstOnceAndKeepsTen) {
  EXPECT_TRUE(recent_.list().empty());
  const Paths f = files(12);
  for (int i = 0; i < 3; ++i) recent_.add(f[i]);
  EXPECT_EQ(listed(), (Paths{f[2], f[1], f[0]}));
  recent_.add(f[0]);
  EXPECT_EQ(listed(), (Paths{f[0], f[2], f[1]}));
  for (int i = 3; i < 12; ++i) recent_.add(f[i]);
  const Paths all = listed();
  ASSERT_EQ(all.size(), MAX_RECENT);
  EXPECT_EQ(all.front(), f[11]);
  EXPECT_EQ(all.back(), f[0]);  // f[1], then f[2], dropped out
  EXPECT_EQ(storage::testing::mode_of(recent_.file()), 0600u);
}

TEST_F(RecentFilesTest, TheFileIsOneLineWithUtf8AsItselfAndJsonEscapes) {
  recent_.add("/w/\xC3\xA9t\xC3\xA9 \"q\"\\x.xlsx");
  recent_.add("/w/b.csv");
  EXPECT_EQ(read_file(recent_.file()), R"({"schema_version": 1, "files": ["/w/b.csv", "/w/)"
                                       "\xC3\xA9t\xC3\xA9"
                                       R"( \"q\"\\x.xlsx"]})");
}

TEST_F(RecentFilesTest, DamagedOrForeignContentReadsAsAnEmptyListOrLosesOnlyBadElements) {
  struct Case {
    const char* what;
    std::string bytes;
    Paths stored;
  } cases[] = {
      {"not json", "{\"files\": [", {}},
      {"array", R"(["/a"])", {}},
      {"no files", R"({"schema_version": 1})", {}},
      {"files object", R"({"files": {"/a": 1}})", {}},
      {"mixed", R"({"files": [3, null, "rel/a", "", {"p": 1}, ["/x"], "/abs"]})", {"/abs"}},
      {"version 7", R"({"schema_version": 7, "files": ["/a"]})", {"/a"}},
      {"no version", R"({"files": ["/a", "/a"]})", {"/a", "/a"}},
      {"nul", "{\"files\": [\"/etc/passwd\\u0000x\", \"/b\"]}", {"/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.bytes);
    EXPECT_EQ(recent_.stored(), c.stored);
  }
  Paths twelve;
  std::string doc = R"({"files": [)";
  for (int i = 0; i < 12; ++i) {
    twelve.push_back("/f" + std::to_string(i));
    doc += (i ? ", \"" : "\"") + twelve.back() + "\"";
  }
  put(doc + "]}");
  EXPECT_EQ(recent_.stored(), Paths(twelve.begin(), twelve.begin() + 10));
}

TEST_F(RecentFilesTest, TheSizeLimitIsExact) {
  std::string doc = R"({"files": ["/a"]})";
  doc.insert(doc.size() - 1, RECENT_MAX_BYTES - doc.size(), ' ');
  put(doc);
  EXPECT_EQ(recent_.stored(), Paths{"/a"});
  put(doc + " ");
  EXPECT_TRUE(recent_.stored().empty());
}

TEST_F(RecentFilesTest, AMissingFileIsLeftOutButStaysStored) {
  const Paths f = files(2);
  recent_.add(f[0]);
  recent_.add(f[1]);
  recent_.add(dir_.path().string());  // a folder is never listed
  fs::rename(f[0], f[0] + ".moved");
  EXPECT_EQ(listed(), Paths{f[1]});
  fs::rename(f[0] + ".moved", f[0]);
  EXPECT_EQ(listed(), (Paths{f[1], f[0]}));
  EXPECT_EQ(recent_.stored().size(), 3u);
}

TEST_F(RecentFilesTest, DuplicatesOfAHandEditedFileSurviveUntilThatPathIsAdded) {
  put(R"({"files": ["/a", "/b", "/a"]})");
  recent_.add("/c");
  EXPECT_EQ(recent_.stored(), (Paths{"/c", "/a", "/b", "/a"}));
  recent_.add("/a");
  EXPECT_EQ(recent_.stored(), (Paths{"/a", "/c", "/b"}));
  put("garbage");
  recent_.add("/A");
  recent_.add("/a");
  EXPECT_EQ(recent_.stored(), (Paths{"/a", "/A"}));
}

TEST_F(RecentFilesTest, ClearForgetsEverythingAndAMissingDataFolderFailsAdd) {
  recent_.clear();
  recent_.add("/a");
  recent_.clear();
  EXPECT_FALSE(fs::exists(recent_.file()));
  EXPECT_TRUE(recent_.stored().empty());

  fs::remove_all(paths_.data);
  EXPECT_MORVA_ERROR(recent_.add("/a"), core::ErrorCode::WRITE_FAILED, "private_write");
  EXPECT_FALSE(fs::exists(paths_.data));
  fs::create_directories(recent_.file());
  EXPECT_MORVA_ERROR(recent_.clear(), core::ErrorCode::WRITE_FAILED, "recent_clear");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage
