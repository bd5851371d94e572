/*
 * Pins the rules by which job folders and files are named, written and read back. For names,
 * safe_name cleans and shortens raw text, distinct_name numbers it against a set in memory and
 * unique_path against the disk. For manifests, the tests fix how JSON is written, which bytes
 * count as a job, which of two manifests is used and how recorded folder names are resolved.
 * Values of the wrong type or shape must lead to a fallback, not an error.
 */
#include "morva/storage/workspace/layout.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "morva/storage/workspace/names.hpp"
#include "tests/storage/workspace/job_fixture.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::workspace {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using testing::JobWorld;

// Forbidden characters become blanks, runs of blanks shrink to one, and blanks and dots at the
// ends go; an empty result or a reserved device name gives the fallback. The limit is 80 code
// points, extension included: 90 b's and ".xlsx" keep 75 b's. An ending as long as ".x" plus 20
// y's is not kept as an extension, so the cut falls after the blank, and trimming leaves 79 a's.
// The control-character literal is split because b and c would be read as part of the hex escapes.
TEST(SafeNameTest, MakesANameEveryDesktopAccepts) {
  const std::string a100(100, 'a');
  const std::string long_file = std::string(90, 'b') + ".xlsx";
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"  Q1: results?? ", "Q1 results"},
      {"report.", "report"},
      {"con.txt", "con.txt"},
      {"CON", "Pavilune"},
      {"Lpt3", "Pavilune"},
      {"com0", "com0"},
      {"\\/:*?\"<>|", "Pavilune"},
      {" \t\xC2\xA0\n", "Pavilune"},
      {"a\x01"
       "b\x1f"
       "c",
       "a b c"},
      {"..hidden..", "hidden"},
      {"a/b:c.xlsx", "a b c.xlsx"},
      {a100, std::string(80, 'a')},
      {std::string(79, 'a') + " .x" + std::string(20, 'y'), std::string(79, 'a')},
      // A cut keeps the extension, so the file still opens as what it is.
      {long_file, std::string(75, 'b') + ".xlsx"},
      {std::string(76, 'c') + ".csv", std::string(76, 'c') + ".csv"},
  };
  // Long names are measured in code points.
  std::string accented;
  // Each of the 85 characters takes two bytes, so a cut to 80 code points leaves 160 bytes.
  for (int i = 0; i < 85; ++i) accented += "\xC3\xA9";
  for (const Case& c : cases) EXPECT_EQ(safe_name(c.raw), c.expected) << c.raw;
  EXPECT_EQ(safe_name(accented).size(), 160u);
  EXPECT_EQ(safe_name("", "restored.xlsx"), "restored.xlsx");
}

TEST(SafeNameTest, ACutNameLosesDotsAndBlanksBeforeItsExtension) {
  // Five of the 80 places go to ".xlsx", leaving 75 for the stem: 70 a's, the four characters " .
  // ." and one z. Dots and blanks inside the stem stay.
  const std::string name = std::string(70, 'a') + " . ." + std::string(20, 'z') + ".xlsx";
  EXPECT_EQ(safe_name(name), std::string(70, 'a') + " . ." + std::string(1, 'z') + ".xlsx");
  const std::string dots = std::string(75, 'a') + " ...." + std::string(5, 'q') + ".xlsx";
  EXPECT_EQ(safe_name(dots), std::string(75, 'a') + ".xlsx");
}

// The steps share `taken`, so their order matters: the third budget finds both the plain name and
// "(2)" in use and gets "(3)". Case is folded in full, which makes the sharp s equal to "ss" and
// lets STRASSE collide. The dot of ".env" starts a name, not an extension, so its number goes at
// the end.
TEST(DistinctNameTest, NumbersBeforeTheLastExtensionWithoutRegardToCase) {
  std::set<std::string> taken;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"Budget.xlsx", "Budget.xlsx"},
      {"BUDGET.XLSX", "BUDGET (2).XLSX"},
      {"budget.xlsx", "budget (3).xlsx"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (2).gz"},
      {"Stra\xC3\x9F"
       "e",
       "Stra\xC3\x9F"
       "e"},
      {"STRASSE", "STRASSE (2)"},
      {".env", ".env"},
      {".env", ".env (2)"},
  };
  for (const auto& [name, expected] : steps) EXPECT_EQ(distinct_name(name, taken), expected);
}

