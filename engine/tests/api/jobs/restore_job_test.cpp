// The restore job in a real worker process, given files as the engine hands
// them; then the restore through the real engine: real exports made in this
// process, their originals, copies and Keys uploaded as a user would, the
// restore followed as a job, and the downloaded file read back; then the
// checks a start runs before any job.
#include "morva/api/jobs/restore_job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "morva/api/routes/restore_routes.hpp"
#include "morva/storage/workspace/restore.hpp"
#include "tests/api/engine_process.hpp"
#include "tests/api/export_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using Options = EngineProcess::Options;
using core::pipeline::testing::sheets_fixture;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

using core::ErrorCode;

// The job "restore" run as the engine runs it: in a worker process of this
// program, each file in a private folder of the caller's.
class RestoreWorker : public ::testing::Test {
 protected:
  // A new working folder, as the caller of the job makes one per file.
  fs::path folder() {
    // The counter gives each call its own name (w0, w1, ...), so two files of one job never share
    // a working folder.
    const fs::path made = scratch_.path("w" + std::to_string(folders_++));
    fs::create_directories(made);
    return made;
  }
  // The same path for every run of a test, so "nothing was committed" can be checked by the file's
  // absence. A test that has restored once has to expect the file to be there.
  fs::path dest() const { return scratch_.path("restored.out"); }
  std::vector<RestoreJobOriginal> originals(const std::vector<fs::path>& paths) {
    std::vector<RestoreJobOriginal> out;
    for (const fs::path& path : paths) {
      out.push_back(RestoreJobOriginal{.path = path, .password = std::nullopt, .tmp = folder()});
    }
    return out;
  }
  // The Key is passed as a view over the caller's bytes, so the string behind it must outlive this
  // call. C++ leaves open the order in which the two folder requests are evaluated; the tests rely
  // on the folders being distinct, not on their numbers.
  Value args(const std::vector<fs::path>& paths, const fs::path& derived, std::string_view key) {
    return restore_job_args(
        originals(paths), derived, folder(),
        std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), dest());
  }
  // The token belongs to the fixture, so a test can cancel it before calling run(). The phases
  // reported by the worker are appended in order and not cleared between runs.
  Outcome run(const Value& arguments) {
    return workers_.run(
        std::string(RESTORE_JOB), arguments, token_,
        [this](const core::ProgressEvent& e) { phases_.push_back(e.phase); }, 2048);
  }

  morva::testing::ScratchDir scratch_;
  int folders_ = 0;
  Workers workers_;
  RemoteToken token_;
  std::vector<core::Phase> phases_;
};

class RestoreWorkerFormats : public RestoreWorker,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(RestoreWorkerFormats, TheRestoredFileHoldsTheOriginalsAndOnlyCountsComeBack) {
  Export job(std::vector<std::string>{GetParam()});
  // The original is written under the fixture's own name, which keeps the extension that goes with
  // its format.
  const fs::path original = scratch_.write(GetParam(), job.original_bytes(0));
  const Outcome outcome = run(args({original}, job.copies[0], job.key));
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : outcome.result.items()) keys.push_back(key);
  // The result's members are pinned by name and order, so adding one, such as a cell's text, fails
  // here: the restored contents belong in the destination file and not in the answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"cells", "inside", "counts"}));
  EXPECT_GT(outcome.result["cells"].get<int>(), 0);
  EXPECT_EQ(outcome.result["counts"]["cells"], outcome.result["cells"]);
  EXPECT_EQ(outcome.result["counts"]["inside"], outcome.result["inside"]);
  EXPECT_TRUE(outcome.result["counts"]["issues"].is_array());
  // The worker's progress reaches the caller up to the commit.
  ASSERT_FALSE(phases_.empty());
  // Commit being the last phase seen shows that events cross from the worker to the caller right
  // to the end of the work.
  EXPECT_EQ(phases_.back(), core::Phase::COMMIT);

  core::formats::OpenFile& back = job.bench.open_path(dest());
  EXPECT_EQ(job.values(back, 0), job.values(*job.originals[0], 0));
}

INSTANTIATE_TEST_SUITE_P(Formats, RestoreWorkerFormats,
                         ::testing::Values("clienti.xlsx", "clienti.csv"));

