/*
 * Anonymises a set of files as one job and replaces no destination until every copy has been
 * written and validated. The plan is checked first; then one Anonymizer observes the values of all
 * files, fakes are prepared while the residual scan runs beside, and each member is rewritten into
 * a temporary file, validated and, if asked, reported on. Only after that are the temporaries
 * committed, member by member. A Work per member carries findings, names and paths from phase to
 * phase, while the set of originals and the Anonymizer are shared by all members. An error once
 * the collect pass has begun ends in one handler that removes the temporaries, wipes what was
 * collected and rethrows.
 */
#include "morva/jobs/pipeline/driver.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <future>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "morva/base/beside.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/report/cleanups.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/core/report/html.hpp"
#include "morva/core/restore/mapping/replay.hpp"
#include "morva/core/secrets.hpp"
#include "morva/jobs/pipeline/reasons.hpp"
#include "morva/platform/allocator.hpp"
#include "morva/version.hpp"

namespace morva::core::pipeline {

namespace fs = std::filesystem;

namespace {

using CodeSet = std::set<std::string, std::less<>>;

// The rewrite pass asks the anonymiser itself for every fake.
class AnonymizerSource final : public formats::ReplacementSource {
 public:
  explicit AnonymizerSource(replace::Anonymizer& anon) : anon_(anon) {}
  std::optional<Value> replacement_for(const LocatedValue& located) override {
    return anon_.replacement_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    return anon_.fake_for(located);
  }
  std::optional<Value> decided_fake(const LocatedValue& located) override {
    return anon_.decided_fake(located);
  }
  void repeat(const std::string& target_id, bool replaced) override {
    anon_.repeat(target_id, replaced);
  }
  const SecretValueSet* originals() const override { return &anon_.originals(); }

