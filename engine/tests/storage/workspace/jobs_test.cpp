/*
 * Checks how job folders under a root are found, refused and listed, and how the root itself is
 * chosen and made. Each test gets a new scratch world on disk, writes small manifests into it by
 * hand and asks the job functions what they see. Entries that must be refused sit beside ones that
 * must be accepted, and some lead through links into the canary folder. HOME and the umask are
 * changed just for the scope of a test.
 */
#include "morva/storage/workspace/jobs.hpp"

#include <gtest/gtest.h>

#include "morva/core/errors.hpp"
#include "tests/storage/env.hpp"
#include "tests/storage/workspace/job_fixture.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::workspace {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;
using storage::testing::ScopedEnv;
using testing::JobWorld;
using Ids = std::vector<std::string>;

class JobsTest : public ::testing::Test, protected JobWorld {
 protected:
  // The id is joined to the root as it stands, so "../canary/inner" builds a complete job outside
  // the root. An empty `used` leaves that member out of the manifest.
  void job_at(const std::string& id, const std::string& created, const std::string& used = "") {
    Json m = Json{{"version", 1}, {"created", created}};
    if (!used.empty()) m["used"] = used;
    write(job(id) / "Data" / ".pavilune.json", m.dump());
  }
  Ids listed(std::size_t limit = DEFAULT_JOB_LIMIT) const {
    Ids out;
    for (const JobInfo& j : list_jobs(root(), limit)) out.push_back(j.id);
    return out;
  }
};

// The sort key is the later of the two times: "old" was created first but used in June, which
// beats May for "new" and March for "mid". The limit applies after sorting, so a limit of 1 gives
// "old".
TEST_F(JobsTest, ListsJobsNewestFirstByTheLaterOfCreatedAndUsed) {
  job_at("old", "2024-01-01T00:00:00+00:00", "2024-06-01T00:00:00+00:00");
  job_at("mid", "2024-03-01T00:00:00+00:00");
  job_at("new", "2024-05-01T00:00:00+00:00", "");
  EXPECT_EQ(listed(), (Ids{"old", "new", "mid"}));
  EXPECT_EQ(listed(1), Ids{"old"});
}

TEST_F(JobsTest, EqualTimesKeepTheListingOrder) {
  for (const char* id : {"a", "b", "c", "d"}) job_at(id, "2024-01-01T00:00:00+00:00");
  // The order of a directory listing is unspecified, so the expectation is read from the disk; the
  // sort must be stable to match it.
  Ids raw;
  for (const auto& e : fs::directory_iterator(root())) raw.push_back(e.path().filename());
  EXPECT_EQ(listed(), raw);
}

TEST_F(JobsTest, OnlyRealFoldersWithAManifestAreJobs) {
  EXPECT_TRUE(list_jobs(root() / "missing").empty());
  write(root() / "plain.txt", "x");
  EXPECT_TRUE(list_jobs(root() / "plain.txt").empty());

  job_at("good", "2024-01-01T00:00:00+00:00");
  job_at(".hidden", "2024-01-01T00:00:00+00:00");
  write(job("v2") / ".pavilune.json", R"({"version": 2, "created": "2030"})");
  fs::create_directory(job("empty"));
  write(job("broken") / "Data" / ".pavilune.json", "{");
  job_at("../canary/inner", "2024-01-01T00:00:00+00:00");
  // The target holds a valid manifest, so it is the link itself that rules this entry out.
  fs::create_directory_symlink(canary() / "inner", job("linked"));
  // One entry that cannot be read stops nothing: the others are listed.
  job_at("locked", "2024-01-01T00:00:00+00:00");
  fs::permissions(job("locked"), fs::perms::none);
  job_at("zlast", "2023-01-01T00:00:00+00:00");
  Ids ids = listed();
  std::erase(ids, "locked");  // readable anyway when the tests run as root
  EXPECT_EQ(ids, (Ids{"good", "zlast"}));
  // Without owner access the folder's contents could not be removed afterwards.
  fs::permissions(job("locked"), fs::perms::owner_all);
}

