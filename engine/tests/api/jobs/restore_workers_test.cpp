// The restore and the text tool's preparation as jobs whose work runs in
// worker processes, in process with real workers: which process does the
// work, what a cancel, a killed worker or a second request meanwhile leave,
// and the pairs one replay keeps for the jobs after it. The workers' hook
// tells the test each worker as it takes a job, so "meanwhile" is a step of
// the test, not a race.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "morva/api/http/app.hpp"
#include "morva/api/routes/job_routes.hpp"
#include "morva/api/routes/restore_routes.hpp"
#include "tests/api/app_request.hpp"
#include "tests/api/export_fixture.hpp"
#include "tests/support/files.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::Export;

// How long a job may take here: generous, as the machine is shared.
constexpr double JOB_PATIENCE = 120.0;

// A delimited file of `rows` records, every value of it a zone once
// exported: names, e-mails and cities, many of each repeated.
std::string big_csv(int rows) {
  static const char* const first[] = {"Anna", "Marco", "Lucia", "Paolo", "Giulia", "Luca"};
  static const char* const last[] = {"Rossi", "Bianchi", "Verdi", "Neri", "Gallo", "Conti"};
  static const char* const cities[] = {"Milano", "Roma", "Torino", "Bari", "Genova"};
  std::string out = "Nome,Email,Citta\n";
  for (int i = 0; i < rows; ++i) {
    const std::string name =
        std::string(first[i % 6]) + " " + last[(i / 6) % 6] + " " + std::to_string(i % 5000);
    out += name + ",u" + std::to_string(i % 7000) + "@example.it," + cities[i % 5] + "\n";
  }
  return out;
}

