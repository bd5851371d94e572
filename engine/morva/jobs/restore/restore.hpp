// The restore drivers: a file made from an anonymised copy written back with
// the real values, and the AI text tool's maps. Stage: restore — they tie the
// matching of originals, the export replay and the adapter's restore writer
// together and know no document format themselves.
//
// Both take the originals of the Key in any order (a single original is a
// list of one), put them in the Key's order, replay the export in memory and
// keep only the pairs the Key confirms. The reverse map lives inside one call
// and is wiped before it ends; the restored file is first written under
// "morva-<16 hex>.out" in the derived file's own temporary folder and then
// committed whole to its destination, so a failure leaves the destination
// as it was and no temporary behind.
//
// Errors are those of the steps, unchanged: the Key's reading errors
// (E_KEY_INVALID), the matching and replay's E_KEY_WRONG_ORIGINAL ("count",
// "zones", "ambiguous", or none when the zone values do not open the Key) and
// E_KEY_MISMATCH, the adapter's restore errors, E_CANCELLED through the open
// files' tokens, and the commit's E_WRITE_FAILED "commit".
//
// Everything runs on the caller's thread, but the wiping of what a restore's
// replay made, which runs beside its writing; no state is kept between
// calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/restore/mapping/kept_pairs.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"
#include "morva/core/restore/text/maps.hpp"

namespace morva::core::restore {
struct ReplayLeftovers;
}

namespace morva::core::restore::run {

// Writes the restored copy of `derived`, made from copies of `originals`
// (in the Key's order), to `out`. A family whose files carry conventions that
// the copy's bytes may no longer show (the code page of delimited text) reads
// them from the originals here; without one, the adapter's own restore runs.
using RestoreWriter = std::function<std::shared_ptr<RestoreCounts>(
    formats::OpenFile& derived, const std::vector<formats::OpenFile*>& originals,
    const ReverseMap& reverse, const std::filesystem::path& out)>;

// Restores `derived` (made from one or several of the export's anonymised
// copies; it must carry a temporary folder) to `dest` and returns what the
// adapter's restore counted, with `unverified` the replay's count of pairs
// the Key did not confirm. `output_suffix` is the suffix the export gave its
// copies (the adapter's suffix for the first original). Progress: the
// replay's events, then write 0 and 100, commit 0 and 100; no commit event
// when the writing fails. The originals and `derived` are only read. With
// `keep`, the replay's pairs are also kept there (see KeptPairs), so that a
// later restore or text preparation of the same originals and Key needs no
// replay; on failure `keep` is wiped.
RestoreCounts restore_file(const formats::FormatAdapter& adapter,
                           const std::vector<formats::OpenFile*>& originals,
                           formats::OpenFile& derived, std::span<const std::uint8_t> key_blob,
                           std::string_view output_suffix, const std::filesystem::path& dest,
                           const ProgressSink& progress = null_sink,
                           const RestoreWriter& writer = {}, KeptPairs* keep = nullptr);

// The same restore from the pairs an earlier replay of `originals` (given in
// the same order) and its Key kept: no matching, no replay. Progress: collect
// and rewrite 100 (their work was done before), then as restore_file.
RestoreCounts restore_kept(const formats::FormatAdapter& adapter, const KeptPairs& kept,
                           const std::vector<formats::OpenFile*>& originals,
                           formats::OpenFile& derived, const std::filesystem::path& dest,
                           const ProgressSink& progress = null_sink,
                           const RestoreWriter& writer = {});

// The pairs a replay kept, and the rest of what it made: wiped and freed
// when the last owner lets it go, which a worker does once its answer is out.
struct ReplayedPairs {
  KeptPairs pairs;
  std::shared_ptr<ReplayLeftovers> leftovers;
};

// Where a replay hands on its pairs before it ends: parts of the record in
// the order they were met, the whole record being the parts appended one
// after another, then the record the replay answers with (KeptPairs::append).
struct PairParts {
  std::function<void(KeptPairs&& part)> take;
  std::size_t size = 0;  // pairs per part
};

// The replay alone: the pairs the Key confirms, kept for later restores and
// text preparations. With `parts`, every `parts.size` pairs met are handed
// there as a part, on the replay's thread that files them, and the answer's
// record holds the rest. Progress: the replay's events, then commit 100.
ReplayedPairs replay_pairs(const formats::FormatAdapter& adapter,
                           const std::vector<formats::OpenFile*>& originals,
                           std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                           const ProgressSink& progress = null_sink, const PairParts& parts = {});

// New text maps holding every pair of the export the Key confirms, both
// ways. The caller owns them and wipes them when done; on failure they are
// wiped before the error leaves. Progress: the replay's events, then commit
// 100.
text::TextMaps text_maps(const formats::FormatAdapter& adapter,
                         const std::vector<formats::OpenFile*>& originals,
                         std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                         const ProgressSink& progress = null_sink);

// The same maps from kept pairs, in the order the replay met them: equal to
// what text_maps builds from the same originals and Key.
text::TextMaps text_maps_of(const KeptPairs& kept);

}  // namespace morva::core::restore::run