TEST_F(RestoreWorker, OriginalsOfASetRestoreInAnyOrder) {
  Export job(std::vector<std::string>{"clienti.xlsx", "rossi.xlsx"});
  // The neutral names a.xlsx and b.xlsx give no hint of which original is which. They are then
  // handed over in reverse, so the worker has to match them to the Key by content for copy 0 to
  // come back as original 0.
  const fs::path first = scratch_.write("a.xlsx", job.original_bytes(0));
  const fs::path second = scratch_.write("b.xlsx", job.original_bytes(1));
  const Outcome outcome = run(args({second, first}, job.copies[0], job.key));
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  core::formats::OpenFile& back = job.bench.open_path(dest());
  EXPECT_EQ(job.values(back, 0), job.values(*job.originals[0], 0));
}

TEST_F(RestoreWorker, AReplayHandsItsPairsOverInPartsBeforeItsAnswer) {
  Export job(std::vector<std::string>{"clienti.xlsx"});
  const fs::path original = scratch_.write("clienti.xlsx", job.original_bytes(0));
  const auto key = std::span(reinterpret_cast<const std::uint8_t*>(job.key.data()), job.key.size());
  const core::ProgressSink quiet = [](const core::ProgressEvent&) {};
  // Runs the same replay with a chosen part size. With 0 the whole record comes in the answer and
  // the part handler must stay silent; with 2 the pairs arrive two at a time while the worker is
  // still running.
  const auto replay = [&](std::size_t part_pairs, const Workers::PartHandler& on_part) {
    return workers_.run(std::string(REPLAY_JOB),
                        replay_job_args(originals({original}), key, part_pairs), token_, quiet,
                        2048, on_part);
  };
  Outcome whole = replay(0, [](Value&) { ADD_FAILURE() << "a part of a record sent whole"; });
  ASSERT_TRUE(whole.error.is_null()) << whole.error.dump();

  std::vector<core::restore::KeptPairs> parts;
  Outcome parted = replay(2, [&parts](Value& part) { parts.push_back(part_of(part)); });
  ASSERT_TRUE(parted.error.is_null()) << parted.error.dump();
  ASSERT_GT(parts.size(), 1u);
  core::restore::KeptPairs joined;
  // The parts must be joined in the order they came. Each holds exactly two pairs, and what is
  // left over travels in the final answer, so that is appended last; leaving it out would lose the
  // tail of the record.
  for (core::restore::KeptPairs& part : parts) {
    EXPECT_EQ(part.size(), 2u);
    joined.append(std::move(part));
  }
  joined.append(pairs_of(parted.result));
  // Comparing bytes shows that cutting the record into parts changes neither its content nor its
  // order. The count is the total in both answers, not just the number of pairs left for the last
  // one.
  EXPECT_EQ(joined.bytes(), pairs_of(whole.result).bytes());
  EXPECT_EQ(parted.result["count"], whole.result["count"]);

  Value none = replay_job_args(originals({original}), key);
  // One extra 0 at the end of an otherwise valid argument list is enough for the job to refuse it.
  none.push_back(0);
  EXPECT_MORVA_ERROR(
      outcome_or_raise(workers_.run(std::string(REPLAY_JOB), none, token_, quiet, 2048)),
      ErrorCode::INTERNAL, "bad_job_args");
}

TEST_F(RestoreWorker, FailuresComeBackAsTheirErrorsAndNothingIsCommitted) {
  Export one(std::vector<std::string>{"clienti.xlsx"});
  // Its Key covers two files, so a single original fails on the count. The Key of the first export
  // covers one file: there rossi.xlsx passes the count and is refused on its zones instead.
  Export two(std::vector<std::string>{"clienti.xlsx", "rossi.xlsx"});
  const fs::path clienti = scratch_.write("clienti.xlsx", one.original_bytes(0));
  const fs::path rossi = scratch_.write("rossi.xlsx", two.original_bytes(1));
  const fs::path locked = morva::testing::fixture("api", "locked.xlsx");
  const fs::path copy = one.copies[0];
  struct Case {
    const char* label;
    Value arguments;
    ErrorCode code;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a derived file that needs a password", args({clienti}, locked, one.key),
       ErrorCode::FILE_ENCRYPTED, ""},
      {"an original that is gone", args({scratch_.path("gone.xlsx")}, copy, one.key),
       ErrorCode::FILE_NOT_FOUND, ""},
      {"a Key that does not read", args({clienti}, copy, "MORVAKEY-broken"), ErrorCode::KEY_INVALID,
       ""},
      {"fewer originals than the Key's files", args({clienti}, copy, two.key),
       ErrorCode::KEY_WRONG_ORIGINAL, "count"},
      {"an original the Key was not made from", args({rossi}, copy, one.key),
       ErrorCode::KEY_WRONG_ORIGINAL, "zones"},
      {"arguments of another shape", Value::array({clienti.string(), 4}), ErrorCode::INTERNAL,
       "bad_job_args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run(c.arguments);
    EXPECT_TRUE(outcome.result.is_null());
    // outcome_or_raise turns the error the worker sent back into a thrown one, so the code and
    // reason are checked as a caller in this process would meet them.
    EXPECT_MORVA_ERROR(outcome_or_raise(outcome), c.code, c.reason);
    // The cases share one destination, so a file left behind by one of them would also fail those
    // after it.
    EXPECT_FALSE(fs::exists(dest()));
  }
}

