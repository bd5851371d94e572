#include "morva/core/restore/mapping/replay.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <system_error>
#include <utility>
#include <variant>

#include "morva/base/beside.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/replace/numeric.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/key_file.hpp"
#include "morva/core/restore/key/reasons.hpp"
#include "morva/core/restore/mapping/material.hpp"
#include "morva/core/restore/mapping/originals.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/read_ahead.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::restore {

std::string to_string(const ReplayStats& stats) {
  std::ostringstream os;
  os << "ReplayStats(verified=" << stats.verified << ", unverified=" << stats.unverified << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ReplayStats& stats) {
  return os << to_string(stats);
}

// ---- ReplayRecorder --------------------------------------------------------------

ReplayRecorder::ReplayRecorder(replace::Anonymizer& anon, PairTagOf tag_of, IsSealed sealed,
                               ReverseMap* reverse, ReplayStats& stats, PairSink sink)
    : anon_(anon),
      tag_of_(std::move(tag_of)),
      sealed_(std::move(sealed)),
      reverse_(reverse),
      stats_(stats),
      sink_(std::move(sink)) {}

std::optional<Value> ReplayRecorder::replacement_for(const LocatedValue& located) {
  std::optional<Value> fake = anon_.replacement_for(located);
  record(located, fake);
  return fake;
}

std::optional<Value> ReplayRecorder::fake_for(const LocatedValue& located) {
  std::optional<Value> fake = anon_.fake_for(located);
  record(located, fake);
  return fake;
}

void ReplayRecorder::repeat(const std::string& target_id, bool replaced) {
  anon_.repeat(target_id, replaced);
}

namespace {

// Pairs handed to the filing thread at a time, and batches waiting for it at
// most: a few thousand pairs in memory beside the anonymiser's.
constexpr std::size_t kBatchPairs = 1024;
constexpr std::size_t kQueuedBatches = 4;

template <typename Batch>
void cleanse_batch(Batch& batch) {
  for (auto& met : batch) {
    cleanse_text(met.original);
    cleanse_text(met.fake);
  }
  batch.clear();
}

}  // namespace

ReplayRecorder::~ReplayRecorder() {
  stop();
  cleanse_batch(batch_);
  for (Batch& batch : queue_) cleanse_batch(batch);
}

void ReplayRecorder::record(const LocatedValue& located, const std::optional<Value>& fake) {
  if (!fake) return;
  batch_.push_back({located.value().raw(), fake->raw()});
  if (batch_.size() >= kBatchPairs) hand_over();
}

void ReplayRecorder::hand_over() {
  if (batch_.empty()) return;
  std::unique_lock lock(mutex_);
  if (!filer_.joinable()) filer_ = std::thread([this] { file_all(); });
  changed_.wait(lock, [this] { return queue_.size() < kQueuedBatches || failure_; });
  // After a failure nothing more is filed: finish() raises it.
  if (failure_) {
    cleanse_batch(batch_);
    return;
  }
  queue_.push_back(std::move(batch_));
  batch_ = Batch();
  changed_.notify_all();
}

void ReplayRecorder::file_all() {
  platform::name_this_thread("morva-pairs");
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
    }
    try {
      for (const Met& met : batch) file(met);
      cleanse_batch(batch);
    } catch (...) {
      cleanse_batch(batch);
      const std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      for (Batch& waiting : queue_) cleanse_batch(waiting);
      queue_.clear();
      changed_.notify_all();
      return;
    }
  }
}

namespace {

// What a pair is filed once under: its tag, told apart by its exact fake from
// the tag of another pair whose canonical forms coincide (numbers that agree
// to fifteen significant digits, as neighbouring 16-digit integers and their
// fakes do, share one). A fake stands for one original only, so the fake
// tells the pairs apart.
replace::PairTag filing_key(const replace::PairTag& tag, const Raw& fake) {
  static_assert(sizeof(replace::PairTag) == sizeof(std::uint64_t));
  std::uint64_t exact = 0;
  if (const auto* i = std::get_if<std::int64_t>(&fake)) {
    exact = replace::NumKeyHash{}(replace::NumKey(*i));
  } else if (const auto* d = std::get_if<double>(&fake)) {
    exact = replace::NumKeyHash{}(replace::NumKey(*d));
  } else {
    return tag;  // texts and dates have exact canonical forms
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, tag.data(), sizeof bits);
  bits ^= (exact + 1) * 0x9E3779B97F4A7C15ULL;
  replace::PairTag out;
  std::memcpy(out.data(), &bits, sizeof bits);
  return out;
}

}  // namespace