// The temporary folders the engine made, by name.
std::vector<std::string> temp_folders(const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path().filename().string().starts_with("morva-")) {
      out.push_back(entry.path().filename().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RestoreWorkers : public ::testing::Test {
 protected:
  RestoreWorkers() {
    // Every folder of the engine in this test's own temporary folder.
    if (const char* old = std::getenv("TMPDIR")) old_tmp_ = old;
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    app_ = std::make_unique<App>(ApiConfig{.token = testing::TEST_TOKEN}, logs_);
    job_routes(*app_);
    state_ = restore_routes(*app_, std::make_shared<RunnerJobs>(app_->jobs()), nullptr);
    app_->workers()->on_taken([this](pid_t pid, std::string_view job) {
      std::unique_lock hold(lock_);
      taken_.push_back({pid, std::string(job)});
      changed_.notify_all();
      if (on_taken_) on_taken_(pid, job, hold);
    });
  }
  ~RestoreWorkers() override {
    app_->jobs()->cancel_all();
    app_->jobs()->wait_all(JOB_PATIENCE);
    app_.reset();
    if (old_tmp_) {
      ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  Response call(std::string method, std::string target, std::optional<std::string> body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::app_request(*app_, std::move(method), std::move(target), std::move(body),
                                std::move(headers));
  }
  // The inputs of a restore of `job`'s first copy, as a user uploads them.
  void receive(const Export& job) {
    ASSERT_EQ(call("POST", "/api/restore/files/original", job.original_bytes(0),
                   {{"X-File-Name", job.fixtures[0]}})
                  .status,
              201);
    ASSERT_EQ(call("POST", "/api/restore/files/derived", testing::read_all(job.copies[0]),
                   {{"X-File-Name", job.copies[0].filename().string()}})
                  .status,
              201);
    ASSERT_EQ(call("POST", "/api/restore/key", job.key).status, 200);
  }
  std::string start(const std::string& target) {
    const Response r = call("POST", target);
    EXPECT_EQ(r.status, 202) << r.body;
    return json::parse(r.body).value("id", "");
  }
  json snapshot(const std::string& id) { return json::parse(call("GET", "/api/jobs/" + id).body); }
  json finished(const std::string& id) {
    EXPECT_TRUE(app_->jobs()->get(id)->wait(JOB_PATIENCE)) << "the job did not end";
    return snapshot(id);
  }
  std::vector<std::pair<pid_t, std::string>> taken() {
    std::lock_guard hold(lock_);
    return taken_;
  }

  morva::testing::ScratchDir scratch_;
  fs::path tmp_ = scratch_.path("tmp");
  std::optional<std::string> old_tmp_;
  logging_setup::LogTree logs_;
  std::unique_ptr<App> app_;
  std::shared_ptr<RestoreState> state_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<pid_t, std::string>> taken_;
  // Runs on the job's thread when a worker takes a job, with the test's
  // lock held (a hook may wait on `changed_` with it).
  std::function<void(pid_t, std::string_view, std::unique_lock<std::mutex>&)> on_taken_;
};

TEST_F(RestoreWorkers, TheRestoreAndThePreparationRunInWorkersAndOneReplayServesThemAll) {
  const Export job(std::vector<std::string>{"clienti.xlsx"});
  receive(job);

  // The restore: in a worker, which hands its replay's pairs back.
  const json restored = finished(start("/api/restore/jobs"));
  ASSERT_EQ(restored["state"], "done") << restored.dump();
  EXPECT_GT(restored["result"]["cells"].get<int>(), 0);
  ASSERT_EQ(taken().size(), 1u);
  EXPECT_EQ(taken()[0].second, "restore");
  EXPECT_NE(taken()[0].first, ::getpid());
  EXPECT_TRUE(state_->workspace.inputs().pairs);
  const Response first = call("GET", "/api/restore/output");
  ASSERT_EQ(first.status, 200);

  // The preparation after it: the maps from those pairs, no worker at all.
  const json prepared = finished(start("/api/text/prepare"));
  ASSERT_EQ(prepared["state"], "done") << prepared.dump();
  EXPECT_EQ(taken().size(), 1u);
  EXPECT_EQ(call("POST", "/api/text/convert", R"({"direction": "to_ai", "text": "x"})").status,
            200);

  // A second restore of the same inputs: from the pairs, the same file.
  ASSERT_EQ(finished(start("/api/restore/jobs"))["state"], "done");
  ASSERT_EQ(taken().size(), 2u);
  EXPECT_EQ(taken()[1].second, "restore");
  EXPECT_EQ(call("GET", "/api/restore/output").body, first.body);

  // The Key received again: the pairs go with the inputs they belonged to,
  // and the preparation replays in a worker of its own.
  ASSERT_EQ(call("POST", "/api/restore/key", job.key).status, 200);
  EXPECT_FALSE(state_->workspace.inputs().pairs);
  ASSERT_EQ(finished(start("/api/text/prepare"))["state"], "done");
  ASSERT_EQ(taken().size(), 3u);
  EXPECT_EQ(taken()[2].second, "replay");
  EXPECT_NE(taken()[2].first, ::getpid());
  EXPECT_TRUE(state_->workspace.inputs().pairs);

  // A new derived file keeps them: they belong to the originals and the Key.
  ASSERT_EQ(call("POST", "/api/restore/files/derived", testing::read_all(job.copies[0]),
                 {{"X-File-Name", "again.xlsx"}})
                .status,
            201);
  EXPECT_TRUE(state_->workspace.inputs().pairs);
  ASSERT_EQ(call("DELETE", "/api/restore").status, 204);
  EXPECT_FALSE(state_->workspace.inputs().pairs);
}

TEST_F(RestoreWorkers, APreparationDuringARestoreAnswersAtOnceAndTakesTheRestoresPairs) {
  const Export job(std::vector<std::string>{"clienti.xlsx"});
  receive(job);
  // The restore's worker is held before it gets its task.
  bool release = false;
  on_taken_ = [&](pid_t, std::string_view name, std::unique_lock<std::mutex>& hold) {
    if (name == "restore") changed_.wait(hold, [&] { return release; });
  };
  const std::string restore = start("/api/restore/jobs");
  {
    std::unique_lock hold(lock_);
    ASSERT_TRUE(changed_.wait_for(hold, std::chrono::seconds(60), [&] { return !taken_.empty(); }));
  }

  // Answered while the restore runs, without waiting for it.
  const std::string prepare = start("/api/text/prepare");
  EXPECT_EQ(snapshot(restore)["state"], "running");
  EXPECT_EQ(snapshot(prepare)["state"], "running");
  // A second preparation meanwhile is refused at once.
  const Response again = call("POST", "/api/text/prepare");
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(json::parse(again.body)["error"]["params"]["reason"], "busy");

  {
    std::lock_guard hold(lock_);
    release = true;
  }
  changed_.notify_all();
  EXPECT_EQ(finished(restore)["state"], "done");
  EXPECT_EQ(finished(prepare)["state"], "done");
  // One replay served both: the preparation waited for the restore's pairs.
  ASSERT_EQ(taken().size(), 1u);
  EXPECT_EQ(taken()[0].second, "restore");
  EXPECT_EQ(call("POST", "/api/text/convert", R"({"direction": "to_ai", "text": "x"})").status,
            200);
}

TEST_F(RestoreWorkers, ABigPreparationTakesEveryPairItsReplayHandsOverInParts) {
  // Tens of thousands of pairs: the replay hands most of them over in parts
  // as it goes, and the rest with its answer.
  const std::string original = big_csv(60'000);
  const Export job("clienti.csv", original);
  receive(job);
  const json prepared = finished(start("/api/text/prepare"));
  ASSERT_EQ(prepared["state"], "done") << prepared.dump();
  ASSERT_EQ(taken().size(), 1u);
  EXPECT_EQ(taken()[0].second, "replay");

  // Names of the first rows and of the last: each reads as its fake and back.
  const std::string copy = testing::read_all(job.copies[0]);
  const auto name_at = [](const std::string& csv, int row) {
    std::size_t at = 0;
    for (int line = 0; line <= row; ++line) at = csv.find('\n', at) + 1;
    return csv.substr(at, csv.find(',', at) - at);
  };
  for (const int row : {0, 1, 29'999, 59'999}) {
    SCOPED_TRACE(row);
    const std::string name = name_at(original, row);
    const std::string fake = name_at(copy, row);
    ASSERT_NE(name, fake);
    const auto converted = [this](const char* direction, const std::string& text) {
      const json body = {{"direction", direction}, {"text", text}};
      return json::parse(call("POST", "/api/text/convert", body.dump()).body).value("text", "");
    };
    EXPECT_NE(converted("to_ai", "Scrivi a " + name).find(fake), std::string::npos);
    EXPECT_NE(converted("from_ai", "Scrivi a " + fake).find(name), std::string::npos);
  }

  // The record the parts made serves the restore: the file comes back whole.
  ASSERT_EQ(finished(start("/api/restore/jobs"))["state"], "done");
  ASSERT_EQ(taken().size(), 2u);
  EXPECT_EQ(call("GET", "/api/restore/output").body, original);
}

TEST_F(RestoreWorkers, ACancelDuringABigRestoreEndsItAndLeavesNothing) {
  const Export job("clienti.csv", big_csv(60'000));
  receive(job);
  const std::vector<std::string> before = temp_folders(tmp_);
  const std::string id = start("/api/restore/jobs");
  // Cancelled once the worker is at work on the replay.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  json now = snapshot(id);
  while (now["state"] == "running" && now["phase"].is_null() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = snapshot(id);
  }
  ASSERT_EQ(now["state"], "running") << "the restore ended before it could be cancelled";
  ASSERT_EQ(call("POST", "/api/jobs/" + id + "/cancel").status, 200);
  // The worker is stopped when it does not answer within the grace: the
  // job ends well within its bound.
  EXPECT_TRUE(app_->jobs()->get(id)->wait(CANCEL_GRACE + 2.0));
  const json ended = finished(id);
  EXPECT_EQ(ended["state"], "cancelled");
  EXPECT_EQ(ended["error"]["code"], "E_CANCELLED");

  // Nothing of it is left: no output, no working folder, no worker.
  EXPECT_EQ(call("GET", "/api/restore/output").status, 404);
  EXPECT_EQ(temp_folders(tmp_), before);
  ASSERT_EQ(taken().size(), 1u);
  EXPECT_EQ(::kill(taken()[0].first, 0), -1);
  EXPECT_FALSE(state_->workspace.inputs().pairs);
}

TEST_F(RestoreWorkers, AKilledWorkerIsALostProcessAndTheNextRestoreWorks) {
  const Export job(std::vector<std::string>{"clienti.xlsx"});
  receive(job);
  const std::vector<std::string> before = temp_folders(tmp_);
  on_taken_ = [&](pid_t pid, std::string_view, std::unique_lock<std::mutex>&) {
    ::kill(pid, SIGKILL);
  };
  const json lost = finished(start("/api/restore/jobs"));
  EXPECT_EQ(lost["state"], "failed");
  EXPECT_EQ(lost["error"]["code"], "E_INTERNAL");
  EXPECT_EQ(lost["error"]["params"]["reason"], "worker_lost");
  EXPECT_EQ(call("GET", "/api/restore/output").status, 404);
  EXPECT_EQ(temp_folders(tmp_), before);

  on_taken_ = nullptr;
  const json again = finished(start("/api/restore/jobs"));
  EXPECT_EQ(again["state"], "done") << again.dump();
  EXPECT_EQ(call("GET", "/api/restore/output").status, 200);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