 private:
  // Borrowed, not owned: the anonymiser must outlive this source, and so must whoever uses the
  // pointer that originals() hands out.
  replace::Anonymizer& anon_;
};

void send(const ProgressSink& progress, Phase phase, double percent, std::int64_t done = 0,
          std::int64_t total = 0) {
  // An empty sink is allowed and means that nobody listens, so callers need not test for one.
  if (progress) progress(ProgressEvent{phase, percent, done, total});
}

// The job's own temporary names: fresh random digits for every file.
fs::path temporary(const fs::path& folder, std::string_view suffix) {
  return folder / ("morva-" + io::random_hex(8) + std::string(suffix));
}

bool has_code(const std::vector<std::string>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// ".xlsm" (any case) becomes ".xlsx", the rest of the name unchanged.
fs::path without_macros(const fs::path& dest) {
  std::string ext = dest.extension().string();
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char of a non-ASCII extension can have. "Report.XLSM" gives "Report.xlsx"; any other
  // extension returns the path as it came, which the caller uses to tell that nothing changed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != ".xlsm") return dest;
  fs::path out = dest;
  out.replace_extension(".xlsx");
  return out;
}

// Each destination is held against the inputs of all members, not only its own: a copy written
// over another member's source would destroy that source.
void refuse_output_over_input(const std::vector<Member>& members, const fs::path& dest) {
  for (const Member& other : members) {
    if (report::same_file(other.f().path, dest)) {
      raise_error(ErrorCode::INVALID_PLAN, reason::OUTPUT_IS_INPUT);
    }
  }
}

// Every path the commit phase will write, per member: its destination and,
// with reports, the report beside it. Two members sharing any one of them
// would make the later commit replace the earlier member's file.
void refuse_shared_outputs(const std::vector<fs::path>& dests, bool reports) {
  std::vector<std::vector<fs::path>> written;
  written.reserve(dests.size());
  for (const fs::path& dest : dests) {
    std::vector<fs::path> paths{dest};
    if (reports) paths.push_back(report::report_path_for(dest));
    written.push_back(std::move(paths));
  }
  // Starting j at i + 1 compares each pair of members once and never a member with itself. Two
  // members with reports have two paths each, so four comparisons are made.
  for (std::size_t i = 0; i < written.size(); ++i) {
    for (std::size_t j = i + 1; j < written.size(); ++j) {
      for (const fs::path& a : written[i]) {
        for (const fs::path& b : written[j]) {
          if (a == b) raise_error(ErrorCode::INVALID_PLAN, reason::SAME_OUTPUT);
        }
      }
    }
  }
}

// Runs before any value is read, so a refused plan leaves nothing to undo. Returns the input sizes
// in member order, which the reports quote later.
std::vector<std::int64_t> check_plan(const std::vector<Member>& members, bool reports) {
  if (members.empty()) raise_error(ErrorCode::INVALID_PLAN, reason::NO_TARGETS);
  std::set<std::string, std::less<>> ids;
  for (const Member& m : members) {
    for (const Target& t : m.targets()) {
      // Ids must be unique over the whole set, not just within a file: the anonymiser counts per
      // target id, and each member later picks its own counts out by that id.
      if (!ids.insert(t.id()).second) {
        raise_error(ErrorCode::INVALID_PLAN, reason::DUPLICATE_TARGET);
      }
    }
  }
  std::vector<std::int64_t> sizes;
  for (const Member& m : members) {
    if (m.targets().empty()) raise_error(ErrorCode::INVALID_PLAN, reason::NO_TARGETS);
    refuse_output_over_input(members, m.dest());
    std::error_code ec;
    // A bare name such as "out.xlsx" has an empty parent path; made absolute first, it yields the
    // current folder, which can be tested.
    const fs::path folder = fs::absolute(m.dest(), ec).parent_path();
    if (ec || !fs::is_directory(folder, ec)) {
      raise_error(ErrorCode::WRITE_FAILED, reason::NO_OUTPUT_FOLDER);
    }
    const std::uintmax_t size = fs::file_size(m.f().path, ec);
    if (ec) throw MorvaError(ErrorCode::FILE_NOT_FOUND);
    sizes.push_back(static_cast<std::int64_t>(size));
  }
  std::vector<fs::path> dests;
  for (const Member& m : members) dests.push_back(m.dest());
  refuse_shared_outputs(dests, reports);
  return sizes;
}

// What the job holds for one member between its phases.
struct Work {
  std::unique_ptr<replace::NameFakes> names;
  fs::path tmp_out;
  fs::path tmp_report;
  std::vector<formats::Finding> findings;
  std::vector<std::string> chosen;
  // Starts as the member's own destination and may become its ".xlsx" form once the cleanups are
  // chosen. From then on this path counts, not the one in the member.
  fs::path dest;
  // The names as resolved by the adapter; the write and the validation must be given the same
  // ones.
  formats::NameMap renamed;
  formats::ValidationResult validation;
  // The chosen cleanups together with the findings that are cleaned whatever the choice.
  CodeSet cleaned;
  std::optional<report::Report> report;
};

formats::NameMap to_name_map(const replace::NameMap& pairs) {
  formats::NameMap out;
  for (const auto& [id, name] : pairs) out[id] = name;
  return out;
}

replace::NameMap to_pairs(const formats::NameMap& names) {
  return replace::NameMap(names.begin(), names.end());
}

double rounded_seconds(std::chrono::steady_clock::time_point start) {
  // The steady clock keeps the duration right when the wall clock is set during the job. 12.34 s
  // becomes 123.4, rounds to 123 and is returned as 12.3.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return std::round(elapsed.count() * 10.0) / 10.0;
}

void write_text(const fs::path& path, const std::string& text) {
  io::FileSink sink(path, reason::REPORT_WRITE);
  sink.write(text);
  sink.commit();
}

// A zone without a name is called by its cells, as the interface calls it:
// "E2:E20" for "Sheet1!E2:E20", each part of `where` without its sheet. A
// quoted sheet name ('It''s, here') may hold "!" and ", ".
std::string cells_name(std::string_view where) {
  // Takes one part per turn of the loop. For "'It''s, here'!A1:A3, Sheet2!B2" the first turn steps
  // over the quoted name, then finds the next ", " and the "!" and keeps "A1:A3"; the second keeps
  // "B2", giving "A1:A3, B2".
  std::string out;
  std::size_t i = 0;
  while (i < where.size()) {
    std::size_t start = i;
    if (where[i] == '\'') {
      for (++i; i < where.size(); ++i) {
        if (where[i] != '\'') continue;
        // A doubled quote stands for one quote inside the name, so it does not end it; both
        // characters are stepped over.
        if (i + 1 < where.size() && where[i + 1] == '\'') {
          ++i;
          continue;
        }
        ++i;
        break;
      }
    }
    // The search starts after the quoted name, so a comma inside it cannot split the part. With no
    // separator left, find returns npos and min turns that into the end of the text.
    const std::size_t end = std::min(where.find(", ", i), where.size());
    const std::size_t bang = where.substr(0, end).find('!', i);
    // A part without "!" keeps its whole text, since start still points at its beginning.
    if (bang != std::string_view::npos) start = bang + 1;
    if (!out.empty()) out += ", ";
    out += where.substr(start, end - start);
    i = end == where.size() ? end : end + 2;
  }
  return out;
}

report::Report build_report(const formats::FormatAdapter& adapter, const Member& m, const Work& w,
                            const SecretValueSet& originals,
                            const std::vector<replace::TargetCounts>& counts,
                            std::int64_t input_bytes, std::chrono::steady_clock::time_point start) {
  report::ReportDetails d;
  d.input_format = report::format_label(m.f().path);
  d.output_format = report::format_label(w.dest);
  d.input_bytes = input_bytes;
  std::error_code ec;
  const std::uintmax_t out_size = fs::file_size(w.tmp_out, ec);
  // A size that cannot be read is shown as 0 rather than failing a job whose copy has already
  // passed validation.
  d.output_bytes = ec ? 0 : static_cast<std::int64_t>(out_size);
  std::vector<std::string_view> given;
  for (const Target& t : m.targets()) given.push_back(t.name());
  std::vector<std::string> names = report::zone_names(given, originals);
  for (std::size_t k = 0; k < m.targets().size(); ++k) {
    const Target& t = m.targets()[k];
    const auto it = std::find_if(counts.begin(), counts.end(), [&](const replace::TargetCounts& c) {
      return c.target_id == t.id();
    });
    const std::string where = adapter.describe(m.f(), t);
    std::string name = std::move(names[k]);
    if (name.empty()) name = cells_name(where);
    // A target the anonymiser has no counts for still gets its line in the report, as an "empty"
    // zone with nothing replaced and nothing kept.
    if (it == counts.end()) {
      d.zones.emplace_back(t.id(), name, where, t.strategy(), "empty", 0, 0);
    } else {
      d.zones.emplace_back(t.id(), name, where, t.strategy(), it->kind, it->replaced, it->kept);
    }
  }
  for (const formats::Finding& f : w.findings) {
    d.residuals.emplace_back(f.code, f.count, f.mentions, report::residual_action(f, w.cleaned));
  }
  // Fixed to true because a report is built only after validation: a member that fails it throws
  // before this point.
  d.validation_ok = true;
  d.validation_warnings = w.validation.warnings;
  d.notices = report::notices_of(adapter.inventory(m.f())->warnings);
  d.seconds = rounded_seconds(start);
  std::string input_name = m.input_name();
  if (input_name.empty()) input_name = m.f().path.filename().string();
  std::string output_name = w.dest.filename().string();
  // The extension comes from the final destination, not from the member, so a copy that lost its
  // macros is named ".xlsx" here too. The stem "Clients" with the destination "job.xlsx" gives
  // "Clients.xlsx".
  if (!m.output_stem().empty()) output_name = m.output_stem() + w.dest.extension().string();
  return report::Report(local_now(), std::string(kVersion), std::move(input_name),
                        std::move(output_name), std::move(d));
}

// Deletes the job's temporaries, outputs first. A file that cannot be
// deleted is noted by its error number only and left for the sweep of
// stale folders: it must not change what the job answers.
void remove_temporaries(const std::vector<Work>& work, logging_setup::Logger* log) noexcept {
  // Removing a file that does not exist sets no error, so temporaries never written, or already
  // moved to their destination, pass silently. The inner catch matters because this function is
  // noexcept: an exception from the logger would end the process.
  auto drop = [log](const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && log != nullptr) {
      try {
        log->warning("a temporary file of the job could not be deleted (errno %d)", ec.value());
      } catch (...) {  // logging must not turn a finished job into a failure
      }
    }
  };
  for (const Work& w : work) drop(w.tmp_out);
  for (const Work& w : work) drop(w.tmp_report);
}

// The member's renames that are not its automatic names, under the member's
// prefix: what a Key must carry to name the restored sheets as the user did.
void record_manual_renames(const formats::NameMap& resolved, const formats::NameMap& automatic,
                           std::size_t index, restore::Renames& manual) {
  const std::string prefix = replace::member_prefix(index);
  for (const auto& [id, name] : resolved) {
    const auto it = automatic.find(id);
    // Both sides are resolved names, so equality means the user's choice changed nothing. With
    // automatic {s1: "A"} and resolved {s1: "A", s2: "Clients"}, only s2 is recorded.
    if (it != automatic.end() && it->second == name) continue;
    manual.emplace_back(base::SecretString(prefix + id), base::SecretString(name));
  }
}

// Between two phases: preparing the fakes and building the leak index of a
// large job take long and look at no token themselves.
void check_cancel(const std::vector<Member>& members) {
  for (const Member& m : members)
    if (m.f().cancel != nullptr) m.f().cancel->check(0);
}

// The commit-phase error, told how many leading members are written.
[[noreturn]] void rethrow_with_written(std::size_t written) {
  // May be called only from within a catch handler, as the bare throw picks up the exception being
  // handled. A MorvaError leaves with its code and params kept and "written" added; any other
  // exception passes through unchanged.
  try {
    throw;
  } catch (const MorvaError& e) {
    Params params = e.params();
    params.emplace_back("written", written);
    throw MorvaError(e.code(), std::move(params));
  }
}

}  // namespace

report::ZonedTime local_now() {
  const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  report::ZonedTime t;
  // tm counts years from 1900 and months from 0.
  t.local.date = base::Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  t.local.time.hour = tm.tm_hour;
  t.local.time.minute = tm.tm_min;
  // tm_sec can be 60 in a leap second, which is brought down to 59.
  t.local.time.second = std::min(tm.tm_sec, 59);
  // tm_gmtoff is in seconds east of UTC: 7200 becomes 120 minutes.
  t.utc_offset_minutes = static_cast<std::int32_t>(tm.tm_gmtoff / 60);
  return t;
}

formats::ProgressFn validated(const ProgressSink& progress, std::size_t index, double share) {
  // The sink is captured by copy, so the returned function does not depend on the caller's
  // reference. For the second of four members (index 1, share 0.25), half done reports 100 * 1.5 *
  // 0.25 = 37.5 percent.
  return [progress, index, share](double done) {
    send(progress, Phase::VALIDATE, 100.0 * (static_cast<double>(index) + done) * share);
  };
}

// Results come back in member order. A refused plan or a failed set-up throws before the try
// block; from the collect pass on, any failure goes through the handler at the end, which also
// wipes the caller's key.
std::vector<JobResult> anonymize_set(const formats::FormatAdapter& adapter,
                                     const std::vector<Member>& members,
                                     replace::KeyedSecret& session, const JobOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const bool reports = options.report_lang.has_value();
  const ProgressSink& progress = options.progress;
  const std::vector<std::int64_t> input_sizes = check_plan(members, reports);

  // Set-up.
  auto originals = std::make_shared<SecretValueSet>();
  std::vector<Target> all_targets;
  for (const Member& m : members) {
    all_targets.insert(all_targets.end(), m.targets().begin(), m.targets().end());
  }
  // One anonymiser serves the zones of all files and fills a single set of originals. That set is
  // held by shared_ptr because each JobResult takes a share of it.
  auto anonymizer =
      std::make_unique<replace::Anonymizer>(session, all_targets, options.lang, originals.get());
  replace::Anonymizer& anon = *anonymizer;
  std::vector<Work> work(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Without automatic renaming an empty map is passed instead of a null pointer, so the later
    // observe and wipe calls need no test.
    work[i].names = std::make_unique<replace::NameFakes>(
        options.rename_auto ? to_pairs(adapter.container_names(members[i].f()))
                            : replace::NameMap{});
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    work[i].tmp_out = temporary(members[i].f().tmp_dir, ".out");
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    work[i].tmp_report = temporary(members[i].f().tmp_dir, ".html");
  }

  // Declared outside the try block so that the handler can tell a failure during the commits from
  // an earlier one.
  std::size_t committed = 0;
  bool in_commit = false;
  try {
    // The collect pass.
    send(progress, Phase::COLLECT, 0);
    std::int64_t count = 0;
    for (const Member& m : members) {
      base::Pull<LocatedValue> values = restore::zone_values(adapter, m.f(), m.targets());
      while (std::optional<LocatedValue> v = values.next()) {
        anon.observe(*v);
        // Each member's names see the values of all files, not only those of its own.
        for (Work& w : work) w.names->observe(*v);
        ++count;
        // The total is unknown until the last value is read, so the percentage stays at 0 and only
        // the count moves.
        if (count % report::PROGRESS_EVERY == 0) send(progress, Phase::COLLECT, 0, count);
      }
    }
    {
      // The Key's fingerprint is worked out from the values observed, and
      // what the zone values alone settle is settled, beside the read
      // outside the zones, which leaves both as they are.
      std::future<void> fingerprinted;
      if (options.key != nullptr) {
        fingerprinted = base::beside(
            [&anon, &options] { restore::fingerprint_observed(anon, options.key->fingerprint); });
      }
      std::future<void> settled = base::beside([&anon] { anon.settle_zones(); });
      std::vector<formats::OpenFile*> files;
      for (const Member& m : members) files.push_back(&m.f());
      restore::observe_outside(adapter, files, anon);
      // get() waits for the task and rethrows what it threw, so a failure there fails the job.
      // Both tasks must have ended before anon.prepare() runs.
      settled.get();
      // Without a key no task was started, and get() must not be called on a future that has no
      // state.
      if (fingerprinted.valid()) fingerprinted.get();
    }
    send(progress, Phase::COLLECT, 100, count, count);

    // Prepare and scan. The residual scan reads the files and the originals
    // met, which the preparation of the fakes leaves as they are: the two
    // run side by side.
    std::future<void> scanned = base::beside([&] {
      // Writes only the findings in `work`; this thread must leave them alone until scanned.get()
      // has returned.
      for (std::size_t i = 0; i < members.size(); ++i) {
        work[i].findings =
            adapter.scan_residuals(members[i].f(), members[i].targets(), originals.get());
      }
    });
    anon.prepare();
    check_cancel(members);
    send(progress, Phase::SCAN, 0);
    scanned.get();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Must come before the destinations are settled: a chosen "vba_code" cleanup can change a
      // file's extension.
      work[i].chosen =
          report::choose_cleanups(work[i].findings, members[i].cleanups(), members[i].keep());
    }
    check_cancel(members);
    send(progress, Phase::SCAN, 100);

    // Destinations: a copy whose macros are removed is no macro workbook.
    std::vector<fs::path> dests;
    bool substituted = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
      work[i].dest = members[i].dest();
      if (has_code(work[i].chosen, "vba_code")) {
        const fs::path plain = without_macros(work[i].dest);
        if (plain != work[i].dest) {
          // The plan check saw only the original destination. The new name may be the input of
          // some member, so it is tested again.
          refuse_output_over_input(members, plain);
          work[i].dest = plain;
          substituted = true;
        }
      }
      dests.push_back(work[i].dest);
    }
    // The swap can create a clash that was not there before: "a.xlsm" and "a.xlsx" are different
    // outputs until the first loses its macros and becomes "a.xlsx" as well.
    if (substituted) refuse_shared_outputs(dests, reports);