void ReplayRecorder::file(const Met& met) {
  const std::optional<replace::PairTag> tag = tag_of_(met.original, met.fake);
  if (!tag || !seen_.insert(filing_key(*tag, met.fake))) return;
  if (sealed_(*tag)) {
    if (reverse_ != nullptr) reverse_->add(met.original, met.fake);
    if (sink_) sink_(met.original, met.fake);
    ++stats_.verified;
  } else {
    ++stats_.unverified;
  }
}

void ReplayRecorder::stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (filer_.joinable()) filer_.join();
  closing_ = false;
}

void ReplayRecorder::finish() {
  hand_over();
  stop();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

std::string to_string(const ReplayRecorder&) {
  return "ReplayRecorder(<redacted>)";
}

std::ostream& operator<<(std::ostream& os, const ReplayRecorder& recorder) {
  return os << to_string(recorder);
}

// ---- replay_set --------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

constexpr const char* RANDOM_FAILED = "random_failed";

// "morva-" + 16 lower-case hex digits from the secure random source + suffix.
fs::path temporary(const fs::path& folder, std::string_view suffix) {
  std::array<unsigned char, 8> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    raise_error(ErrorCode::INTERNAL, RANDOM_FAILED);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "morva-";
  for (unsigned char b : raw) {
    name += kDigits[b >> 4];
    name += kDigits[b & 0xF];
  }
  name += suffix;
  return folder / name;
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void send(const ProgressSink& progress, Phase phase, double percent, std::int64_t done = 0,
          std::int64_t total = 0) {
  if (progress) progress(ProgressEvent{phase, percent, done, total});
}

bool has_name(const KeyContent& content, std::string_view key) {
  return content.name(key) != nullptr;
}

// A member's "cleanups" entry as texts; anything else is no cleanup.
std::vector<std::string> member_cleanups(const nlohmann::ordered_json& member) {
  std::vector<std::string> out;
  const auto found = member.find("cleanups");
  if (found == member.end() || !found->is_array()) return out;
  for (const auto& code : *found)
    out.push_back(code.is_string() ? code.get<std::string>() : code.dump());
  return out;
}

// The copy's sheet names of file `index` back to the original's: every
// rename entry of the Key whose key is the prefix followed by one of this
// file's container ids. The first file's prefix also matches the entries of
// the others; their ids are not this file's, so they are skipped.
void file_sheet_names(const KeyContent& content, const formats::NameMap& containers,
                      std::size_t index, ReverseMap& reverse) {
  const std::string prefix = std::string(RENAME_PREFIX) + replace::member_prefix(index);
  for (const auto& [key, name] : content.names()) {
    if (!key.starts_with(prefix)) continue;
    const auto container = containers.find(key.substr(prefix.size()));
    if (container == containers.end()) continue;
    reverse.containers.insert_or_assign(base::SecretString(name),
                                        base::SecretString(container->second));
  }
}

// The copy's sheet names that the export drew from zone values, back to the
// original's names exactly as they were (a name the user typed wins).
void file_auto_names(replace::NameMap& renamed, const formats::NameMap& containers,
                     ReverseMap& reverse) {
  for (auto& [id, name] : renamed) {
    const auto container = containers.find(id);
    if (container != containers.end() &&
        reverse.containers.find(std::string_view(name)) == reverse.containers.end()) {
      reverse.containers.emplace(base::SecretString(name), base::SecretString(container->second));
    }
    base::cleanse_capacity(name);
  }
}

}  // namespace

// The collect pass runs under a throwaway session; the export's own one
// replaces it once the Key is open. Both outlive the anonymiser, declared
// last.
struct ReplayLeftovers {
  ReplayLeftovers(const std::vector<Target>& targets, const std::string& lang) {
    anon.emplace(throwaway, targets, lang, &originals);
  }
  ~ReplayLeftovers() {
    for (auto& n : names) n->wipe();
    if (anon) anon->wipe();
    originals.wipe();
    fingerprint.wipe();
    if (session) session->wipe();
    for (const fs::path& path : temporaries) remove_quietly(path);
  }
  ReplayLeftovers(const ReplayLeftovers&) = delete;
  ReplayLeftovers& operator=(const ReplayLeftovers&) = delete;

  replace::KeyedSecret throwaway;
  SecretValueSet originals;
  std::optional<replace::KeyedSecret> session;
  ZoneFingerprint fingerprint;
  std::vector<std::unique_ptr<replace::NameFakes>> names;
  std::vector<fs::path> temporaries;
  std::optional<replace::Anonymizer> anon;
};

std::future<void> let_go_beside(std::shared_ptr<ReplayLeftovers> leftovers) {
  try {
    return std::async(std::launch::async,
                      [held = std::move(leftovers)]() mutable { held.reset(); });
  } catch (const std::system_error&) {
    // No thread: they went with the task that could not start.
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
}

base::Pull<LocatedValue> zone_values(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                     const std::vector<Target>& targets) {
  return platform::read_ahead(adapter.iter_values(f, targets));
}

void fingerprint_observed(const replace::Anonymizer& anon, ZoneFingerprint& fingerprint) {
  std::vector<ZoneFingerprint::Pair> pairs;
  anon.each_distinct([&pairs](std::string_view target_id, const Raw& raw) {
    pairs.push_back({target_id, &raw});
  });
  fingerprint.add_all(pairs, platform::processor_count());
}

// Zones whose first value lies this far down or further have no headings
// read: the texts above a zone are its header and a title or two.
constexpr std::int64_t HEADING_ROWS = 256;

// The first row of each zone column of one file, as its values come.
class ZoneTops {
 public:
  void note(const Where& w) {
    if (w.row > HEADING_ROWS) return;
    for (Top& top : tops_) {
      if (top.col == w.col && top.sheet == w.part) {
        top.row = std::min(top.row, w.row);
        return;
      }
    }
    tops_.push_back({w.part, w.col, w.row});
  }
  // The row of the column's first value, or 0 when none was noted.
  std::int64_t of(const Where& w) const {
    for (const Top& top : tops_)
      if (top.col == w.col && top.sheet == w.part) return top.row;
    return 0;
  }
  // The lowest first row of the sheet's zone columns, or 0.
  std::int64_t deepest(const std::string& sheet) const {
    std::int64_t row = 0;
    for (const Top& top : tops_)
      if (top.sheet == sheet) row = std::max(row, top.row);
    return row;
  }
  bool empty() const { return tops_.empty(); }

 private:
  struct Top {
    std::string sheet;  // an id, never a name
    std::int64_t col;
    std::int64_t row;
  };
  std::vector<Top> tops_;
};

// The texts above the zones in their columns (a header, a title): no fakes,
// handed on as pairs of their own, so a restore that meets one there knows
// it lost nothing (ReverseMap::kept). Each sheet is read only down to its
// zones' first values.
void file_headings(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                   const ZoneTops& tops, const std::function<void(const Raw&)>& file) {
  if (tops.empty()) return;
  for (const Target& sheet : adapter.whole(f)) {
    base::Pull<LocatedValue> values = adapter.iter_values_from_top(f, {sheet});
    std::optional<std::int64_t> deepest;
    while (std::optional<LocatedValue> v = values.next()) {
      const Where& w = v->where();
      if (!deepest) deepest = tops.deepest(w.part);
      if (w.row >= *deepest) break;
      if (w.row >= tops.of(w)) continue;
      if (v->value().text() != nullptr) file(v->value().raw());
    }
  }
}

namespace {

// The values outside the zones of one stretch of a file that do not count,
// gathered on the reading thread and kept by the anonymiser in its turn.
class OutsideGather final : public formats::ValueGather {
 public:
  explicit OutsideGather(replace::Anonymizer& anon) : anon_(anon), finds_(anon) {}
  void add(const LocatedValue& value) override { finds_.add(value); }
  void hand_over() override { anon_.keep_outside(finds_); }

 private:
  replace::Anonymizer& anon_;
  replace::Anonymizer::OutsideFinds finds_;
};

}  // namespace

void observe_outside(const formats::FormatAdapter& adapter,
                     const std::vector<formats::OpenFile*>& files, replace::Anonymizer& anon) {
  if (!anon.wants_outside()) return;
  const bool texts_only = !anon.wants_outside_values();
  if (!texts_only) anon.zones_observed();
  for (formats::OpenFile* f : files) {
    // Only the texts matter: the family may read them far more cheaply than
    // every distinct value of the file.
    if (texts_only &&
        adapter.each_text(*f, [&anon](std::string_view text) { anon.observe_outside_text(text); }))
      continue;
    // Every value: only those whose occurrences count need the pass's exact
    // yields; the family may read the rest far more cheaply, repeats and all.
    if (!texts_only &&
        adapter.each_value(
            *f, [&anon](const LocatedValue& v) { return anon.counts_outside(v); },
            [&anon](const LocatedValue& v, bool counted) { anon.observe_outside(v, counted); },
            [&anon] { return std::make_unique<OutsideGather>(anon); }))
      continue;
    base::Pull<LocatedValue> values = adapter.iter_values(*f, adapter.whole(*f));
    while (std::optional<LocatedValue> v = values.next()) anon.observe_outside(*v);
  }
  anon.outside_observed();
}

Replayed replay_set(const formats::FormatAdapter& adapter,
                    const std::vector<formats::OpenFile*>& files,
                    std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                    const ProgressSink& progress, const PairSink& sink, ReverseHolds holds,
                    const std::function<void(bool texts_only)>& deciding) {
  const KeyPublic pub = read_public(key_blob);
  if (pub.family() != adapter.family()) raise_error(ErrorCode::KEY_INVALID, reason::FAMILY);
  const std::vector<nlohmann::ordered_json> members = key_members(pub);
  if (files.size() != members.size()) raise_error(ErrorCode::KEY_WRONG_ORIGINAL, reason::COUNT);
  std::vector<std::vector<Target>> plans;
  plans.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    plans.push_back(decode_member(adapter, *files[i], members[i], i));

  std::vector<Target> all_targets;
  for (const auto& plan : plans) all_targets.insert(all_targets.end(), plan.begin(), plan.end());
  // Wiped, and the temporaries deleted, on every way out but success, which
  // hands them to the caller.
  auto made = std::make_shared<ReplayLeftovers>(all_targets, pub.lang());
  replace::Anonymizer& anon = *made->anon;
  SecretValueSet& originals = made->originals;
  ZoneFingerprint& fingerprint = made->fingerprint;
  std::optional<replace::KeyedSecret>& session = made->session;
  std::vector<std::unique_ptr<replace::NameFakes>>& names = made->names;
  std::vector<fs::path>& temporaries = made->temporaries;
  Replayed out;

  for (formats::OpenFile* f : files) {
    const formats::NameMap containers = adapter.container_names(*f);
    names.push_back(std::make_unique<replace::NameFakes>(
        replace::NameMap(containers.begin(), containers.end())));
  }
  for (formats::OpenFile* f : files) temporaries.push_back(temporary(f->tmp_dir, output_suffix));

  try {
    send(progress, Phase::COLLECT, 0);
    std::int64_t seen = 0;
    bool texts_only = true;
    std::vector<ZoneTops> tops(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      base::Pull<LocatedValue> values = zone_values(adapter, *files[i], plans[i]);
      while (std::optional<LocatedValue> v = values.next()) {
        anon.observe(*v);
        for (auto& n : names) n->observe(*v);
        tops[i].note(v->where());
        texts_only = texts_only && v->value().text() != nullptr;
        ++seen;
      }
    }
    // The fingerprint only opens the Key: it is worked out from the values
    // observed, and the Key opened with it (a costly derivation on one
    // thread), beside the reads of the headings and of the texts outside the
    // zones, which leave those values as they are.
    std::future<KeyContent> opened = base::beside([&fingerprint, &anon, key_blob] {
      fingerprint_observed(anon, fingerprint);
      Digest32 digest = fingerprint.digest();
      struct Forget {
        Digest32& digest;
        ~Forget() { base::cleanse(digest.data(), digest.size()); }
      } forget{digest};
      return open_key(key_blob, digest);
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
      file_headings(adapter, *files[i], tops[i], [&](const Raw& text) {
        if (holds == ReverseHolds::PAIRS_AND_NAMES) out.reverse.add(text, text);
        if (sink) sink(text, text);
      });
    }
    // What the zone values alone settle is settled beside the read outside
    // the zones, which leaves it as it is.
    std::future<void> settled = base::beside([&anon] { anon.settle_zones(); });
    observe_outside(adapter, files, anon);
    settled.get();
    send(progress, Phase::COLLECT, 100, seen, seen);
    // What the fakes' making needs besides the Key is made while it opens.
    anon.settle();
    const KeyContent content = opened.get();
    session.emplace(std::vector<std::uint8_t>(content.secret().begin(), content.secret().end()));
    anon.use_session(*session, content.names());
    anon.share_text = has_name(content, replace::SHARED_TEXT);
    anon.follow_spelling = has_name(content, replace::SPELLED_TEXT);
    anon.avoid_outside_text = has_name(content, replace::OUTSIDE_TEXT);
    anon.spellings_apart = has_name(content, replace::SPELLINGS_APART);
    for (std::size_t i = 0; i < files.size(); ++i)
      file_sheet_names(content, adapter.container_names(*files[i]), i, out.reverse);
    anon.prepare();

    send(progress, Phase::REWRITE, 0, 0, seen);
    if (deciding) deciding(texts_only);
    const PairTags& sealed = content.tags();
    ReplayRecorder recorder(
        anon,
        [&](const Raw& original, const Raw& fake) { return pair_tag(*session, original, fake); },
        [&](const replace::PairTag& tag) { return sealed.contains(tag); },
        holds == ReverseHolds::PAIRS_AND_NAMES ? &out.reverse : nullptr, out.stats, sink);
    const bool auto_names = !has_name(content, replace::AUTO_NAMES_OFF);
    std::vector<replace::NameMap> renamed(files.size());
    struct ForgetNames {
      std::vector<replace::NameMap>& renamed;
      ~ForgetNames() {
        for (auto& map : renamed)
          for (auto& [id, name] : map) base::cleanse_capacity(name);
      }
    } forget_names{renamed};
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The export drew the fakes of zone values inside sheet names here;
      // drawing them again keeps later numbered fakes the same as its own.
      if (auto_names) renamed[i] = names[i]->fake(anon, originals);
      names[i]->wipe();
      // The copy itself is not wanted: only the questions its writing asks.
      adapter.decide(*files[i], plans[i], recorder, temporaries[i], member_cleanups(members[i]));
      remove_quietly(temporaries[i]);
    }
    recorder.finish();
    // Into the map once the recorder has let go of it.
    for (std::size_t i = 0; i < files.size(); ++i)
      file_auto_names(renamed[i], adapter.container_names(*files[i]), out.reverse);
    send(progress, Phase::REWRITE, 100, seen, seen);

    if (!sealed.empty() && out.stats.verified == 0) raise_error(ErrorCode::KEY_MISMATCH);
  } catch (...) {
    out.reverse.wipe();
    throw;
  }
  out.leftovers = std::move(made);
  return out;
}

Replayed replay(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                const ProgressSink& progress, const PairSink& sink) {
  return replay_set(adapter, {&f}, key_blob, output_suffix, progress, sink);
}

}  // namespace morva::core::restore
