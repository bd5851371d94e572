// The worksheet and shared-string checks.
#include "morva/core/formats/sheets/validate/sheet_checks.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "morva/base/beside.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/validate/cell_check.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"
#include "morva/core/formats/sheets/validate/integrity.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/sst_scanner.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets {

namespace {

// How often the shared-string loop reports its share.
constexpr std::int64_t kStringsPerReport = 20'000;
// Originals one thread digests at a time, and sorts at a time.
constexpr std::size_t kKeysPerSlice = 65'536;

void tell(const ProgressFn& done, double share) {
  if (done) done(share);
}

// The smallest chunk of the threaded road: a chunk's cut and hand-over are
// worth its bytes from here.
constexpr std::uint64_t kLeastThreadChunk = 65'536;

// The jobs run side by side on threads of this process, each on its own
// reader of the copy, and `meanwhile` beside them. The bytes every thread
// counts are told from the first job's thread alone, so the shares only
// grow, and held below the end as a pool's are.
std::vector<CellCheckResult> check_cells_on_threads(
    const std::shared_ptr<const io::RandomSource>& file, const std::vector<CellCheckJob>& jobs,
    std::uint64_t size, const ProgressFn& done, const Meanwhile& meanwhile) {
  std::atomic<std::uint64_t> read{0};
  std::vector<CellCheckResult> results(jobs.size());
  std::future<void> other = base::beside([&] {
    if (!meanwhile) return;
    CancelToken token;
    meanwhile(token);
  });
  platform::run_parts(jobs.size(), jobs.size(), [&](std::size_t i) {
    const auto counted = [&, first = i == 0](std::size_t n) {
      const std::uint64_t total = read.fetch_add(n) + n;
      if (!first) return;
      tell(done, std::min(static_cast<double>(total) / static_cast<double>(size), 1.0) *
                     POOL_PROGRESS_CAP);
    };
    results[i] = check_cells(jobs[i], file, counted);
  });
  other.get();
  return results;
}

// Two digests in memcmp's byte order, the order the cell check keeps them in.
int digest_order(const char* a, const char* b) {
  return std::memcmp(a, b, KEYED_BYTES);
}

}  // namespace

std::size_t shard_chunk() {
  return test_parallel() ? 2048 : 0;
}

ValidationKeys ValidationKeys::build(const SecretValueSet& originals) {
  if (!base::sodium_ready()) raise_error(ErrorCode::INTERNAL, xlsx::reason::SODIUM_INIT);
  ValidationKeys keys;
  keys.key_.assign(KEYED_BYTES, '\0');
  randombytes_buf(keys.key_.data(), keys.key_.size());
  const auto* key = reinterpret_cast<const unsigned char*>(keys.key_.data());
  // A big job has a million originals, a second's hashing and sorting on one
  // thread: both run on the threads, each slice of the set's order digested
  // into a list of its own and the lists joined in that order, so the
  // stable sort keeps the set's order for equal digests.
  std::vector<const base::SecretString*> all;
  all.reserve(originals.size());
  for (const base::SecretString& original : originals) all.push_back(&original);
  const std::size_t threads = platform::processor_count();
  std::vector<std::vector<Entry, base::SecureAllocator<Entry>>> sliced(
      (all.size() + kKeysPerSlice - 1) / kKeysPerSlice);
  // Parts, not slices: a part's failure (memory) is raised here.
  platform::run_parts(threads, sliced.size(), [&](std::size_t part) {
    auto& out = sliced[part];
    const std::size_t to = std::min(all.size(), (part + 1) * kKeysPerSlice);
    for (std::size_t i = part * kKeysPerSlice; i < to; ++i) {
      const base::SecretString& original = *all[i];
      if (base::cp_length(original) < replace::MIN_CHARS) continue;
      Entry& entry = out.emplace_back();
      entry.original = &original;
      crypto_generichash(reinterpret_cast<unsigned char*>(entry.digest.data()), KEYED_BYTES,
                         reinterpret_cast<const unsigned char*>(original.data()), original.size(),
                         key, keys.key_.size());
    }
  });
  for (auto& slice : sliced) {
    keys.entries_.insert(keys.entries_.end(), slice.begin(), slice.end());
    base::cleanse_capacity(slice);
  }
  platform::sort_in_runs(threads, keys.entries_, kKeysPerSlice, [](const Entry& a, const Entry& b) {
    return digest_order(a.digest.data(), b.digest.data()) < 0;
  });
  // Equal digests of two originals would take a 128-bit coincidence;
  // the first in the set's order would stand for both.
  keys.entries_.erase(std::unique(keys.entries_.begin(), keys.entries_.end(),
                                  [](const Entry& a, const Entry& b) {
                                    return digest_order(a.digest.data(), b.digest.data()) == 0;
                                  }),
                      keys.entries_.end());
  return keys;
}

