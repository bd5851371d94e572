#include "morva/jobs/restore/restore.hpp"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/core/restore/mapping/originals.hpp"
#include "morva/core/restore/mapping/replay.hpp"
#include "morva/jobs/restore/reasons.hpp"

namespace morva::core::restore::run {

namespace fs = std::filesystem;

namespace {

void send(const ProgressSink& progress, Phase phase, double percent) {
  if (progress) progress(ProgressEvent{phase, percent, 0, 0});
}

// Wipes the reverse map and deletes the temporary restored file however the
// restore ends; after a commit the file is already gone from there.
class RestoreCleanup {
 public:
  RestoreCleanup(ReverseMap& reverse, fs::path tmp) : reverse_(reverse), tmp_(std::move(tmp)) {}
  ~RestoreCleanup() {
    reverse_.wipe();
    std::error_code ec;
    fs::remove(tmp_, ec);  // a file that cannot be deleted is left to the stale sweep
  }
  RestoreCleanup(const RestoreCleanup&) = delete;
  RestoreCleanup& operator=(const RestoreCleanup&) = delete;

 private:
  ReverseMap& reverse_;
  fs::path tmp_;
};

// The positions of `ordered` in `given`: entry i is where the file of Key
// member i stands in the caller's list.
std::vector<std::uint32_t> order_of(const std::vector<formats::OpenFile*>& given,
                                    const std::vector<formats::OpenFile*>& ordered) {
  std::vector<std::uint32_t> out;
  for (formats::OpenFile* f : ordered) {
    const auto at = std::find(given.begin(), given.end(), f);
    out.push_back(static_cast<std::uint32_t>(at - given.begin()));
  }
  return out;
}

// The replay of `originals` in the Key's order; with `keep`, its pairs are
// kept there as they are met; `holds`, what its reverse map takes;
// `deciding`, called as its decisions start (see replay_set).
Replayed replay_into(const formats::FormatAdapter& adapter,
                     const std::vector<formats::OpenFile*>& originals,
                     std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                     const ProgressSink& progress, KeptPairs* keep,
                     std::vector<formats::OpenFile*>& files, ReverseHolds holds,
                     const std::function<void(bool texts_only)>& deciding = nullptr,
                     const PairParts& parts = {}) {
  files = match_originals(adapter, originals, key_blob);
  PairSink sink;
  if (keep) {
    sink = [keep, &parts](const Raw& original, const Raw& fake) {
      keep->add(original, fake);
      if (parts.take && keep->size() >= parts.size) parts.take(std::exchange(*keep, KeptPairs()));
    };
  }
  try {
    Replayed replayed =
        replay_set(adapter, files, key_blob, output_suffix, progress, sink, holds, deciding);
    if (keep) keep->finish(replayed.reverse, replayed.stats, order_of(originals, files));
    return replayed;
  } catch (...) {
    if (keep) keep->wipe();
    throw;
  }
}

// The restored copy of `derived` written with `reverse`, then committed.
RestoreCounts write_restored(const formats::FormatAdapter& adapter,
                             const std::vector<formats::OpenFile*>& files,
                             formats::OpenFile& derived, ReverseMap& reverse,
                             std::int64_t unverified, const fs::path& dest,
                             const ProgressSink& progress, const RestoreWriter& writer) {
  const fs::path tmp = derived.tmp_dir / ("morva-" + io::random_hex(8) + ".out");
  RestoreCleanup cleanup(reverse, tmp);
  send(progress, Phase::WRITE, 0);
  const std::shared_ptr<RestoreCounts> written =
      writer ? writer(derived, files, reverse, tmp) : adapter.restore(derived, reverse, tmp);
  if (!written) raise_error(ErrorCode::INTERNAL, reason::NO_RESTORE_COUNTS);
  RestoreCounts counts = *written;
  counts.unverified = unverified;
  send(progress, Phase::WRITE, 100);
  send(progress, Phase::COMMIT, 0);
  report::commit(tmp, dest);
  send(progress, Phase::COMMIT, 100);
  return counts;
}

}  // namespace

RestoreCounts restore_file(const formats::FormatAdapter& adapter,
                           const std::vector<formats::OpenFile*>& originals,
                           formats::OpenFile& derived, std::span<const std::uint8_t> key_blob,
                           std::string_view output_suffix, const fs::path& dest,
                           const ProgressSink& progress, const RestoreWriter& writer,
                           KeptPairs* keep) {
  std::vector<formats::OpenFile*> files;
  // The file that came back is read on the cores the replay's decisions,
  // made on one thread, leave idle; its restore then takes what was read.
  // A map with numbers or dates may change any number cell: the restore
  // reads such a file whole anyway.
  std::unique_ptr<formats::RestoreAhead> ahead;
  Replayed replayed =
      replay_into(adapter, originals, key_blob, output_suffix, progress, keep, files,
                  ReverseHolds::PAIRS_AND_NAMES, [&adapter, &derived, &ahead](bool texts_only) {
                    if (texts_only) ahead = adapter.read_ahead_for_restore(derived);
                  });
  const std::future<void> wiped = let_go_beside(std::move(replayed.leftovers));
  try {
    return write_restored(adapter, files, derived, replayed.reverse, replayed.stats.unverified,
                          dest, progress, writer);
  } catch (...) {
    if (keep) keep->wipe();
    throw;
  }
}

RestoreCounts restore_kept(const formats::FormatAdapter& adapter, const KeptPairs& kept,
                           const std::vector<formats::OpenFile*>& originals,
                           formats::OpenFile& derived, const fs::path& dest,
                           const ProgressSink& progress, const RestoreWriter& writer) {
  std::vector<formats::OpenFile*> files;
  for (const std::uint32_t i : kept.order()) {
    if (i >= originals.size()) raise_error(ErrorCode::INTERNAL, reason::KEPT_ORDER);
    files.push_back(originals[i]);
  }
  if (files.size() != originals.size()) raise_error(ErrorCode::INTERNAL, reason::KEPT_ORDER);
  send(progress, Phase::COLLECT, 100);
  ReverseMap reverse;
  try {
    kept.fill(reverse);
  } catch (...) {
    reverse.wipe();
    throw;
  }
  send(progress, Phase::REWRITE, 100);
  return write_restored(adapter, files, derived, reverse, kept.stats().unverified, dest, progress,
                        writer);
}

ReplayedPairs replay_pairs(const formats::FormatAdapter& adapter,
                           const std::vector<formats::OpenFile*>& originals,
                           std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                           const ProgressSink& progress, const PairParts& parts) {
  ReplayedPairs out;
  std::vector<formats::OpenFile*> files;
  // Only the pairs are wanted, and the sheet names they are kept with.
  Replayed replayed = replay_into(adapter, originals, key_blob, output_suffix, progress, &out.pairs,
                                  files, ReverseHolds::NAMES, nullptr, parts);
  replayed.reverse.wipe();
  out.leftovers = std::move(replayed.leftovers);
  send(progress, Phase::COMMIT, 100);
  return out;
}

text::TextMaps text_maps_of(const KeptPairs& kept) {
  text::TextMaps maps;
  try {
    maps.reserve(kept.size());
    maps.add_all([&kept](const text::TextMaps::PairVisit& visit) { kept.for_each(visit); });
  } catch (...) {
    maps.wipe();
    throw;
  }
  return maps;
}

text::TextMaps text_maps(const formats::FormatAdapter& adapter,
                         const std::vector<formats::OpenFile*>& originals,
                         std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                         const ProgressSink& progress) {
  text::TextMaps maps;
  try {
    const std::vector<formats::OpenFile*> files = match_originals(adapter, originals, key_blob);
    Replayed replayed = replay_set(
        adapter, files, key_blob, output_suffix, progress,
        [&maps](const Raw& original, const Raw& fake) { maps.add(original, fake); },
        ReverseHolds::NAMES);
    // The text tool needs the maps only.
    replayed.reverse.wipe();
  } catch (...) {
    maps.wipe();
    throw;
  }
  send(progress, Phase::COMMIT, 100);
  return maps;
}

}  // namespace morva::core::restore::run