TEST_F(RestoreWorker, ACancelBeforeTheStartEndsTheJobCancelled) {
  Export job(std::vector<std::string>{"clienti.xlsx"});
  const fs::path original = scratch_.write("clienti.xlsx", job.original_bytes(0));
  // The cancel comes before the worker is given anything, and all the inputs are good, so the
  // token is the only reason for this job to end without a file.
  token_.cancel();
  const Outcome outcome = run(args({original}, job.copies[0], job.key));
  EXPECT_MORVA_ERROR(outcome_or_raise(outcome), ErrorCode::CANCELLED, "");
  EXPECT_FALSE(fs::exists(dest()));
}

class RestoreJob : public ::testing::Test, protected EngineAtHome {
 protected:
  // The private folders the engine holds for received files.
  std::size_t held() const {
    // Counts the direct entries of the engine's temporary folder, without descending into them.
    // The tests use it to show that a refused job left nothing behind and that clearing the
    // workspace removed what it held.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(tmp()), fs::directory_iterator()));
  }
  fs::path make_job(const std::string& id, const Export& job, std::size_t copies = 1,
                    bool with_key = true) {
    return write_saved_job(root(), id, job, copies, with_key);
  }

  int upload(const std::string& role, const std::string& bytes, const std::string& name,
             bool add = false) {
    // Without the extra header a new original takes the place of the one before. The start checks
    // below depend on this: they swap one original for another and still count one file.
    httplib::Headers headers{{"X-File-Name", name}};
    if (add) headers.emplace("X-Morva-Add", "1");
    return post("/api/restore/files/" + role, bytes, headers, "application/octet-stream")->status;
  }
  // The job's last snapshot, members in the order sent.
  ordered_json finished(const httplib::Result& started) {
    ordered_json now = ordered_json::parse(started->body);
    // The deadline uses the steady clock, so a change of the system time cannot cut the wait short
    // or stretch it. When it passes, the last snapshot is returned still "running", which is why
    // callers check the state before reading the result.
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (now["state"] == "running" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto answer = get("/api/jobs/" + now["id"].get<std::string>());
      // An engine that stops answering is reported as a state of its own together with its stderr,
      // so the failed assertion prints the cause instead of the poll dereferencing an empty
      // result.
      if (!answer) return ordered_json{{"state", "engine gone"}, {"stderr", engine_.stderr_text()}};
      now = ordered_json::parse(answer->body);
    }
    return now;
  }
  // Flattens an error answer into one line to compare, such as "E_KEY_WRONG_ORIGINAL expected=2
  // given=1 reason=count". The plain json type sorts its keys, so the parameters come out
  // alphabetically whatever order the engine sent them in. Strings are written bare, other values
  // as JSON.
  static std::string error_of(const httplib::Result& answer) {
    const auto parsed = json::parse(answer->body);
    std::string text = parsed["error"]["code"];
    for (const auto& [key, value] : parsed["error"]["params"].items()) {
      text += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return text;
  }
};

struct Case {
  // The fixture is the file that is exported and uploaded as the original; derived_name is sent as
  // the upload's file name, and download is the name expected back once the header's escapes are
  // decoded.
  const char* fixture;
  const char* derived_name;
  const char* download;
};

class RestoreRoundTrip : public RestoreJob, public ::testing::WithParamInterface<Case> {};

TEST_P(RestoreRoundTrip, TheDownloadedFileHoldsTheOriginals) {
  const Case& c = GetParam();
  Export job(std::vector<std::string>{c.fixture});
  ASSERT_EQ(upload("original", job.original_bytes(0), c.fixture), 201);
  ASSERT_EQ(upload("derived", read_all(job.copies[0]), c.derived_name), 201);
  ASSERT_EQ(post("/api/restore/key", job.key)->status, 200);
  // Checked before the start on purpose: with all the inputs in place there must still be no
  // output until a job has made one.
  EXPECT_EQ(get("/api/restore/output")->status, 404);  // nothing restored yet

  auto started = post("/api/restore/jobs", "");
  // 202 says the job was accepted, not that it is over. The body already holds its first snapshot,
  // from which finished() takes the id to poll.
  ASSERT_EQ(started->status, 202) << started->body;
  const ordered_json done = finished(started);
  ASSERT_EQ(done["state"], "done") << done.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : done["result"].items()) keys.push_back(key);
  // The list of members is exact and ordered: a client sees counts and issues, and a new member
  // has to be added here knowingly.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "cells", "inside", "ambiguous", "formulas",
                                            "unverified", "issues", "restored", "not_restored",
                                            "unencodable"}));
  EXPECT_GT(done["result"]["cells"].get<int>(), 0);

  auto download = get("/api/restore/output");
  ASSERT_EQ(download->status, 200);
  // The client decodes the header's percent escapes (attachment() is
  // checked on its own below).
  EXPECT_EQ(download->get_header_value("Content-Disposition"),
            std::string("attachment; filename*=UTF-8''") + c.download);
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/octet-stream");
  morva::testing::ScratchDir dir;
  const fs::path restored = dir.write(fs::path(c.download).filename().string(), download->body);
  core::formats::OpenFile& back = job.bench.open_path(restored);
  // The comparison is by cell values and not by bytes, since a workbook written again need not
  // match its original byte for byte.
  EXPECT_EQ(job.values(back, 0), job.values(*job.originals[0], 0));

  // Uploaded inputs belong to no saved job: nothing to save into.
  EXPECT_EQ(error_of(post("/api/restore/save", "")), "E_FILE_NOT_FOUND reason=no_job");
  // A new derived file drops the output.
  ASSERT_EQ(upload("derived", read_all(job.copies[0]), c.derived_name), 201);
  EXPECT_EQ(error_of(get("/api/restore/output")), "E_FILE_NOT_FOUND");
}