const base::SecretString* ValidationKeys::original(std::string_view digest) const {
  if (digest.size() != KEYED_BYTES) return nullptr;
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), digest.data(),
      [](const Entry& e, const char* d) { return digest_order(e.digest.data(), d) < 0; });
  return it != entries_.end() && digest_order(it->digest.data(), digest.data()) == 0 ? it->original
                                                                                     : nullptr;
}

std::shared_ptr<const KeyedDigests> ValidationKeys::secrets() const {
  std::vector<std::string_view> digests;
  digests.reserve(entries_.size());
  for (const Entry& e : entries_) digests.emplace_back(e.digest.data(), e.digest.size());
  return std::make_shared<const KeyedDigests>(digests);
}

void ValidationKeys::wipe() {
  base::cleanse_capacity(entries_);
  entries_.clear();
  base::cleanse_capacity(key_);
  key_.clear();
}

StreamCheck stream_check(const xlsx::OoxmlPackage& pkg, std::string_view part,
                         const std::function<void(std::size_t)>& on_read) {
  XmlChecker checker;
  StreamCheck out;
  {
    container::MemberSource member(pkg.open(part));
    CheckedSource tee(member, checker, on_read);
    xlsx::SegmentReader reader(tee, xlsx::sheetdata_start(), "row>");
    while (auto segment = reader.next()) out.last = std::move(*segment);
  }
  checker.feed({}, true);
  out.ok = checker.ok();
  return out;
}

CellCheckRoad road_for(std::uint64_t size, std::size_t processors) {
  const int workers = workers_for(size, static_cast<unsigned>(processors), test_parallel());
  if (workers > 1 || size < THREADED_CHECK_BYTES || processors < 2) return {workers, shard_chunk()};
  const auto threads =
      static_cast<int>(std::min<std::size_t>(processors, static_cast<std::size_t>(MAX_WORKERS)));
  // Eight chunks a thread at least, none longer than the one reader's.
  const std::uint64_t chunk = std::clamp<std::uint64_t>(
      size / (8 * static_cast<std::uint64_t>(threads)), kLeastThreadChunk, xlsx::CHUNK);
  return {threads, static_cast<std::size_t>(chunk), true};
}

CellCheckRoad road_for(std::uint64_t size) {
  return road_for(size, platform::processor_count());
}

void check_sheet(const xlsx::OoxmlPackage& pkg, const std::filesystem::path& out,
                 const XlsxSheet& sheet, const replace::LeakMatcher& matcher,
                 const ValidationKeys& keys, const std::optional<std::string>& expected_digest,
                 SheetStrings& strings, ValidationReport& report,
                 const std::set<std::string, std::less<>>& accepted, const ProgressFn& done,
                 bool collect_allowed, const Meanwhile& meanwhile) {
  const std::uint64_t size = std::max<std::uint64_t>(pkg.size(sheet.part), 1);
  check_sheet_on(road_for(size), pkg, out, sheet, matcher, keys, expected_digest, strings, report,
                 accepted, done, collect_allowed, meanwhile);
}

