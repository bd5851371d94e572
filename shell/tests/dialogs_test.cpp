/*
 * Tests how a file name is proposed from a hex-encoded header and how a copy is written to disk.
 * The name tests run from one table, where unusable headers are expected to give the fallback name
 * "Pavilune". The write tests each get a fresh temporary folder and look at the bytes, the file
 * mode and the full list of entries, so that a leftover temporary shows up as an extra name.
 */
#include "dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace pavilune {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  // A view, not a copy: the generated inputs below are named constants so that their text outlives
  // the table. nullopt stands for a header that was not sent.
  std::optional<std::string_view> header;
  std::string expected;
};

class ProposedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProposedName, Decodes) {
  EXPECT_EQ(proposed_name(GetParam().header), GetParam().expected);
}

std::string hex_of(std::string_view text) {
  std::string out;
  char pair[3];
  // The unsigned type matters: a negative char would be widened to int and print as more than two
  // digits.
  for (unsigned char c : text) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

const std::string LONG_ASCII = hex_of(std::string(300, 'a'));
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// Each of these characters takes two bytes in UTF-8, so this is 200 characters in 400 bytes and
// tells a limit on characters from one on bytes. The next constant holds one character more.
const std::string MULTIBYTE_200 = repeat("\u00e9", 200);
const std::string MULTIBYTE_201 = hex_of(repeat("\u00e9", 201));
const std::string MULTIBYTE_HEX = hex_of(MULTIBYTE_200);
const std::string SPACED = hex_of("  \u00a0 report .xlsx \t");

// The limit is tried from both sides: 200 two-byte characters come back whole, 201 lose the last
// one, and 300 letters are cut to 200. White space goes from the ends but stays inside the name.
INSTANTIATE_TEST_SUITE_P(
    Table, ProposedName,
    ::testing::Values(
        NameCase{"plain", "7265706f72742e786c7378", "report.xlsx"},
        NameCase{"parent_folders", "2e2e2f2e2e2f6e6f7465732e747874", "notes.txt"},
        NameCase{"windows_path", "433a5c615c622e637376", "b.csv"},
        NameCase{"hidden", "2e68696464656e", "hidden"}, NameCase{"dots_only", "2e2e", "Pavilune"},
        NameCase{"odd_length", "616", "Pavilune"}, NameCase{"not_hex", "zz", "Pavilune"},
        NameCase{"bad_utf8", "ff", "Pavilune"}, NameCase{"upper_case_digits", "4142", "AB"},
        NameCase{"empty", "", "Pavilune"}, NameCase{"absent", std::nullopt, "Pavilune"},
        NameCase{"non_ascii_header", "41\xc3\xa9", "Pavilune"},
        NameCase{"control_in_header", "41\x01", "Pavilune"},
        NameCase{"trailing_slash", "612f", "Pavilune"},
        NameCase{"nul_inside", "410042", "Pavilune"},
        NameCase{"spaces_trimmed_inner_kept", SPACED, "report .xlsx"},
        NameCase{"long_cut", LONG_ASCII, std::string(200, 'a')},
        NameCase{"multibyte_whole", MULTIBYTE_HEX, MULTIBYTE_200},
        NameCase{"multibyte_cut", MULTIBYTE_201, MULTIBYTE_200}),
    [](const auto& info) { return std::string(info.param.name); });

class WriteCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring tests apart; a folder
    // left by an earlier run under the same name is removed first.
    folder_ = fs::temp_directory_path() /
              ("pavilune-copy-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // A test may leave the folder without write permission, and its entries could not be removed
    // then.
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every entry of the folder, to see that no temporary is left.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

TEST_F(WriteCopy, WritesBytesPrivatelyAndLeavesNoTemporary) {
  // The explicit length keeps the bytes after the NUL; built from the literal alone the string
  // would end at "a".
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(write_copy(folder_ / "report.xlsx", bytes));
  EXPECT_EQ(read(folder_ / "report.xlsx"), bytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"report.xlsx"});
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "report.xlsx").c_str(), &info), 0);
  // Masks off the file type, leaving the permissions: read and write for the owner, nothing for
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WriteCopy, EmptyBodyWritesAnEmptyFile) {
  ASSERT_TRUE(write_copy(folder_ / "empty.csv", ""));
  EXPECT_TRUE(fs::exists(folder_ / "empty.csv"));
  EXPECT_EQ(fs::file_size(folder_ / "empty.csv"), 0u);
}

TEST_F(WriteCopy, ReplacesAnExistingFileAndIgnoresStaleTemporaries) {
  std::ofstream(folder_ / "k.key") << "old";
  // A leftover under a temporary-looking name must neither block the write nor be touched, which
  // is why it is still listed at the end.
  std::ofstream(folder_ / ".k.key.part") << "stale";
  ASSERT_TRUE(write_copy(folder_ / "k.key", "new"));
  EXPECT_EQ(read(folder_ / "k.key"), "new");
  EXPECT_EQ(entries(), (std::vector<std::string>{".k.key.part", "k.key"}));
}

TEST_F(WriteCopy, PlantedLinkAtTheTargetIsReplacedNotFollowed) {
  std::ofstream(folder_ / "victim") << "keep";
  fs::create_symlink(folder_ / "victim", folder_ / "out.txt");
  // Writing through the link would change "victim"; the link itself has to give way to a regular
  // file.
  ASSERT_TRUE(write_copy(folder_ / "out.txt", "secret"));
  EXPECT_EQ(read(folder_ / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder_ / "out.txt"));
  EXPECT_EQ(read(folder_ / "out.txt"), "secret");
}

TEST_F(WriteCopy, UnwritableFolderFailsAndChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes anywhere";
  std::ofstream(folder_ / "a.txt") << "before";
  // Without write permission no entry can be created or renamed in the folder, while the old file
  // stays readable.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(write_copy(folder_ / "a.txt", "after"));
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(read(folder_ / "a.txt"), "before");
  EXPECT_EQ(entries(), std::vector<std::string>{"a.txt"});
}

TEST_F(WriteCopy, TargetThatIsAFolderFailsAndLeavesNoTemporary) {
  // The inner folder keeps "sub" from being empty, so it cannot simply be replaced. The last check
  // covers a parent folder that does not exist.
  fs::create_directories(folder_ / "sub" / "inner");
  EXPECT_FALSE(write_copy(folder_ / "sub", "x"));
  EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
  EXPECT_FALSE(write_copy(folder_ / "missing" / "a.txt", "x"));
}

}  // namespace
}  // namespace pavilune
