/*
 * Rebuilds the reverse map by replaying the conversion over the originals, then uses it either to
 * restore a file or to collect pairs for text conversion. Both entry points first match the
 * originals against the key blob and replay only what matched. restore_file writes through the map
 * to a temporary file and commits that to the destination; text_maps gathers pairs while the
 * replay runs and drops the map.
 */
#include "morva/core/restore/run/restore.hpp"

#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/core/restore/mapping/originals.hpp"
#include "morva/core/restore/mapping/replay.hpp"
#include "morva/core/restore/run/reasons.hpp"

namespace morva::core::restore::run {

namespace fs = std::filesystem;

namespace {

// An empty sink is allowed: the event is then dropped.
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
    // With an error_code, remove reports failure instead of throwing, which would terminate the
    // program from a destructor.
    std::error_code ec;
    fs::remove(tmp_, ec);  // a file that cannot be deleted is left to the stale sweep
  }
  RestoreCleanup(const RestoreCleanup&) = delete;
  RestoreCleanup& operator=(const RestoreCleanup&) = delete;

 private:
  // Held by reference, so the guard must be destroyed before the map.
  ReverseMap& reverse_;
  fs::path tmp_;
};

}  // namespace

RestoreCounts restore_file(const formats::FormatAdapter& adapter,
                           const std::vector<formats::OpenFile*>& originals,
                           formats::OpenFile& derived, std::span<const std::uint8_t> key_blob,
                           std::string_view output_suffix, const fs::path& dest,
                           const ProgressSink& progress, const RestoreWriter& writer) {
  const std::vector<formats::OpenFile*> files = match_originals(adapter, originals, key_blob);
  Replayed replayed = replay_set(adapter, files, key_blob, output_suffix, progress);
  const fs::path tmp = derived.tmp_dir / ("morva-" + io::random_hex(8) + ".out");
  // Declared after `replayed`, so it is destroyed first, while the map still exists. From here on
  // a throw by the writer or the commit also triggers the cleanup.
  RestoreCleanup cleanup(replayed.reverse, tmp);
  send(progress, Phase::WRITE, 0);
  const std::shared_ptr<RestoreCounts> written =
      writer ? writer(derived, files, replayed.reverse, tmp)
             : adapter.restore(derived, replayed.reverse, tmp);
  // Raised before the commit, so a null result never reaches `dest`.
  if (!written) raise_error(ErrorCode::INTERNAL, reason::NO_RESTORE_COUNTS);
  RestoreCounts counts = *written;
  // Replaces whatever the writer put in this field with the replay's figure.
  counts.unverified = replayed.stats.unverified;
  send(progress, Phase::WRITE, 100);
  send(progress, Phase::COMMIT, 0);
  report::commit(tmp, dest);
  send(progress, Phase::COMMIT, 100);
  return counts;
}

text::TextMaps text_maps(const formats::FormatAdapter& adapter,
                         const std::vector<formats::OpenFile*>& originals,
                         std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                         const ProgressSink& progress) {
  text::TextMaps maps;
  try {
    const std::vector<formats::OpenFile*> files = match_originals(adapter, originals, key_blob);
    Replayed replayed =
        replay_set(adapter, files, key_blob, output_suffix, progress,
                   [&maps](const Raw& original, const Raw& fake) { maps.add(original, fake); });
    // The text tool needs the maps only.
    replayed.reverse.wipe();
  } catch (...) {
    // A replay that fails midway may already have added pairs through the callback.
    maps.wipe();
    throw;
  }
  // Nothing is committed here; the event gives listeners the same final phase as restore_file.
  send(progress, Phase::COMMIT, 100);
  return maps;
}

}  // namespace morva::core::restore::run