TEST_F(JobsTest, IdsThatAreNotOneJobFolderAreRefused) {
  job_at("J", "2024-01-01T00:00:00+00:00");
  write(job("v2") / ".pavilune.json", R"({"version": 2})");
  fs::create_directory(job("bare"));
  job_at("../canary/inner", "2024-01-01T00:00:00+00:00");
  fs::create_directory_symlink(canary() / "inner", job("linked"));
  // A colon is legal in a folder name here and the manifest is valid, so the refusal rests on the
  // form of the id.
  write(root() / "C:x" / ".pavilune.json", R"({"version": 1})");
  for (const char* id : {"", ".", "..", "a/b", "J/Data", "a\\b", "C:x", "v2", "bare", "nope",
                         "linked", "../canary/inner"}) {
    EXPECT_MORVA_ERROR(job_folder(root(), id), ErrorCode::FILE_NOT_FOUND, "job") << id;
    EXPECT_MORVA_ERROR(get_job(root(), id), ErrorCode::FILE_NOT_FOUND, "job") << id;
  }
  EXPECT_EQ(job_folder(root(), "J"), job("J"));
  EXPECT_EQ(get_job(root(), "J").created, "2024-01-01T00:00:00+00:00");
  try {
    job_folder(root(), "nope");
  } catch (const core::MorvaError& e) {
    EXPECT_EQ(e.repr().find("nope"), std::string::npos);
  }
}

TEST_F(JobsTest, TheDefaultRootIsTheDocumentsFolderOfUserDirs) {
  // "$HOME" in the file stands for this folder, and with XDG_CONFIG_HOME unset the file is looked
  // up in .config below it. A documents folder equal to the home folder, a relative one and a
  // commented line all fall back to Documents.
  const ScopedEnv home("HOME", exports().string());
  const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(default_root(), exports() / "Documents" / "Pavilune");
  struct Case {
    std::string line;
    fs::path expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", exports() / "Dokumente" / "Pavilune"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", fs::path("/srv/docs/Pavilune")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", exports() / "Documents" / "Pavilune"},
      {"XDG_DOCUMENTS_DIR=\"relative\"", exports() / "Documents" / "Pavilune"},
      {"# XDG_DOCUMENTS_DIR=\"/x\"\nXDG_MUSIC_DIR=\"/m\"", exports() / "Documents" / "Pavilune"},
  };
  for (const Case& c : cases) {
    write(exports() / ".config" / "user-dirs.dirs", c.line + "\n");
    EXPECT_EQ(default_root(), c.expected) << c.line;
  }
  const ScopedEnv other("XDG_CONFIG_HOME", canary().string());
  EXPECT_EQ(default_root(), exports() / "Documents" / "Pavilune");

  EXPECT_EQ(root_of(std::nullopt), default_root());
  EXPECT_EQ(root_of(""), default_root());
  EXPECT_EQ(root_of("~/Jobs"), exports() / "Jobs");
  EXPECT_EQ(root_of("/abs/Jobs"), fs::path("/abs/Jobs"));
}

TEST_F(JobsTest, EnsureRootMakesPrivateParentsAndRefusesAFile) {
  // With a umask of 0, the 0700 below must come from the mode the code asks for.
  const testing::ScopedUmask loose(0);
  const fs::path deep = root() / "x" / "y";
  EXPECT_EQ(ensure_root(deep), deep);
  EXPECT_EQ(mode(root() / "x"), 0700u);
  EXPECT_EQ(mode(deep), 0700u);
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_EQ(ensure_root(root()), root());
  EXPECT_EQ(mode(root()), 0740u);  // an existing folder is left as it is
  write(root() / "file", "x");
  EXPECT_MORVA_ERROR(ensure_root(root() / "file"), ErrorCode::WRITE_FAILED, "workspace");
  EXPECT_MORVA_ERROR(ensure_root(root() / "file" / "below"), ErrorCode::WRITE_FAILED, "workspace");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::workspace