    // The rewrite pass.
    send(progress, Phase::REWRITE, 0, 0, count);
    // With a Key, every pair the writes hand out is tagged on the way; the
    // fakes themselves are the anonymiser's either way.
    AnonymizerSource plain(anon);
    std::optional<restore::Tagger> tagger;
    if (options.key != nullptr) tagger.emplace(anon, session, options.key->tags);
    // The cast gives both branches the same type, so the reference binds to the tagger or to the
    // plain source itself and no copy is made.
    formats::ReplacementSource& source =
        tagger ? static_cast<formats::ReplacementSource&>(*tagger) : plain;
    restore::Renames manual;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      Work& w = work[i];
      formats::NameMap automatic;
      if (options.rename_auto) {
        automatic = to_name_map(w.names->fake(anon, *originals));
        // Resolved on its own first, because record_manual_renames compares these names with the
        // final resolved ones.
        if (!automatic.empty()) automatic = adapter.resolve_renames(m.f(), automatic);
      }
      // The automatic names are drawn by now and nothing more is observed, so the collected values
      // are let go here instead of at the end of the job.
      w.names->wipe();
      formats::NameMap requested = automatic;
      if (m.renames()) {
        // The user's name replaces the automatic one of the same id; the merged map is then
        // resolved as a whole.
        for (const auto& [id, name] : *m.renames()) requested[id] = name;
      }
      w.renamed = adapter.resolve_renames(m.f(), requested);
      if (options.key != nullptr) record_manual_renames(w.renamed, automatic, i, manual);
      // The memory the reads of the files freed is given back before the
      // copy's own tables and processes grow: kept for this thread's next
      // allocations, it would stay beside them to the end.
      platform::give_back_freed_memory();
      // Writes to the temporary file only; the destination stays untouched until the commit phase.
      adapter.write(m.f(), m.targets(), source, w.tmp_out, w.chosen,
                    w.renamed.empty() ? nullptr : &w.renamed);
    }
    send(progress, Phase::REWRITE, 100, count, count);

    // Validate.
    send(progress, Phase::VALIDATE, 0);
    // The division is defined because check_plan refuses an empty set of members.
    const double share = 1.0 / static_cast<double>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      Work& w = work[i];
      w.cleaned = CodeSet(w.chosen.begin(), w.chosen.end());
      for (const formats::Finding& f : w.findings) {
        if (f.always) w.cleaned.insert(f.code);
      }
      // Findings that are not cleaned stay in the copy by choice, and validation is told so. With
      // a chosen, b always cleaned and c neither, `cleaned` is {a, b} and `accepted` is {c}.
      std::vector<std::string> accepted;
      for (const formats::Finding& f : w.findings) {
        if (!w.cleaned.contains(f.code)) accepted.push_back(f.code);
      }
      w.validation =
          adapter.validate(m.f(), m.targets(), w.tmp_out, *originals, accepted,
                           w.renamed.empty() ? nullptr : &w.renamed, validated(progress, i, share));
      if (!w.validation.ok) {
        Params params;
        // Only the first failure is named; when the adapter lists none, the general validation
        // reason stands in.
        params.emplace_back("reason", w.validation.failures.empty()
                                          ? std::string(reason::VALIDATION)
                                          : w.validation.failures.front());
        // An error param holds at most 64 characters; a longer part is left out.
        if (auto part = report::error_part(w.validation.where); part && part->size() <= 64) {
          params.emplace_back("part", *part);
        }
        if (auto place = report::error_cells(w.validation)) {
          params.emplace_back("sheet", place->first);
          params.emplace_back("cells", place->second);
        }
        // Counted from 1, and left out for a single file, where it would tell nothing.
        if (members.size() > 1) params.emplace_back("file", i + 1);
        throw MorvaError(ErrorCode::VALIDATION_FAILED, std::move(params));
      }
    }
    send(progress, Phase::VALIDATE, 100);

    // Results and reports: every report is on disk before the first commit.
    const std::vector<replace::TargetCounts> all_counts = anon.counts();
    std::vector<JobResult> results;
    results.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      Work& w = work[i];
      std::vector<replace::TargetCounts> counts;
      for (const replace::TargetCounts& c : all_counts) {
        // The counts cover the zones of all members; those of this member are picked out by target
        // id, which check_plan has made unique.
        const bool mine = std::any_of(m.targets().begin(), m.targets().end(),
                                      [&](const Target& t) { return t.id() == c.target_id; });
        if (mine) counts.push_back(c);
      }
      if (reports) {
        w.report.emplace(build_report(adapter, m, w, *originals, counts, input_sizes[i], start));
        write_text(w.tmp_report, report::render_html(*w.report, *options.report_lang));
      }
      // Must be worked out before the next statement moves `counts` into the result.
      const std::int64_t seen = report::values_seen(counts);
      results.emplace_back(w.dest, std::move(counts), seen, originals, w.findings,
                           std::vector<std::string>(w.cleaned.begin(), w.cleaned.end()),
                           w.validation, w.report, std::nullopt, w.renamed);
    }

    // Commit.
    send(progress, Phase::COMMIT, 0);
    in_commit = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      report::commit(work[i].tmp_out, work[i].dest);
      // Counted before the report is committed, so a member whose report fails still counts as
      // written. If the second member's output fails to commit, the error says 1.
      ++committed;
      if (results[i].report) {
        results[i].report_path = report::report_path_for(work[i].dest);
        report::commit(work[i].tmp_report, *results[i].report_path);
      }
    }
    // From here on an error is rethrown without the number of written files.
    in_commit = false;
    send(progress, Phase::COMMIT, 100);

    if (options.key != nullptr) {
      // The key receives these only once all files are in place; on any failure the handler wipes
      // it, including the fingerprint and tags gathered earlier.
      options.key->renames = std::move(manual);
      options.key->auto_names = options.rename_auto;
      options.key->shared_text = anon.share_text;
    }
    if (options.finished_anonymizer != nullptr) {
      *options.finished_anonymizer = std::move(anonymizer);
    } else {
      // Reached only when the caller did not ask for the anonymiser; one that is handed over goes
      // out unwiped, and wiping it becomes the caller's task.
      anon.wipe();
    }
    remove_temporaries(work, options.log);
    return results;
  } catch (...) {
    // Only temporaries are removed: files already committed stay, and their number is added to the
    // error.
    remove_temporaries(work, options.log);
    for (const Member& m : members) {
      if (m.f().cancel == nullptr) continue;
      try {
        m.f().cancel->stopped();
      } catch (...) {  // the wipes below must run whatever the token does
      }
    }
    for (Work& w : work) w.names->wipe();
    // The set may be shared with results already built, so it is emptied explicitly instead of
    // waiting for its last holder.
    originals->wipe();
    if (options.key != nullptr) options.key->wipe();
    anon.wipe();
    if (in_commit) rethrow_with_written(committed);
    throw;
  }
}

JobResult anonymize(const formats::FormatAdapter& adapter, const Member& member,
                    replace::KeyedSecret& session, const JobOptions& options) {
  std::vector<JobResult> results = anonymize_set(adapter, {member}, session, options);
  // front() is valid because the set form returns one result per member, and exactly one was
  // given.
  return std::move(results.front());
}

}  // namespace morva::core::pipeline