TEST(UniquePathTest, SkipsEveryTakenEntryDanglingLinksIncluded) {
  JobWorld w;
  EXPECT_EQ(unique_path(w.root(), "J"), w.root() / "J");
  fs::create_directory(w.root() / "J");
  JobWorld::write(w.root() / "J (2)", "");
  // An existence test that follows links would call this name free, as its target is missing.
  fs::create_symlink(w.root() / "nowhere", w.root() / "J (3)");
  EXPECT_EQ(unique_path(w.root(), "J"), w.root() / "J (4)");
}

TEST(UniquePathTest, RefusesANulInsteadOfNumberingForever) {
  JobWorld w;
  fs::create_directory(w.root() / "J");
  // The system sees the path up to the NUL: a folder that is always taken.
  const fs::path cut = w.root().string() + std::string(1, '\0') + "x";
  EXPECT_MORVA_ERROR(unique_path(cut, "J"), core::ErrorCode::WRITE_FAILED, "workspace",
                     morva::testing::NO_PART);
  // Here the system would see "J", made above, for each number tried. The length is passed because
  // a plain literal would end at the NUL.
  EXPECT_MORVA_ERROR(unique_path(w.root(), std::string("J\0y", 3)), core::ErrorCode::WRITE_FAILED,
                     "workspace", morva::testing::NO_PART);
}

TEST(WriteJsonTest, WritesPrivatelyThroughAHiddenSiblingAndLeavesNoneBehind) {
  JobWorld w;
  const testing::ScopedUmask loose(0);
  const fs::path target = w.root() / "x.json";
  Json doc = Json::object();
  doc["b"] = Json::array();
  doc["a"] = Json{{"n\xC3\xA9", Json::object()}, {"q", "\"\\\n"}};
  write_json(target, doc);
  write_json(target, doc);
  // Members keep the order they were added in, b before a; empty containers stay on one line,
  // non-ASCII text is not escaped, and no newline ends the file.
  EXPECT_EQ(
      JobWorld::read(target),
      "{\n  \"b\": [],\n  \"a\": {\n    \"n\xC3\xA9\": {},\n    \"q\": \"\\\"\\\\\\n\"\n  }\n}");
  EXPECT_EQ(JobWorld::tree(w.root()), std::vector<std::string>{"x.json"});
  EXPECT_EQ(JobWorld::mode(target), 0600u);
}

TEST(ReadManifestTest, AnythingButAVersionOneObjectIsNoJob) {
  JobWorld w;
  const fs::path job = w.job("J");
  // This is well-formed JSON, so it is the depth of 100 arrays that makes it fail.
  const std::string nested =
      "{\"version\": 1, \"x\": " + std::string(100, '[') + std::string(100, ']') + "}";
  for (const std::string& bytes :
       {std::string(R"({"version": 2})"), std::string(R"({"created": "x"})"),
        std::string(R"({"version": "1"})"), std::string(R"({"version": true})"), std::string("[1]"),
        std::string(""), std::string("{\"version\": 1, \"a\": \"\xC3\x28\"}"),
        std::string(R"({"version": 1, )"), nested}) {
    JobWorld::write(job / ".pavilune.json", bytes);
    EXPECT_EQ(read_manifest(job), std::nullopt) << bytes.substr(0, 30);
  }
  // 1.0 equals 1 and is accepted, while "1" and true above are not.
  JobWorld::write(job / ".pavilune.json", R"({"version": 1.0, "z": 1})");
  EXPECT_TRUE(read_manifest(job).has_value());
  fs::remove(job / ".pavilune.json");
  EXPECT_EQ(read_manifest(job), std::nullopt);
  EXPECT_EQ(read_manifest(w.job("missing")), std::nullopt);
}

