// The export as a user runs it: the engine program started as the desktop
// shell starts it, the generated workbook of xlsx_workbook.hpp (1,000,000
// rows x 10 columns; MORVA_BENCH_XLSX_ROWS overrides) registered by its path
// and opened in the file session, then exported through the HTTP API with
// its customer column as the one zone and a Key, the job's real worker
// process and pools doing the work. Each figure is printed beside its
// reference, measured in the same run on the same machine:
//
// - BM_ApiExport/2 runs the engine and the reference on cores 0 and 1 only
//   (as `taskset -c 0,1` would; every process the engine starts inherits
//   the set), BM_ApiExport/0 on every core. "job_s" is the time from the
//   export request to the job's end as the interface sees it (polled every
//   10 ms); "unzip_zip_s" the system's `unzip -q` then `zip -6 -q -r` of the
//   same package on the same cores, and "x_unzip_zip" their ratio (goals: at
//   most 1.0 on two cores, 0.6 on all). "output_mb" is the anonymised copy's
//   size; "sheet_mb" and "rezip_sheet_mb" the stored sizes of the worksheet
//   in the copy and in the re-zipped package, "x_size" their ratio (the
//   copy's shared-string table is no measure: it blanks the texts no cell
//   uses).
// - "all_peak_mib" is the largest memory of the engine and of every process
//   below it together (proportional set sizes, so shared pages count once)
//   while the export runs, with the file open in its session (goal: under
//   600); "session_mib" the same sum just before the export, "open_s" the
//   open of the file.
// - "deep_page_ms": a page 200 rows long near the sheet's end, asked right
//   after the open, before the page index can be ready (goal: under 200).
// - On every core only: "find_ms", a find of a customer met a few times in
//   the sheet ("find_hits"), asked once the page index is built (goal: under 1,000); and the
//   text tool with the export's Key: "prepare_s", then "to_ai_ms" and
//   "from_ai_ms" for a question of about 2 KB naming 80 customers and for
//   the answer made of its conversion (goals: under 50 each).
// - On every core only, beside openpyxl's normal mode (the whole workbook
//   loaded as cells, the same zone's customers each given a fake of their
//   own, saved) on the same file: "openpyxl_s" and "openpyxl_peak_mib" (its
//   resident peak), "x_openpyxl_s" its time over the export's and
//   "x_openpyxl_mib" its peak over the export's "all_peak_mib" (goals: at
//   least 20 and at least 10: the export's memory at most a tenth). That
//   run alone takes minutes and gigabytes; it is left out, with a word,
//   where no Python here imports openpyxl (MORVA_BENCH_PYTHON names the
//   interpreter to use).
// - BM_ApiExport10k: the same export of a 10,001-row workbook on every core,
//   "job_s" beside its own re-zip (goal: under 0.5 s), each the median of
//   three runs in the same engine (the phases are the last run's).
// - Where an export's time goes, from the engine's own log of the job:
//   "ready_ms" from the worker's task to its first word (the process taken,
//   the file opened and the zones planned there), "collect_ms" to
//   "commit_ms" each phase, "worker_ms" the worker's whole job, "engine_ms"
//   the job as the engine ran it, and "seen_ms" what passed after that until
//   the client saw the end (its polling and the answer's way).
// - BM_ApiExport10k also exports once more, followed as the interface
//   follows an export (requests held up to its tick of 500 ms): "ui_job_s",
//   the time until a user sees the end.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_memory.hpp"
#include "tests/api/engine_process.hpp"
#include "xlsx_workbook.hpp"

