/*
 * Follows a job from being saved to having restored files filed in it: finding its originals and
 * key, making the folder for AI outputs, offering files to restore, reserving output names and
 * recording results. Jobs come either from save_job, which makes the whole folder, or from a
 * manifest written by hand when a test needs an older or odd one. Tests change files between calls
 * and ask again, since the answers must follow the disk. The last two aim manifests and links at
 * the canary folder and check that it stays as it was.
 */
#include "morva/storage/workspace/restore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "morva/core/errors.hpp"
#include "morva/storage/workspace/jobs.hpp"
#include "morva/storage/workspace/save.hpp"
#include "tests/storage/workspace/job_fixture.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage::workspace {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;
using testing::JobWorld;
using Names = std::vector<std::string>;

// Sets a file's modification time to `seconds` since the epoch.
void set_mtime(const fs::path& path, double seconds) {
  // Both the access and the modification time are set. The fraction is kept as nanoseconds, so
  // 10.5 and 10.2 seconds remain apart although they share a whole second.
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec =
      static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class RestoreTest : public ::testing::Test, protected JobWorld {
 protected:
  // A job folder written by hand from a manifest.
  void job_with(const std::string& id, const Json& manifest, bool in_data = true) {
    write(job(id) / (in_data ? "Data/.pavilune.json" : ".pavilune.json"), manifest.dump());
  }
  Json manifest_of(const std::string& id) const {
    // manifest_path picks the manifest in Data or the one at the top, so this helper reads both
    // layouts.
    return Json::parse(read(manifest_path(job(id))));
  }
  static Names names(const std::vector<Candidate>& candidates) {
    Names out;
    for (const auto& c : candidates) out.push_back(c.where + ":" + c.path.filename().string());
    return out;
  }
};

TEST_F(RestoreTest, OriginalsComeInExportOrderWithTheKeyWhenItsFileIsThere) {
  SaveRequest req = request("J", {file("a", "a.xlsx"), file("b", "b.csv")});
  req.key = std::string("k");
  save_job(root(), req, logs);
  const JobOriginals found = job_originals(root(), "J");
  EXPECT_EQ(found.originals, (std::vector<fs::path>{job("J") / "Originals" / "a.xlsx",
                                                    job("J") / "Originals" / "b.csv"}));
  EXPECT_EQ(found.key, job("J") / "Data" / "J.morvakey");
  EXPECT_EQ(found.job.id, "J");
  const JobFirstFile first = job_files(root(), "J");
  EXPECT_EQ(first.original, job("J") / "Originals" / "a.xlsx");

  fs::remove(job("J") / "Data" / "J.morvakey");
  // The manifest still records the key; its missing file gives nullopt, not an error.
  EXPECT_EQ(job_originals(root(), "J").key, std::nullopt);
  fs::remove(job("J") / "Originals" / "b.csv");
  // job_originals fails if one original is missing, while job_files needs just the first: with
  // b.csv gone it still answers, and it fails once a.xlsx goes too. The files are removed in that
  // order to tell the two apart.
  EXPECT_MORVA_ERROR(job_originals(root(), "J"), ErrorCode::FILE_NOT_FOUND, "original");
  EXPECT_EQ(job_files(root(), "J").original, job("J") / "Originals" / "a.xlsx");
  fs::remove(job("J") / "Originals" / "a.xlsx");
  EXPECT_MORVA_ERROR(job_files(root(), "J"), ErrorCode::FILE_NOT_FOUND, "original");
  EXPECT_MORVA_ERROR(job_originals(root(), "nope"), ErrorCode::FILE_NOT_FOUND, "job");
}

TEST_F(RestoreTest, AnOlderJobIsReadWithTheItalianNames) {
  write(job("Old") / "Originali" / "a.xlsx", "o");
  write(job("Old") / "Old.morvakey", "k");
  // Without a "folders" member the defaults apply: "Originali" for the originals and the job
  // folder itself for the key.
  job_with("Old",
           {{"version", 1}, {"created", ""}, {"originals", {"a.xlsx"}}, {"key", "Old.morvakey"}},
           false);
  const JobOriginals found = job_originals(root(), "Old");
  EXPECT_EQ(found.originals, std::vector<fs::path>{job("Old") / "Originali" / "a.xlsx"});
  EXPECT_EQ(found.key, job("Old") / "Old.morvakey");
  // A valid job whose list of originals is empty is an error too, not an empty result.
  job_with("Empty", {{"version", 1}, {"originals", Json::array()}});
  EXPECT_MORVA_ERROR(job_originals(root(), "Empty"), ErrorCode::FILE_NOT_FOUND, "original");
}

// Folder names are compared exactly: "Originale" is German, one letter from the Italian
// "Originali", and lower-case "originals" matches nothing. An empty or unknown name is passed
// over, so "Mine" leaves "Para partilhar" to decide. With no match the answer is Italian, the
// language of the names used for a job that records no folders.
TEST_F(RestoreTest, LangOfReadsTheRecordedNames) {
  EXPECT_EQ(lang_of({{"originals", "Originaux"}}), "fr");
  EXPECT_EQ(lang_of({{"share", ""}, {"originals", "Originals"}}), "en");
  EXPECT_EQ(lang_of({{"originals", "Originale"}}), "de");
  EXPECT_EQ(lang_of({{"originals", "Mine"}, {"share", "Para partilhar"}}), "pt");
  EXPECT_EQ(lang_of({{"originals", "originals"}}), "it");
  EXPECT_EQ(lang_of({}), "it");
}

TEST_F(RestoreTest, TheAiFolderIsMadeAndRecordedOnce) {
  job_with("Old", {{"version", 1}, {"mine", 1}, {"folders", {{"originals", "Originali"}}}}, false);
  EXPECT_EQ(ai_folder(root(), "Old"), job("Old") / "AI outputs");
  EXPECT_TRUE(fs::is_directory(job("Old") / "AI outputs"));
  // The extra member "mine" and the order of members survive the rewrite, and "from_ai" is added
  // at the end. The manifest stays at the top, where it was found.
  const Json m = manifest_of("Old");
  EXPECT_EQ(m.dump(),
            R"({"version":1,"mine":1,"folders":{"originals":"Originali","from_ai":"AI outputs"}})");
  const auto stamp = fs::last_write_time(job("Old") / ".pavilune.json");
  // The folder is recorded by now, so this call must leave the manifest unwritten; its write time
  // is compared to show that.
  EXPECT_EQ(ai_folder(root(), "Old"), job("Old") / "AI outputs");
  EXPECT_EQ(fs::last_write_time(job("Old") / ".pavilune.json"), stamp);

  // A "folders" that is not an object becomes one holding "from_ai".
  job_with("Odd", {{"version", 1}, {"folders", 3}});
  ai_folder(root(), "Odd");
  EXPECT_EQ(manifest_of("Odd")["folders"].dump(), R"({"from_ai":"AI outputs"})");
  EXPECT_MORVA_ERROR(ai_folder(root(), "nope"), ErrorCode::FILE_NOT_FOUND, "job");
}

TEST_F(RestoreTest, CandidatesAreRestorableFilesNewestFirst) {
  save_job(root(), request("J", {file("a", "a.xlsx"), file("b", "b.xlsx")}), logs);
  // File times below are set relative to this stamp, so the result does not depend on how long the
  // test takes to run.
  const double created = *parse_timestamp(get_job(root(), "J").created);
  const fs::path ai = job("J") / "AI outputs";
  // Just the first two qualify: the others are two lock files, a hidden file, a type that is not
  // offered and a file in a subfolder, which is not searched. "ANSWER2.CSV" shows that the case of
  // an extension does not count.
  for (const char* name : {"answer.xlsx", "ANSWER2.CSV", "~$answer.xlsx", ".hidden.csv",
                           ".~lock.answer.xlsx#", "notes.pdf", "sub/inner.xlsx"}) {
    write(ai / name, "x");
  }
  set_mtime(ai / "answer.xlsx", created + 10.5);
  set_mtime(ai / "ANSWER2.CSV", created + 10.2);
  // The first copy changed 121 s after the job was made is offered; the
  // second, at exactly 120 s, is not.
  set_mtime(job("J") / "a_morva.xlsx", created + 121);
  set_mtime(job("J") / "b_morva.xlsx", created + 120);
  const auto found = restore_candidates(root(), "J");
  EXPECT_EQ(names(found),
            (Names{"share:a_morva.xlsx", "from_ai:answer.xlsx", "from_ai:ANSWER2.CSV"}));
  EXPECT_EQ(found[1].modified, found[2].modified);  // to the second, yet ordered by the fraction
  EXPECT_EQ(found[0].to_dict().dump(),
            Json({{"name", "a_morva.xlsx"},
                  {"path", (job("J") / "a_morva.xlsx").string()},
                  {"where", "share"},
                  {"modified", utc_stamp(std::chrono::system_clock::from_time_t(
                                   static_cast<time_t>(created + 121)))}})
                .dump());

  // Equal times keep the AI's files ahead of the copies.
  set_mtime(job("J") / "a_morva.xlsx", created + 10.5);
  // With a_morva.xlsx at 10.5 s, inside the 120 s, and b_morva.xlsx at 500 s, the copies change
  // roles: b is offered and a is not.
  set_mtime(job("J") / "b_morva.xlsx", created + 500);
  EXPECT_EQ(names(restore_candidates(root(), "J")),
            (Names{"share:b_morva.xlsx", "from_ai:answer.xlsx", "from_ai:ANSWER2.CSV"}));
}

TEST_F(RestoreTest, AJobWithoutACreationTimeOffersOnlyTheAiFiles) {
  write(job("J") / "Da condividere" / "c_morva.xlsx", "x");
  write(job("J") / "AI outputs" / "r.txt", "x");
  job_with("J", {{"version", 1}, {"shared", {"c_morva.xlsx"}}});
  // Without a creation time there is nothing to measure a copy's change against, so c_morva.xlsx
  // is left out although the manifest lists it.
  EXPECT_EQ(names(restore_candidates(root(), "J")), Names{"from_ai:r.txt"});
  // With a creation time (here local, without an offset) the changed copy
  // comes too.
  set_mtime(job("J") / "AI outputs" / "r.txt", 1e9);
  set_mtime(job("J") / "Da condividere" / "c_morva.xlsx", 1e9 + 100);
  job_with("J", {{"version", 1}, {"created", "2000-01-01T00:00:00"}, {"shared", {"c_morva.xlsx"}}});
  EXPECT_EQ(names(restore_candidates(root(), "J")), (Names{"share:c_morva.xlsx", "from_ai:r.txt"}));
}

// An offset is subtracted to get UTC: 01:00 at +01:00 is 0, and 00:00 at -00:30 is 30 minutes
// later, 1800 s. The expected values are whole or end in .5, which a double holds exactly, so
// plain equality works.
TEST_F(RestoreTest, ParseTimestampHonoursOffsets) {
  EXPECT_EQ(parse_timestamp("1970-01-01T00:00:00+00:00"), 0.0);
  EXPECT_EQ(parse_timestamp("1970-01-01T01:00:00+01:00"), 0.0);
  EXPECT_EQ(parse_timestamp("1970-01-01T00:00:00-00:30"), 1800.0);
  EXPECT_EQ(parse_timestamp("1970-01-02T00:00:00.5Z"), 86400.5);
  for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00+00:00", "2024-01-01T00:00:00+5"}) {
    EXPECT_EQ(parse_timestamp(bad), std::nullopt) << bad;
  }
}