void check_sheet_on(const CellCheckRoad& road, const xlsx::OoxmlPackage& pkg,
                    const std::filesystem::path& out, const XlsxSheet& sheet,
                    const replace::LeakMatcher& matcher, const ValidationKeys& keys,
                    const std::optional<std::string>& expected_digest, SheetStrings& strings,
                    ValidationReport& report, const std::set<std::string, std::less<>>& accepted,
                    const ProgressFn& done, bool collect_allowed, const Meanwhile& meanwhile) {
  const std::uint64_t size = std::max<std::uint64_t>(pkg.size(sheet.part), 1);
  std::uint64_t read = 0;
  auto streamed = [&](double start, double share) {
    return [&, start, share](std::size_t n) {
      read += n;
      const double fraction = std::min(static_cast<double>(read) / static_cast<double>(size), 1.0);
      tell(done, start + share * fraction);
    };
  };

  const int workers = std::clamp(road.workers, 1, MAX_WORKERS);
  const std::shared_ptr<const KeyedDigests> secrets = keys.secrets();
  std::vector<CellCheckJob> jobs;
  for (int shard = 0; shard < workers; ++shard) {
    jobs.push_back(CellCheckJob{out.string(), sheet.part, sheet.zones, keys.key(), secrets, shard,
                                workers, road.chunk, collect_allowed});
  }
  std::vector<CellCheckResult> results;
  bool xml_ok = true;
  std::string tail;  // what follows the cells
  // The pass that checks the part's XML whole and keeps what follows the cells.
  auto check_whole = [&](const std::function<void(std::size_t)>& on_read) {
    base::cleanse_capacity(tail);
    StreamCheck stream = stream_check(pkg, sheet.part, on_read);
    xml_ok = stream.ok;
    tail = std::string(xlsx::split_tail(stream.last).second);
    base::cleanse_capacity(stream.last);
  };
  if (workers == 1) {
    // One shard in this process: the cell check here, and beside it, each on
    // its own stream of the copy, the whole part's XML and the other work.
    // None of them waits for another's bytes, so a small job takes the time
    // of the longest instead of their sum. Their errors come in the order the
    // passes had when they ran one after another.
    std::future<void> whole = base::beside([&] { check_whole(nullptr); });
    std::future<void> other = base::beside([&] {
      if (!meanwhile) return;
      CancelToken token;
      meanwhile(token);
    });
    results.push_back(check_cells(jobs.front(), streamed(0.0, 1.0)));
    whole.get();
    other.get();
  } else {
    // The workers read the copy through this descriptor, opened once here,
    // and check its XML in pieces as they go.
    for (CellCheckJob& job : jobs) job.check_xml = true;
    const std::shared_ptr<io::FileSource> file = io::FileSource::open(out);
    results = road.threads ? check_cells_on_threads(file, jobs, size, done, meanwhile)
                           : check_cells_in_pool(*file, std::move(jobs), size, done, meanwhile);
    const bool pieces = std::all_of(results.begin(), results.end(),
                                    [](const CellCheckResult& r) { return r.pieces_well_formed; });
    for (CellCheckResult& result : results) {
      if (!result.tail.empty()) tail = std::move(result.tail);
    }
    // A malformed part, or one the pieces cannot judge: read whole here.
    if (!pieces) check_whole(nullptr);
  }
  jobs.clear();
  tell(done, 1.0);

  if (!xml_ok) report.fail(code::XML_NOT_WELL_FORMED, sheet.part);
  xlsx::CellDigest digest;
  for (CellCheckResult& result : results) {
    digest.merge(result.digest);
    if (result.formula_cache_left) report.fail(code::FORMULA_CACHE_LEFT, sheet.part);
    if (result.leak) report.fail(code::LEAK_IN_ZONE, sheet.part);
    strings.in_zones.merge(result.in_zones);
    strings.outside.merge(result.outside);
    for (const std::string& d : result.allowed) {
      if (const base::SecretString* original = keys.original(d)) strings.allowed.insert(*original);
    }
    result.allowed.clear();
  }
  if (expected_digest && digest.digest() != *expected_digest) {
    report.fail(code::NON_TARGET_CHANGED, sheet.part);
  }
  // What follows the cells: headers and footers, list validations, hyperlinks.
  xlsx::SheetScan scan;
  xlsx::scan_tail(tail, scan, &matcher);
  base::cleanse_capacity(tail);
  const std::pair<std::string_view, std::int64_t> tails[] = {
      {xlsx::code::HEADER_FOOTER, scan.header_footer_mentions},
      {xlsx::code::DATA_VALIDATION_LIST, scan.validation_mentions},
      {xlsx::code::HYPERLINKS, scan.hyperlink_mentions},
  };
  for (const auto& [residual, mentions] : tails) {
    if (mentions == 0) continue;
    const std::string leak = std::string(code::LEAK_PREFIX) + std::string(residual);
    if (accepted.contains(residual)) {
      report.warn(leak);
    } else {
      report.fail(leak, sheet.part);
    }
  }
}

SharedStringTable read_shared_strings(const xlsx::OoxmlPackage& pkg, std::string_view part,
                                      CancelToken* cancel) {
  SharedStringTable table;
  table.texts.reserve(xlsx::text_reserve(pkg.size(part)));
  const xlsx::SharedStringVisitor keep = [&](std::int64_t i, std::string_view text, bool) {
    if (cancel && i % kStringsPerReport == 0) cancel->check(0);
    table.texts.push_back(text, false);
  };
  // The dedicated reader reads a table to its end only when the general
  // reader (an XML parser as strict as the well-formedness check) would take
  // all of it: such a table needs no second parse to be known well-formed.
  std::int64_t handed = 0;
  {
    const auto stream = pkg.open(part);
    if (xlsx::scan_shared_strings(*stream, keep, handed) == xlsx::ScanResult::COMPLETE)
      return table;
  }
  {
    container::MemberSource member(pkg.open(part));
    table.well_formed = well_formed(member);
  }
  if (!table.well_formed) {
    table.texts.wipe();
    return table;
  }
  xlsx::each_shared_string_by_tree(pkg, part, keep, handed);
  return table;
}