// The suffix goes before the last extension only, which also comes back in lower case:
// "report.final.CSV" gives "report.final_restored.csv". The third name arrives percent-encoded,
// and its %C3%A0 must be decoded before the new name is built, or it would be escaped twice in the
// download header.
INSTANTIATE_TEST_SUITE_P(
    Formats, RestoreRoundTrip,
    ::testing::Values(Case{"clienti.xlsx", "Sales_morva.xlsx", "Sales_morva_restored.xlsx"},
                      Case{"clienti.csv", "report.final.CSV", "report.final_restored.csv"},
                      Case{"clienti.xlsx", "Vendite %C3%A0.xlsx",
                           "Vendite \xC3\xA0_restored.xlsx"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// A delimited original in UTF-8 whose names are Greek; the AI answer is its
// anonymised copy saved again in a single-byte code page with a row of its
// own. The Greek originals cannot be written in that code page: the restore
// says so with its counts and cells, and is not ok.
constexpr const char* GREEK =
    "\xCE\x86\xCE\xBD\xCE\xBD\xCE\xB1 \xCE\xA0\xCE\xB1\xCF\x80\xCF\x80\xCE\xAC;12\n"
    "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x82 "
    "\xCE\x9B\xCE\xAC\xCE\xBC\xCF\x80\xCF\x81\xCE\xBF\xCF\x82;"
    "15\n"
    "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7 \xCE\x9A\xCF\x89\xCF\x83\xCF\x84\xCE\xB1;17\n";

TEST_F(RestoreJob, ARestoreThatCouldNotWriteEveryOriginalIsNotOk) {
  Export job("greek.csv", GREEK);
  ASSERT_EQ(upload("original", job.original_bytes(0), "greek.csv"), 201);
  // The byte E9 followed by ";" is not valid UTF-8, so this one row stops the whole file from
  // being read as UTF-8. Without it the restore succeeds, as the test on the counts below shows
  // with the same export.
  const std::string derived = read_all(job.copies[0]) + "Totale caf\xE9;44\n";
  ASSERT_EQ(upload("derived", derived, "answer.csv"), 201);
  ASSERT_EQ(post("/api/restore/key", job.key)->status, 200);

  const ordered_json done = finished(post("/api/restore/jobs", ""));
  ASSERT_EQ(done["state"], "done") << done.dump();
  const ordered_json& result = done["result"];
  EXPECT_EQ(result["ok"], false);
  // The three names in the first column are the least that must fail. All the failures have the
  // same cause, so the two counts agree.
  EXPECT_GE(result["not_restored"].get<int>(), 3);
  EXPECT_EQ(result["unencodable"], result["not_restored"]);
  // The checks inside the loop would pass if no issue had this kind; the flag makes sure that at
  // least one was met.
  bool named = false;
  for (const auto& issue : result["issues"]) {
    if (issue["kind"] != "unencodable") continue;
    named = true;
    EXPECT_EQ(issue["col"], 1);
    EXPECT_FALSE(issue["cells"].empty());
  }
  EXPECT_TRUE(named) << result.dump();
}

TEST_F(RestoreWorker, TheCountsSayWhetherEveryFakeWasTurnedBack) {
  Export job("greek.csv", GREEK);
  const fs::path original = scratch_.write("greek.csv", job.original_bytes(0));
  const Outcome whole = run(args({original}, job.copies[0], job.key));
  ASSERT_TRUE(whole.error.is_null()) << whole.error.dump();
  EXPECT_EQ(whole.result["counts"]["ok"], true);
  EXPECT_EQ(whole.result["counts"]["not_restored"], 0);
  // With no row added, the restore gives the original text back byte for byte, so "ok" and a zero
  // count are tied to a file known to be whole.
  EXPECT_EQ(read_all(dest()), GREEK);
}

TEST(RestoreDownload, TheFileNameIsPercentEncodedAsUtf8) {
  EXPECT_EQ(attachment("report.final_restored.csv"),
            "attachment; filename*=UTF-8''report.final_restored.csv");
  // Each byte of the UTF-8 text is escaped on its own, so the two bytes C3 A0 become %C3%A0.
  // Letters, digits and the characters . _ - ~ / pass as they are; the space and the brackets do
  // not.
  EXPECT_EQ(attachment("Vendite \xC3\xA0 (2)~/x-y.xlsx"),
            "attachment; filename*=UTF-8''Vendite%20%C3%A0%20%282%29~/x-y.xlsx");
  // A quote or semicolon left bare could end the header's value early, and a bare percent sign
  // would read as the start of an escape.
  EXPECT_EQ(attachment("a;b\"c%"), "attachment; filename*=UTF-8''a%3Bb%22c%25");
}

TEST_F(RestoreJob, StartChecksItsInputsInOrderBeforeAnyJob) {
  Export one(std::vector<std::string>{"clienti.xlsx"});
  Export two(std::vector<std::string>{"clienti.xlsx", "rossi.xlsx"});
  const std::string copy = read_all(one.copies[0]);
  struct Step {
    const char* label;
    // Steps build on one another: each changes just what it names and keeps what earlier steps
    // uploaded, so their order matters. A fatal assertion in one of these functions leaves that
    // function only, and the request after it is still sent.
    std::function<void()> before;
    std::string body;
    std::string error;
  };
  // The body is parsed before the inputs are looked at, and an empty one is accepted. A body that
  // is no object, or a password that is no string, does not stop the start either: both get as far
  // as the next missing or broken input.
  const std::vector<Step> steps = {
      {"not json", [] {}, "{", "E_INVALID_PLAN reason=not_json"},
      {"no derived", [] {}, "", "E_INVALID_PLAN reason=no_derived"},
      {"no key", [&] { ASSERT_EQ(upload("derived", copy, "c.xlsx"), 201); }, "[]",
       "E_INVALID_PLAN reason=no_key"},
      {"unreadable key",
       [&] { ASSERT_EQ(post("/api/restore/key", "MORVAKEY-broken")->status, 200); },
       R"({"password": 3})", "E_KEY_INVALID"},
      {"a refused key keeps the one before",
       [&] {
         ASSERT_EQ(post("/api/restore/key", one.key)->status, 200);
         // This text is refused when uploaded, whereas the broken key of the step before was taken
         // with 200 and failed at the start. The next expected error is a missing original, which
         // shows that the good Key sent first is still the one in use.
         EXPECT_EQ(error_of(post("/api/restore/key", "not a key")), "E_KEY_INVALID");
       },
       R"({"password": ""})", "E_INVALID_PLAN reason=no_original"},
      {"fewer originals than the Key's files",
       [&] {
         ASSERT_EQ(post("/api/restore/key", two.key)->status, 200);
         ASSERT_EQ(upload("original", one.original_bytes(0), "clienti.xlsx"), 201);
       },
       "", "E_KEY_WRONG_ORIGINAL expected=2 given=1 reason=count"},
      {"an original without the Key's sheets",
       [&] {
         // With the one-file Key back in place the count matches, so the check goes on to the
         // contents and finds that the sheets are not the Key's.
         ASSERT_EQ(post("/api/restore/key", one.key)->status, 200);
         ASSERT_EQ(upload("original", two.original_bytes(1), "rossi.xlsx"), 201);
       },
       "", "E_KEY_WRONG_ORIGINAL reason=zones"},
      {"a legacy workbook as the derived file",
       [&] {
         // The right original is put back first, leaving the derived file as the only fault. It is
         // an .xls workbook under an .xlsx name, so it has to be recognised by its content.
         ASSERT_EQ(upload("original", one.original_bytes(0), "clienti.xlsx"), 201);
         ASSERT_EQ(upload("derived", read_all(sheets_fixture("clienti.xls")), "looks.xlsx"), 201);
       },
       "", "E_UNSUPPORTED_FORMAT reason=restore_xls"},
      {"a derived .xls",
       [&] {
         ASSERT_EQ(upload("derived", read_all(sheets_fixture("clienti.xls")), "old.xls"), 201);
       },
       "", "E_UNSUPPORTED_FORMAT reason=restore_xls"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.before();
    auto answer = post("/api/restore/jobs", step.body);
    EXPECT_EQ(error_of(answer), step.error);
  }
}

TEST_F(RestoreJob, ASavedJobFillsTheWorkspaceAndItsMapsAreFoundAgain) {
  Export job(std::vector<std::string>{"clienti.xlsx"});
  const fs::path folder = make_job("March", job);
  fs::create_directories(folder / "AI outputs");
  std::ofstream(folder / "AI outputs" / "answer.xlsx", std::ios::binary) << read_all(job.copies[0]);

  auto opened = post("/api/restore/job", R"({"job": "March"})");
  ASSERT_EQ(opened->status, 200) << opened->body;
  const json answer = json::parse(opened->body);
  EXPECT_EQ(answer["path"], folder.string());
  EXPECT_EQ(answer["job"]["id"], "March");
  EXPECT_EQ(answer["from_ai"]["name"], "AI outputs");
  ASSERT_EQ(answer["candidates"].size(), 1u);
  EXPECT_EQ(answer["candidates"][0]["name"], "answer.xlsx");
  // Opening the job copies its original into the engine's folder. The candidate is only offered:
  // it takes no folder of its own and still has to be uploaded as the derived file.
  EXPECT_EQ(held(), 1u);  // the original's private copy

  // The offered file restores against the job's originals and Key.
  ASSERT_EQ(upload("derived", read_all(job.copies[0]), "answer.xlsx"), 201);
  // A saved job is open now, so the error carries no "no_job" reason, unlike the save after plain
  // uploads in the round trip above.
  EXPECT_EQ(error_of(post("/api/restore/save", "")), "E_FILE_NOT_FOUND");  // nothing restored
  const ordered_json done = finished(post("/api/restore/jobs", ""));
  EXPECT_EQ(done["state"], "done");

  // Saved next to the job's files, never over one.
  const std::string restored = get("/api/restore/output")->body;
  // The same output is saved twice. The second save must find the first name taken and add " (2)"
  // rather than replace the file, and both files must hold the downloaded bytes.
  for (const std::string name : {"answer_restored.xlsx", "answer_restored (2).xlsx"}) {
    auto saved = post("/api/restore/save", "");
    ASSERT_EQ(saved->status, 200) << saved->body;
    const json where = json::parse(saved->body);
    EXPECT_EQ(where["name"], name);
    EXPECT_EQ(where["path"], (folder / "Ripristinati" / name).string());
    EXPECT_EQ(where["folder"], "~/Documents/Pavilune/March/Ripristinati");
    EXPECT_EQ(read_all(folder / "Ripristinati" / name), restored);
  }
  EXPECT_EQ(
      std::distance(fs::directory_iterator(folder / "Ripristinati"), fs::directory_iterator()),
      2);  // no temporary left
  // The job's manifest keeps what each restore filed into it did.
  const std::optional<storage::workspace::Json> manifest =
      storage::workspace::read_manifest(folder);
  ASSERT_TRUE(manifest.has_value());
  const std::vector<storage::workspace::RestoredRecord> records =
      storage::workspace::restored_records(*manifest);
  ASSERT_EQ(records.size(), 2u);
  // The records keep the order of the saves, so the second one belongs to the name with "(2)". Its
  // numbers must equal those of the job's own result.
  EXPECT_EQ(records[1].name, "answer_restored (2).xlsx");
  EXPECT_EQ(records[1].ok, done["result"]["ok"].get<bool>());
  EXPECT_EQ(records[1].restored, done["result"]["restored"].get<std::int64_t>());
  EXPECT_EQ(records[1].ambiguous, done["result"]["ambiguous"].get<std::int64_t>());

  // Maps prepared from the job are found again by its folder, written any
  // way that names the same folder.
  const ordered_json prepared = finished(post("/api/text/prepare", ""));
  ASSERT_EQ(prepared["state"], "done") << prepared.dump();
  auto client = engine_.client();
  // Emptying the workspace drops the originals and the active maps, but not the maps kept for the
  // job's folder. That is why converting is refused next, and why asking by folder can bring them
  // back.
  ASSERT_EQ(client.Delete("/api/restore", engine_.auth())->status, 204);
  EXPECT_EQ(held(), 0u);
  const json convert = {{"direction", "to_ai"}, {"text", "x"}};
  EXPECT_EQ(error_of(post("/api/text/convert", convert.dump())),
            "E_INVALID_PLAN reason=text_not_ready");
  // Another folder must not find them. This goes before the matching request, since that one makes
  // the maps active and would hide a wrong match here.
  EXPECT_EQ(post("/api/text/cached", json{{"path", (root() / "Other").string()}}.dump())->body,
            R"({"ready":false})");
  // The doubled slash, the "." and the trailing slash all name the March folder, so the lookup has
  // to compare normalised paths. A found set also becomes the active one, which lets the convert
  // after it succeed.
  EXPECT_EQ(post("/api/text/cached", json{{"path", root().string() + "//./March/"}}.dump())->body,
            R"({"ready":true})");
  EXPECT_EQ(post("/api/text/convert", convert.dump())->status, 200);
}

TEST_F(RestoreJob, AHostileManifestNeverLeadsTheRestoreOutOfItsJob) {
  Export job(std::vector<std::string>{"clienti.xlsx"});
  // Everything a job needs, outside any job: what a manifest would have to
  // reach to be followed.
  const fs::path outside = home_.path("outside");
  fs::create_directories(outside);
  std::ofstream(outside / "0clienti.xlsx", std::ios::binary) << job.original_bytes(0);
  std::ofstream(outside / "job.morvakey", std::ios::binary) << job.key;
  std::ofstream(outside / "answer.xlsx", std::ios::binary) << read_all(job.copies[0]);
  const auto outside_files = [&] {
    return std::distance(fs::directory_iterator(outside), fs::directory_iterator());
  };
  // A job whose manifest takes `change`; "Linked" in it leads outside.
  const auto hostile = [&](const std::string& id, const json& change) {
    const fs::path folder = make_job(id, job);
    fs::create_symlink(outside, folder / "Linked");
    json manifest = json::parse(read_all(folder / ".pavilune.json"));
    // merge_patch merges objects member by member and replaces arrays whole: a change to one entry
    // of "folders" leaves the other entries alone, while a new "originals" list replaces the old
    // one.
    manifest.merge_patch(change);
    std::ofstream(folder / ".pavilune.json", std::ios::trunc) << manifest.dump();
  };
  struct Case {
    const char* label;
    json change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an original climbing out", {{"originals", {"../../outside/0clienti.xlsx"}}}, "job"},
      {"an original by an absolute path",
       {{"originals", {(outside / "0clienti.xlsx").string()}}},
       "job"},
      {"originals in a linked folder", {{"folders", {{"originals", "Linked"}}}}, "job"},
      {"originals in a folder climbing out", {{"folders", {{"originals", "../outside"}}}}, "job"},
      {"a Key climbing out", {{"key", "../../outside/job.morvakey"}}, "no_key"},
      {"a Key in a linked folder", {{"folders", {{"data", "Linked"}}}}, "no_key"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh job for each case, so no change to a manifest carries over into the next one.
    const std::string id = "Hostile" + std::to_string(n++);
    hostile(id, c.change);
    EXPECT_EQ(error_of(post("/api/restore/job", json{{"job", id}}.dump())),
              "E_FILE_NOT_FOUND reason=" + c.error);
    // The refusal must come before any original is copied in, even where the fault lies in the Key
    // and the originals could be read.
    EXPECT_EQ(held(), 0u);
  }

  // Folders for the AI's files and for restored files that lead outside:
  // nothing there is offered, and nothing is written there.
  hostile("Linked", {{"folders", {{"from_ai", "Linked"}, {"restored", "Linked"}}}});
  auto opened = post("/api/restore/job", R"({"job": "Linked"})");
  ASSERT_EQ(opened->status, 200) << opened->body;
  EXPECT_EQ(json::parse(opened->body)["candidates"], json::array());
  ASSERT_EQ(upload("derived", read_all(job.copies[0]), "answer.xlsx"), 201);
  ASSERT_EQ(finished(post("/api/restore/jobs", ""))["state"], "done");
  EXPECT_EQ(error_of(post("/api/restore/save", "")), "E_WRITE_FAILED reason=workspace");
  // Still the three files written at the top: the refused save left neither a restored file nor a
  // temporary one there.
  EXPECT_EQ(outside_files(), 3);
}

TEST_F(RestoreJob, ASavedJobIsRefusedBeforeAnythingEntersTheWorkspace) {
  Export job(std::vector<std::string>{"clienti.xlsx"});
  make_job("Keyless", job, 1, false);
  // Eleven copies of a good original are one way over the limit on files; the job lacks nothing
  // else, so the count alone refuses it.
  make_job("Eleven", job, 11);
  make_job("Good", job);
  struct Case {
    std::string body;
    std::string error;
  };
  // "Good/../Good" leads to a job that exists and is still refused, because an id has to be a
  // plain folder name and is not resolved as a path. An empty body counts as one without members,
  // while "{oops" is refused as not JSON.
  const std::vector<Case> cases = {
      {"", "E_INVALID_PLAN reason=bad_job"},
      {"{}", "E_INVALID_PLAN reason=bad_job"},
      {R"({"job": "", "path": 4})", "E_INVALID_PLAN reason=bad_job"},
      {R"({"path": "relative/Good"})", "E_INVALID_PLAN reason=bad_folder"},
      {R"({"job": "Nope"})", "E_FILE_NOT_FOUND reason=job"},
      {R"({"job": ".."})", "E_FILE_NOT_FOUND reason=job"},
      {R"({"job": "Good/../Good"})", "E_FILE_NOT_FOUND reason=job"},
      {R"({"job": "Keyless"})", "E_FILE_NOT_FOUND reason=no_key"},
      {R"({"job": "Eleven"})", "E_INVALID_PLAN reason=too_many_files"},
      {"{oops", "E_INVALID_PLAN reason=not_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = post("/api/restore/job", c.body);
    if (c.error == "E_INTERNAL") {
      EXPECT_EQ(answer->status, 500);
      EXPECT_EQ(json::parse(answer->body)["error"]["code"], "E_INTERNAL");
    } else {
      EXPECT_EQ(error_of(answer), c.error);
    }
    // Checked after every case, so a refusal that left a copied original behind is pinned to the
    // body that caused it.
    EXPECT_EQ(held(), 0u);
  }
  // By path, a job outside the root.
  const fs::path elsewhere = home_.path("elsewhere");
  fs::create_directories(elsewhere);
  // Moving the folder takes the job out of the root, so its id would no longer find it, but its
  // absolute path must. The answer names the new place, and the one held folder is this job's
  // original, as the refused cases left none.
  fs::rename(root() / "Good", elsewhere / "Good");
  auto moved = post("/api/restore/job", json{{"path", (elsewhere / "Good").string()}}.dump());
  ASSERT_EQ(moved->status, 200) << moved->body;
  EXPECT_EQ(json::parse(moved->body)["path"], (elsewhere / "Good").string());
  EXPECT_EQ(held(), 1u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