TEST_F(RestoreTest, RestoredPathsAreNumberedAndReserved) {
  save_job(root(), request("J", {file("a", "a.xlsx")}), logs);
  const fs::path restored = job("J") / "Restored";
  // Each call creates the file it returns, so the calls build on each other and their order fixes
  // the numbers.
  EXPECT_EQ(restored_path(root(), "J", "answer.xlsx"), restored / "answer.xlsx");
  EXPECT_EQ(mode(restored), 0700u);
  EXPECT_EQ(mode(restored / "answer.xlsx"), 0600u);
  // The first call reserved its name: the next one gets another.
  EXPECT_EQ(restored_path(root(), "J", "answer.xlsx"), restored / "answer (2).xlsx");
  EXPECT_EQ(restored_path(root(), "J", "answer.xlsx"), restored / "answer (3).xlsx");
  EXPECT_EQ(restored_path(root(), "J", ""), restored / "restored.xlsx");
  // The reserved name "con" falls back to restored.xlsx just as the empty name did; that one is
  // taken by now, so this one is numbered.
  EXPECT_EQ(restored_path(root(), "J", "con"), restored / "restored (2).xlsx");
  EXPECT_EQ(restored_path(root(), "J", "a/b:c.xlsx"), restored / "a b c.xlsx");
  EXPECT_EQ(restored_path(root(), "J", "answer"), restored / "answer");
  EXPECT_EQ(restored_path(root(), "J", "answer"), restored / "answer (2)");
  EXPECT_EQ(restored_path(root(), "J", "a.tar.gz"), restored / "a.tar.gz");
  EXPECT_EQ(restored_path(root(), "J", "a.tar.gz"), restored / "a.tar (2).gz");
  const std::string long_name = std::string(100, 'x') + "_restored.xlsx";
  // The cut to 80 characters takes the end of the stem, "_restored" included, and keeps the
  // extension.
  EXPECT_EQ(restored_path(root(), "J", long_name), restored / (std::string(75, 'x') + ".xlsx"));

  job_with("Old", {{"version", 1}});
  EXPECT_EQ(restored_path(root(), "Old", "r.csv"), job("Old") / "Ripristinati" / "r.csv");
  EXPECT_MORVA_ERROR(restored_path(root(), "..", "r.csv"), ErrorCode::FILE_NOT_FOUND, "job");
}