namespace {

// What one string of the output's table tells the check.
enum class StringVerdict : std::uint8_t { NOTHING, ALLOWED, LEAK_IN_ZONE, ORPHAN };

// The verdicts of the strings [from, to).
void judge_strings(const SharedStringTable& table, const replace::LeakMatcher& matcher,
                   const SheetStrings& strings, bool whole_cells, std::size_t from, std::size_t to,
                   std::vector<StringVerdict>& verdicts) {
  for (std::size_t n = from; n < to; ++n) {
    const auto i = static_cast<std::int64_t>(n);
    const std::string_view text = table.texts.at(i);
    StringVerdict& verdict = verdicts[n];
    if (strings.outside.contains(i)) {
      if ((!text.empty() && matcher.is_original(text)) || (whole_cells && matcher.contains(text)))
        verdict = StringVerdict::ALLOWED;
    } else if (strings.in_zones.contains(i)) {
      if (!text.empty() && matcher.is_original(text)) verdict = StringVerdict::LEAK_IN_ZONE;
    } else if (!base::strip(text).empty()) {
      verdict = StringVerdict::ORPHAN;
    }
  }
}

// A big table is judged in slices side by side, at most this many on
// helpers, none smaller than the next.
constexpr std::size_t kStringHelpers = 3;
constexpr std::size_t kStringsPerSlice = 50'000;

}  // namespace

void check_shared_strings(const SharedStringTable& table, const replace::LeakMatcher& matcher,
                          SheetStrings& strings, ValidationReport& report, const ProgressFn& done,
                          bool whole_cells) {
  if (!table.well_formed) {
    report.fail(code::XML_NOT_WELL_FORMED);
    return;
  }
  // The matcher and the index sets answer from any thread; what the verdicts
  // tell is recorded afterwards, in the table's order.
  const auto count = static_cast<std::size_t>(table.texts.size());
  std::vector<StringVerdict> verdicts(count, StringVerdict::NOTHING);
  const std::size_t helpers = std::min(kStringHelpers, count / kStringsPerSlice);
  const std::size_t slice = count / (helpers + 1) + 1;
  std::vector<std::future<void>> slices;
  for (std::size_t h = 1; h <= helpers; ++h) {
    const std::size_t from = std::min(count, h * slice);
    const std::size_t to = std::min(count, from + slice);
    slices.push_back(base::beside([&, from, to] {
      judge_strings(table, matcher, strings, whole_cells, from, to, verdicts);
    }));
  }
  judge_strings(table, matcher, strings, whole_cells, 0, std::min(count, slice), verdicts);
  for (std::future<void>& s : slices) s.get();

  const double total = static_cast<double>(std::max<std::size_t>(count, 1));
  for (std::size_t n = 0; n < count; ++n) {
    if (static_cast<std::int64_t>(n) % kStringsPerReport == 0)
      tell(done, static_cast<double>(n) / total);
    switch (verdicts[n]) {
      case StringVerdict::NOTHING:
        break;
      case StringVerdict::ALLOWED:
        strings.allowed.insert(base::SecretString(table.texts.at(static_cast<std::int64_t>(n))));
        break;
      case StringVerdict::LEAK_IN_ZONE:
        report.fail(code::LEAK_IN_ZONE);
        break;
      case StringVerdict::ORPHAN:
        report.fail(code::ORPHAN_SHARED_STRING);
        break;
    }
  }
}

void check_shared_strings(const xlsx::OoxmlPackage& pkg, std::string_view part,
                          const replace::LeakMatcher& matcher, SheetStrings& strings,
                          ValidationReport& report, const ProgressFn& done, bool whole_cells) {
  const SharedStringTable table = read_shared_strings(pkg, part);
  if (table.well_formed) tell(done, 0.3);
  check_shared_strings(
      table, matcher, strings, report, [&done](double share) { tell(done, 0.3 + 0.7 * share); },
      whole_cells);
}

bool allowed_mentions(const replace::LeakMatcher& matcher, const base::SecretSet& allowed,
                      const std::vector<std::string>& texts) {
  base::SecretSet norm;
  for (std::string_view text : allowed) {
    std::string n = replace::normalize(text);
    norm.insert(base::SecretString(n));
    base::cleanse_capacity(n);
  }
  auto known = [&](std::string_view text) { return norm.find(text) != norm.end(); };
  return std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
    std::string n = replace::normalize(text);
    const bool whole = known(n);
    base::cleanse_capacity(n);
    if (whole) return true;
    const std::vector<std::string> hits = matcher.hits(text);
    return std::all_of(hits.begin(), hits.end(), [&](const std::string& h) { return known(h); });
  });
}

}  // namespace morva::core::formats::sheets