TEST(ReadManifestTest, TheManifestInDataWinsUnlessItLeadsOutOfTheJob) {
  JobWorld w;
  const fs::path job = w.job("J");
  JobWorld::write(job / ".pavilune.json", R"({"version": 1, "where": "top"})");
  JobWorld::write(job / "Data" / ".pavilune.json", R"({"version": 1, "where": "data"})");
  EXPECT_EQ(manifest_path(job), job / "Data" / ".pavilune.json");
  EXPECT_EQ((*read_manifest(job))["where"], "data");

  // A data folder that is a link out of the job is never read through.
  fs::remove_all(job / "Data");
  JobWorld::write(w.canary() / ".pavilune.json", R"({"version": 1, "where": "canary"})");
  fs::create_directory_symlink(w.canary(), job / "Data");
  EXPECT_EQ(manifest_path(job), job / ".pavilune.json");
  EXPECT_EQ((*read_manifest(job))["where"], "top");
  // Nor is a manifest that is itself such a link.
  fs::remove(job / ".pavilune.json");
  fs::create_symlink(w.canary() / ".pavilune.json", job / ".pavilune.json");
  EXPECT_EQ(read_manifest(job), std::nullopt);
}

TEST(InfoTest, BuildsTheRecordFromAnyManifestAndPrintsNoName) {
  const Json m = Json::parse(R"({"version": 1, "created": "2025-01-02T03:04:05+00:00",
      "originals": ["a.xlsx", 7, null], "shared": "not a list", "key": "",
      "report": 3, "folders": {"share": "", "n": 5}})");
  // The id and name come from the last part of the path. List items that are not strings become
  // their JSON text, while a wrong type for a whole list, or for the report, counts as absent, as
  // does an empty key.
  const JobInfo job = info("/r/Secret job", m);
  EXPECT_EQ(job.id, "Secret job");
  EXPECT_EQ(job.name, "Secret job");
  EXPECT_EQ(job.used, "");
  EXPECT_EQ(job.originals, (std::vector<std::string>{"a.xlsx", "7", "null"}));
  EXPECT_TRUE(job.shared.empty());
  EXPECT_EQ(job.key, std::nullopt);
  EXPECT_EQ(job.report, std::nullopt);
  EXPECT_EQ(job.folders, (Folders{{"share", ""}, {"n", "5"}}));
  EXPECT_EQ(job.to_dict().dump(),
            R"({"id":"Secret job","name":"Secret job","created":"2025-01-02T03:04:05+00:00",)"
            R"("used":"","originals":["a.xlsx","7","null"],"shared":[],"key":null,"report":null})");
  std::ostringstream printed;
  printed << job << SaveRequest{.name = "Secret job", .lang = "en"};
  EXPECT_EQ(printed.str(),
            "JobInfo(created=2025-01-02T03:04:05+00:00, used=)SaveRequest(lang=en, replace=none)");
}

// A recorded name that is empty, a dot name or holds a slash or backslash gives the job folder
// itself, not the default in the last argument. The default is for kinds with no record, and an
// empty default again means the job folder.
TEST(KindFolderTest, OnlyAPlainRecordedNameLeavesTheJobFolder) {
  const fs::path job = "/r/J";
  const Folders folders = {{"share", ""},       {"originals", ".."}, {"restored", "a/b"},
                           {"from_ai", "x\\y"}, {"data", "Data"},    {"odd", "."}};
  EXPECT_EQ(kind_folder(job, folders, "share", "Da condividere"), job);
  EXPECT_EQ(kind_folder(job, folders, "originals", "Originali"), job);
  EXPECT_EQ(kind_folder(job, folders, "restored", "Ripristinati"), job);
  EXPECT_EQ(kind_folder(job, folders, "from_ai", "AI outputs"), job);
  EXPECT_EQ(kind_folder(job, folders, "odd", "x"), job);
  EXPECT_EQ(kind_folder(job, folders, "data", ""), job / "Data");
  EXPECT_EQ(kind_folder(job, {}, "originals", "Originali"), job / "Originali");
  EXPECT_EQ(kind_folder(job, {}, "data", ""), job);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::workspace