// Manifests edited by hand, or received from someone else: whatever they
// record, nothing outside the job folder is read, written or deleted.
TEST_F(RestoreTest, RestoresFiledIntoAJobAreRecordedWithWhatTheyDid) {
  save_job(root(), request("J", {file("a", "a.csv")}), logs);
  // A manifest written before restores were recorded reads with none.
  EXPECT_TRUE(restored_records(manifest_of("J")).empty());
  EXPECT_NO_THROW(get_job(root(), "J"));

  // `when` is passed empty and filled in as the record is stored; the check below looks just for a
  // value, since the time varies.
  record_restored(root(), "J",
                  {.name = "a_restored.csv",
                   .when = {},
                   .ok = true,
                   .restored = 12,
                   .ambiguous = 0,
                   .not_restored = 0});
  record_restored(root(), "J",
                  {.name = "b_restored.csv",
                   .when = {},
                   .ok = false,
                   .restored = 9,
                   .ambiguous = 2,
                   .not_restored = 1});
  const std::vector<RestoredRecord> records = restored_records(manifest_of("J"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "a_restored.csv");
  EXPECT_TRUE(records[0].ok);
  EXPECT_EQ(records[0].restored, 12);
  EXPECT_FALSE(records[0].when.empty());
  EXPECT_EQ(records[1], (RestoredRecord{.name = "b_restored.csv",
                                        .when = records[1].when,
                                        .ok = false,
                                        .restored = 9,
                                        .ambiguous = 2,
                                        .not_restored = 1}));
  // Still a job, with its other members as they were.
  EXPECT_EQ(get_job(root(), "J").id, "J");

  // Only the newest records stay.
  for (std::size_t i = 0; i < MAX_RESTORED_RECORDS; ++i) {
    RestoredRecord record;
    record.name = "n" + std::to_string(i) + ".csv";
    record.ok = true;
    record_restored(root(), "J", record);
  }
  // The two records from above are the oldest and make way, so n0.csv is at the front; the order
  // is oldest first.
  const std::vector<RestoredRecord> kept = restored_records(manifest_of("J"));
  ASSERT_EQ(kept.size(), MAX_RESTORED_RECORDS);
  EXPECT_EQ(kept.front().name, "n0.csv");
  EXPECT_EQ(kept.back().name, "n" + std::to_string(MAX_RESTORED_RECORDS - 1) + ".csv");

  // An unknown job is left alone; entries that do not read are skipped.
  RestoredRecord missing;
  missing.name = "x.csv";
  EXPECT_NO_THROW(record_restored(root(), "missing", missing));
  // An entry needs a name and an "ok" to be read: the number and the entry without "ok" are
  // skipped, while y.csv is kept although it has no counts.
  Json odd = Json::parse(R"({"restored": [1, {"name": "x.csv"}, {"name": "y.csv", "ok": false}]})");
  ASSERT_EQ(restored_records(odd).size(), 1u);
  EXPECT_EQ(restored_records(odd)[0].name, "y.csv");
}

TEST_F(RestoreTest, HostileManifestsNeverReachOutsideTheJobFolder) {
  write(canary() / "a.xlsx", "outside");
  write(canary() / "k.morvakey", "outside key");
  // From the job folder, two steps up lead to the scratch folder, where canary lies. The absolute
  // form is a separate case: joining an absolute path to a folder with `/` drops the folder.
  const std::string up = "../../canary/";
  const std::string absolute = canary().string() + "/";
  // The names point out of the job upward, by absolute path and with backslashes; one original
  // holds a NUL, and its length of 3 is given since the literal would end there.
  const Json hostile = {
      {"version", 1},
      {"created", "2000-01-01T00:00:00+00:00"},
      {"originals", {up + "a.xlsx", absolute + "a.xlsx", "..", std::string("a\0b", 3)}},
      {"shared", {up + "secret.txt", absolute + "secret.txt", "..\\..\\canary\\secret.txt"}},
      {"key", up + "k.morvakey"},
      {"reports", {up + "secret.txt", absolute + "secret.txt"}},
      {"state", up + "secret.txt"},
      {"folders",
       {{"share", up},
        {"originals", absolute},
        {"restored", "../../canary"},
        {"from_ai", ".."},
        {"data", up}}}};
  job_with("H", hostile, false);

  EXPECT_MORVA_ERROR(job_originals(root(), "H"), ErrorCode::FILE_NOT_FOUND, "original");
  EXPECT_EQ(job_state(root(), "H"), std::nullopt);
  // For an unusable folder name the job folder itself stands in, so the call still succeeds but
  // stays inside the job.
  EXPECT_EQ(ai_folder(root(), "H"), job("H"));
  EXPECT_TRUE(restore_candidates(root(), "H").empty());
  EXPECT_EQ(restored_path(root(), "H", "r.xlsx").parent_path(), job("H"));
  touch_job(root(), "H");
  SaveRequest req = request("x", {file("u", "u.xlsx")});
  // Saving over H makes save_job deal with the names in the old manifest, which is where a delete
  // could stray outside.
  req.replace = "H";
  save_job(root(), req, logs);  // stale names and the dropped Key are never followed out
  EXPECT_EQ(read(canary() / "secret.txt"), "canary");
  EXPECT_EQ(read(canary() / "a.xlsx"), "outside");
  EXPECT_EQ(read(canary() / "k.morvakey"), "outside key");
  EXPECT_EQ(JobWorld::tree(canary()), (Names{"a.xlsx", "k.morvakey", "secret.txt"}));
}

TEST_F(RestoreTest, SymlinkedSubfoldersLeadingOutAreNeverUsed) {
  // The outside file has the same name as the job's original, so a lookup through the link would
  // find it and not just miss.
  write(canary() / "a.xlsx", "outside");
  SaveRequest req = request("S", {file("a", "a.xlsx")});
  req.key = std::string("k");
  save_job(root(), req, logs);
  // Every subfolder of the job replaced by a link to the canary folder.
  for (const char* sub : {"Originals", "AI outputs", "Restored"}) {
    fs::remove_all(job("S") / sub);
    // Data is left alone, so the manifest still reads and the results below come from the links.
    fs::create_directory_symlink(canary(), job("S") / sub);
  }
  EXPECT_MORVA_ERROR(job_originals(root(), "S"), ErrorCode::FILE_NOT_FOUND, "original");
  write(canary() / "answer.xlsx", "outside");
  EXPECT_TRUE(restore_candidates(root(), "S").empty());
  // A search passes over a linked folder, but a write into one must fail with an error.
  EXPECT_MORVA_ERROR(restored_path(root(), "S", "r.xlsx"), ErrorCode::WRITE_FAILED, "workspace");
  SaveRequest update = request("x", {file("b", "b.xlsx")});
  update.replace = "S";
  EXPECT_MORVA_ERROR(save_job(root(), update, logs), ErrorCode::WRITE_FAILED, "workspace");
  // A link planted as one of the job's files is not followed out either.
  fs::remove(job("S") / "Originals");
  fs::create_directory(job("S") / "Originals");
  // Originals is a real folder again, so the refusal below is due to the link at the file itself.
  fs::create_symlink(canary() / "a.xlsx", job("S") / "Originals" / "a.xlsx");
  EXPECT_MORVA_ERROR(job_originals(root(), "S"), ErrorCode::FILE_NOT_FOUND, "original");
  EXPECT_EQ(JobWorld::tree(canary()), (Names{"a.xlsx", "answer.xlsx", "secret.txt"}));
  EXPECT_EQ(read(canary() / "a.xlsx"), "outside");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage::workspace