namespace {

namespace fs = std::filesystem;
using morva::api::testing::EngineProcess;
using morva::bench::customer_name;
using morva::bench::Generated;
using morva::bench::seconds_of;
using morva::bench::TreeMemory;
using morva::bench::unzip_zip_seconds;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A customer met a few times in the sheet: the one of its middle row, by the
// generator's rule for column C.
std::int64_t rare_customer(const Generated& input) {
  const auto row = static_cast<std::uint64_t>(input.facts.zone_cells / 2 + 2);
  return static_cast<std::int64_t>(
      row * 7919 % static_cast<std::uint64_t>(morva::bench::WorkbookSpec{}.customers));
}
// Customers named in the text tool's question.
constexpr int QUESTION_NAMES = 80;

const Generated& small_workbook() {
  static const Generated g = [] {
    morva::bench::WorkbookSpec spec;
    spec.rows = 10'001;
    Generated out{morva::bench::scratch().dir() / "small.xlsx", {}};
    out.facts = morva::bench::write_workbook(out.path, spec);
    return out;
  }();
  return g;
}

// This thread runs on the first `cores` CPUs (0: on all) while it lives; the
// processes it starts inherit the set, and so do theirs.
class Cores {
 public:
  explicit Cores(int cores) {
    ::sched_getaffinity(0, sizeof before_, &before_);
    if (cores <= 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("affinity");
  }
  ~Cores() { ::sched_setaffinity(0, sizeof before_, &before_); }
  Cores(const Cores&) = delete;
  Cores& operator=(const Cores&) = delete;

 private:
  cpu_set_t before_{};
};

// The engine program with a client of its API.
class Engine {
 public:
  // Its temporary folders go below `tmp`, so that nothing stays behind.
  explicit Engine(const fs::path& tmp)
      : process_(EngineProcess::Options{.args = {"--no-stdin-watch"},
                                        .env = {"TMPDIR=" + tmp.string()}}) {
    process_.announce();
  }
  // Asked to stop, as the shell asks it; its workers end with it.
  ~Engine() {
    ::kill(process_.pid(), SIGTERM);
    process_.wait_exit();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  pid_t pid() const { return process_.pid(); }
  // Its log, one JSON record a line.
  fs::path log_file() const { return process_.home() / "logs" / "morva.log"; }

  json call(const std::string& method, const std::string& path, const std::string& body = "",
            int expected = 200, httplib::Headers headers = {}) {
    httplib::Client client = process_.client();
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    for (const auto& field : process_.auth()) headers.insert(field);
    const httplib::Result answer =
        method == "GET" ? client.Get(path, headers)
                        : client.Post(path, headers, body,
                                      body.empty() || body[0] == '{' ? "application/json"
                                                                     : "application/octet-stream");
    if (!answer) throw std::runtime_error(method + " " + path + ": no answer");
    if (answer->status != expected) {
      throw std::runtime_error(method + " " + path + ": " + std::to_string(answer->status) + " " +
                               answer->body.substr(0, 300));
    }
    last_body_ = answer->body;
    if (answer->get_header_value("Content-Type").starts_with("application/json")) {
      return json::parse(answer->body);
    }
    return json();
  }
  // The bytes of the last answer.
  const std::string& body() const { return last_body_; }

  // Follows a job until it has ended; its last snapshot. Every 10 ms, or as
  // the interface follows an export: each request held by the engine up to
  // the interface's tick of 500 ms, an early answer of a running job waiting
  // out the rest of it.
  json finished(json snapshot, bool as_interface = false) {
    constexpr auto TICK = std::chrono::milliseconds(500);
    while (snapshot["state"] == "running") {
      const std::string job = "/api/jobs/" + snapshot["id"].get<std::string>();
      if (!as_interface) {
        // Held until the job ends or the tick passes: the end is seen at
        // once, without a hundred requests a second on the measured cores.
        snapshot = call("GET", job + "?wait_ms=" + std::to_string(TICK.count()));
        continue;
      }
      const auto asked = Clock::now();
      snapshot = call("GET", job + "?wait_ms=" + std::to_string(TICK.count()));
      if (snapshot["state"] == "running") std::this_thread::sleep_until(asked + TICK);
    }
    if (snapshot["state"] != "done") throw std::runtime_error("job: " + snapshot.dump());
    return snapshot;
  }

  std::string open(const fs::path& path) {
    const json registered =
        call("POST", "/api/files/by-path", json{{"path", path.string()}}.dump(), 201);
    const std::string fid = registered["fid"];
    call("POST", "/api/files/" + fid + "/open", "");
    return fid;
  }

 private:
  EngineProcess process_;
  std::string last_body_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mib(std::uintmax_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The export of column C with a Key; the job's seconds, checked to have
// validated and to have seen every cell of the zone.
double export_seconds(Engine& engine, const std::string& fid, std::int64_t zone_cells,
                      bool as_interface = false) {
  const json body = {{"files", {{{"fid", fid}, {"columns", {{{"sheet", "s1"}, {"col", 3}}}}}}},
                     {"key", true}};
  json done;
  const double s = seconds_of([&] {
    done = engine.finished(engine.call("POST", "/api/jobs/export", body.dump(), 202), as_interface);
  });
  const json& result = done["result"];
  if (result["ok"] != true || result["values_seen"] != zone_cells) {
    throw std::runtime_error("the export did not validate or missed cells: " +
                             result.dump().substr(0, 300));
  }
  return s;
}

// The durations the engine logged for the last export job: its worker's
// readiness and whole job, each phase, the job's end. Those records follow
// the job's end by a moment, so the log is read again until they are there.
void phase_times(benchmark::State& state, const Engine& engine, double job_s) {
  const std::vector<std::pair<std::string, std::string>> wanted = {
      {"worker ready", "ready_ms"}, {"worker job ended", "worker_ms"}, {"job ended", "engine_ms"}};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream log(engine.log_file());
    std::map<std::string, double> found;
    for (std::string line; std::getline(log, line);) {
      const json record = json::parse(line, nullptr, false);
      if (!record.is_object() || !record.contains("duration_ms")) continue;
      const std::string msg = record.value("msg", "");
      const double ms = record["duration_ms"].get<double>();
      if (msg == "job phase") {
        found[record.value("phase", "") + "_ms"] = ms;  // the last job's wins
      } else {
        for (const auto& [message, counter] : wanted)
          if (msg == message) found[counter] = ms;
      }
    }
    if (found.contains("engine_ms")) {
      for (const auto& [counter, ms] : found) state.counters[counter] = ms;
      state.counters["seen_ms"] = job_s * 1000.0 - found["engine_ms"];
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A question of about 2 KB naming QUESTION_NAMES customers.
std::string question() {
  std::string text = "Please look at the orders of these customers and tell me who ordered most: ";
  for (int i = 0; i < QUESTION_NAMES; ++i) {
    text += customer_name(1000 + i * 2459);
    text += i % 4 == 3 ? ". Then " : ", ";
  }
  return text + "and say which of them ordered in both years, with their amounts.";
}

// The median of `runs` timings of `fn`, in ms.
template <typename Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(seconds_of(fn) * 1000.0);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The processor time the process has used so far, in clock ticks.
std::int64_t cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's closing parenthesis: utime and stime are
  // the 12th and 13th of them.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  std::int64_t ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::stoll(field);
  return ticks;
}

// Returns once the engine has used no processor time for half a second: its
// page index, built after the export, is then done (a deep page no longer
// tells, as one is answered quickly from the inventory's resume points).
void wait_until_idle(pid_t pid) {
  std::int64_t before = cpu_ticks(pid);
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::int64_t now = cpu_ticks(pid);
    if (now == before) return;
    before = now;
  }
}

void find_and_text(benchmark::State& state, Engine& engine, const std::string& fid,
                   const Generated& input) {
  wait_until_idle(engine.pid());
  const json find = {{"text", customer_name(rare_customer(input))}};
  json found;
  state.counters["find_ms"] = median_ms(
      3, [&] { found = engine.call("POST", "/api/files/" + fid + "/find", find.dump()); });
  state.counters["find_hits"] = found["total"].get<double>();
  if (found["total"] == 0) throw std::runtime_error("find: " + found.dump().substr(0, 200));

  engine.call("GET", "/api/files/" + fid + "/key");
  const std::string key = engine.body();
  engine.call("POST", "/api/restore/files/original", morva::testing::read_file(input.path), 201,
              {{"X-File-Name", "input.xlsx"}});
  engine.call("POST", "/api/restore/key", key);
  state.counters["prepare_s"] =
      seconds_of([&] { engine.finished(engine.call("POST", "/api/text/prepare", "", 202)); });
  const std::string asked = question();
  json to_ai;
  state.counters["to_ai_ms"] = median_ms(5, [&] {
    to_ai = engine.call("POST", "/api/text/convert",
                        json{{"direction", "to_ai"}, {"text", asked}}.dump());
  });
  json back;
  state.counters["from_ai_ms"] = median_ms(5, [&] {
    back = engine.call("POST", "/api/text/convert",
                       json{{"direction", "from_ai"}, {"text", to_ai["text"]}}.dump());
  });
  state.counters["question_kb"] = static_cast<double>(asked.size()) / 1024.0;
  if (to_ai["text"] == asked || back["text"] != asked) {
    throw std::runtime_error("the text tool did not convert the question both ways");
  }
}

// openpyxl's normal mode on the customer column: every value of column C
// below the header given a fake, the same customer the same fake.
constexpr const char* kOpenpyxlExport = R"(
import sys
import openpyxl
source, target, column = sys.argv[1], sys.argv[2], int(sys.argv[3])
book = openpyxl.load_workbook(source)
sheet = book.worksheets[0]
fakes = {}
for row in range(2, sheet.max_row + 1):
    cell = sheet.cell(row=row, column=column)
    if cell.value is not None:
        cell.value = fakes.setdefault(cell.value, "Customer %d" % len(fakes))
book.save(target)
)";

// The first of MORVA_BENCH_PYTHON, python3 and Debian's python3 that
// imports openpyxl.
std::optional<std::string> openpyxl_python() {
  std::vector<std::string> candidates = {"python3", "/usr/bin/python3"};
  if (const char* chosen = std::getenv("MORVA_BENCH_PYTHON"))
    candidates.insert(candidates.begin(), chosen);
  for (const std::string& python : candidates) {
    const std::string probe = python + " -c 'import openpyxl' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return std::nullopt;
}

// Runs kOpenpyxlExport on `input` beside the export's figures.
void beside_openpyxl(benchmark::State& state, const Generated& input, const fs::path& tmp,
                     double job_s, double job_peak_mib) {
  const std::optional<std::string> python = openpyxl_python();
  if (!python) {
    std::fprintf(stderr, "no Python with openpyxl: no openpyxl figures\n");
    return;
  }
  const fs::path target = tmp / "openpyxl.xlsx";
  const std::string source = input.path.string();
  const std::string written = target.string();
  rusage usage{};
  int status = 0;
  const double s = seconds_of([&] {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
      ::execlp(python->c_str(), python->c_str(), "-c", kOpenpyxlExport, source.c_str(),
               written.c_str(), "3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (::wait4(child, &status, 0, &usage) != child) throw std::runtime_error("wait4");
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(target)) {
    throw std::runtime_error("openpyxl's export failed");
  }
  const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB
  state.counters["openpyxl_s"] = s;
  state.counters["openpyxl_peak_mib"] = peak;
  state.counters["x_openpyxl_s"] = s / job_s;
  state.counters["x_openpyxl_mib"] = peak / job_peak_mib;
  std::printf(
      "openpyxl's normal mode: %.1f s and %.0f MiB, %.1f times the export's time and %.1f times "
      "its memory\n",
      s, peak, s / job_s, peak / job_peak_mib);
}

// The median of `values`, which is not empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// `runs` exports (and as many re-zips) of which the medians are compared:
// a small workbook's figures are a few tenths of a second, which one
// moment of a busy machine can double.
void api_export(benchmark::State& state, const Generated& input, int cores, bool extras,
                bool as_interface_too = false, int runs = 1) {
  for (auto _ : state) {
    const Cores on(cores);
    std::uint64_t rezipped = 0;
    std::optional<double> unzip_zip;
    {
      std::vector<double> rezips;
      for (int run = 0; run < runs; ++run) {
        if (const auto s = unzip_zip_seconds(input.path, &rezipped)) rezips.push_back(*s);
      }
      if (!rezips.empty()) unzip_zip = median(rezips);
    }
    const morva::testing::ScratchDir tmp;
    Engine engine(tmp.path());
    std::string fid;
    {
      const TreeMemory memory(engine.pid());
      state.counters["open_s"] = seconds_of([&] { fid = engine.open(input.path); });
      const std::int64_t near_end = std::max<std::int64_t>(0, input.facts.zone_cells - 9'800);
      const auto t0 = Clock::now();
      engine.call("GET", "/api/files/" + fid + "/sheets/s1/rows?start=" + std::to_string(near_end) +
                             "&count=200");
      state.counters["deep_page_ms"] = ms_since(t0);
      state.counters["open_peak_mib"] = memory.all_peak_mib();
    }

    double job_s = 0;
    std::vector<double> job_runs;
    {
      const TreeMemory memory(engine.pid());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a first sample
      state.counters["session_mib"] = memory.all_peak_mib();
      for (int run = 0; run < runs; ++run)
        job_runs.push_back(export_seconds(engine, fid, input.facts.zone_cells));
      job_s = median(job_runs);
      state.counters["all_peak_mib"] = memory.all_peak_mib();
      state.counters["all_rss_peak_mib"] = memory.all_rss_peak_mib();
      state.counters["child_peak_mib"] = memory.child_peak_mib();
    }
    state.SetIterationTime(job_s);
    state.counters["job_s"] = job_s;
    phase_times(state, engine, job_s);
    engine.call("GET", "/api/files/" + fid + "/output");
    const fs::path copy = tmp.write("output.xlsx", engine.body());
    const double sheet = mib(morva::bench::stored_size(copy, morva::bench::kSheetPart));
    state.counters["output_mb"] = mib(engine.body().size());
    state.counters["sheet_mb"] = sheet;
    if (unzip_zip) {
      state.counters["unzip_zip_s"] = *unzip_zip;
      state.counters["x_unzip_zip"] = job_s / *unzip_zip;
      state.counters["rezip_sheet_mb"] = mib(rezipped);
      state.counters["x_size"] = sheet / mib(rezipped);
    }
    std::string each;
    if (runs > 1) {
      each = " (median of";
      for (const double s : job_runs) {
        char one[32];
        std::snprintf(one, sizeof one, " %.2f", s);
        each += one;
      }
      each += ")";
    }
    std::printf(
        "%lld rows, %s cores: export %.2f s%s, unzip + zip -6 %.2f s, ratio %.2f; peak %.0f MiB\n",
        static_cast<long long>(input.facts.zone_cells + 1),
        cores > 0 ? std::to_string(cores).c_str() : "all", job_s, each.c_str(),
        unzip_zip.value_or(0.0), unzip_zip ? job_s / *unzip_zip : 0.0,
        state.counters["all_peak_mib"].value);
    if (as_interface_too) {
      const double ui_s = export_seconds(engine, fid, input.facts.zone_cells, true);
      state.counters["ui_job_s"] = ui_s;
      std::printf("the same export followed as the interface follows it: %.2f s\n", ui_s);
    }
    if (extras) {
      find_and_text(state, engine, fid, input);
      beside_openpyxl(state, input, tmp.path(), job_s, state.counters["all_peak_mib"].value);
    }
  }
}

void BM_ApiExport(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  morva::bench::run_guarded(state, [&](benchmark::State& s) {
    api_export(s, morva::bench::workbook(), cores, cores == 0);
  });
}

void BM_ApiExport10k(benchmark::State& state) {
  morva::bench::run_guarded(
      state, [](benchmark::State& s) { api_export(s, small_workbook(), 0, false, true, 3); });
}

BENCHMARK(BM_ApiExport)
    ->Arg(2)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ApiExport10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
