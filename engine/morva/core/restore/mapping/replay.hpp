// The export replay: rebuilds in memory the mapping from fakes back to
// originals that one export produced. Stage: restore — it runs before the
// format's restore writes the file that came back with the originals put in.
//
// The replay reads the originals once (the collect pass), opens the Key with the
// fingerprint of their zone values, and runs the export's replacement pass
// again (the rewrite pass) with the export's own session secret, zone plan, cleanups,
// language and name settings. Each (original, fake) pair the rerun meets is
// checked on its own against the pair tags sealed in the Key: a confirmed pair
// enters the reverse map (and, when asked, a sink), an unconfirmed one is only
// counted. A fake the rerun draws differently from the export simply has no
// sealed tag; the replay is trusted pair by pair, not as a whole.
//
// The replay's rewrite pass is the adapter's decide(): the questions the copy's writing asks the
// replacement source, in the same order, without the copy's bytes (a family
// that cannot decide without writing writes into a temporary file, "morva-"
// + 16 random hex digits + the caller's suffix in each file's tmp_dir, that
// is deleted at once and never read back).
//
// Everything but the filing of the pairs (ReplayRecorder) runs on the
// caller's thread. Nothing of the mapping is logged, printed or serialised;
// errors carry codes and reasons only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/pair_tags.hpp"
#include "morva/core/restore/mapping/reverse_map.hpp"

namespace morva::core::restore {

// Distinct pairs of a replay, by pair tag: a pair met in many cells, zones or
// files counts once.
struct ReplayStats {
  std::int64_t verified = 0;    // their tag is sealed in the Key
  std::int64_t unverified = 0;  // it is not

  friend bool operator==(const ReplayStats&, const ReplayStats&) = default;
};

std::string to_string(const ReplayStats& stats);
std::ostream& operator<<(std::ostream& os, const ReplayStats& stats);

// Receives each confirmed pair once, as (original, fake), in the order the
// writer first asks for it. Both values are user data.
using PairSink = std::function<void(const Raw& original, const Raw& fake)>;

// The tag of an (original, fake) pair under the export's secret, or nullopt
// when the pair has none; and whether the Key holds a tag.
using PairTagOf =
    std::function<std::optional<replace::PairTag>(const Raw& original, const Raw& fake)>;
using IsSealed = std::function<bool(const replace::PairTag& tag)>;

// The replacement source of the replay: forwards every request to the
// anonymiser, returns its answer unchanged, and files each pair the Key
// confirms. Each distinct tag is handled once across every file of the
// replay; a kept value (no fake), a pair without a tag and repeat() record
// nothing. Anonymiser errors pass through and record nothing. Holds
// references to everything it is given.
//
// The pairs are filed on a thread of the recorder's own, in the order they
// were met, while the anonymiser goes on deciding: tagging and filing them
// took a fifth of a big replay's rewrite pass. The tag and seal functions
// run on that thread, and the map, the stats and the sink are its own until
// finish(); the pairs waiting there are wiped however the recorder ends.
// With `reverse` null the confirmed pairs go to the sink alone.
class ReplayRecorder final : public formats::ReplacementSource {
 public:
  ReplayRecorder(replace::Anonymizer& anon, PairTagOf tag_of, IsSealed sealed, ReverseMap* reverse,
                 ReplayStats& stats, PairSink sink = nullptr);
  ~ReplayRecorder() override;
  ReplayRecorder(const ReplayRecorder&) = delete;
  ReplayRecorder& operator=(const ReplayRecorder&) = delete;

  std::optional<Value> replacement_for(const LocatedValue& located) override;
  std::optional<Value> fake_for(const LocatedValue& located) override;
  // Its pair was recorded when it was decided.
  std::optional<Value> decided_fake(const LocatedValue& located) override {
    return anon_.decided_fake(located);
  }
  void repeat(const std::string& target_id, bool replaced) override;

  // Waits until every pair met so far is filed, and raises what filing one
  // raised (memory). Recording may go on after it.
  void finish();

 private:
  // A pair met and not filed yet: user data.
  struct Met {
    Raw original;
    Raw fake;
  };
  using Batch = std::vector<Met>;

  void record(const LocatedValue& located, const std::optional<Value>& fake);
  // Queues the pairs met since the last hand-over for the filing thread.
  void hand_over();
  // The filing thread: batches in their order until the queue is closed.
  void file_all();
  void file(const Met& met);
  // Closes the queue, waits for the filing thread and opens it again.
  void stop() noexcept;

  replace::Anonymizer& anon_;
  PairTagOf tag_of_;
  IsSealed sealed_;
  ReverseMap* reverse_;
  ReplayStats& stats_;
  PairSink sink_;
  // The tags filed so far: the replay of a big zone meets a million.
  PairTags seen_;

  Batch batch_;  // the caller's, since the last hand-over
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread filer_;
};

// What a replay made on the way to its answer: the anonymiser, the sessions,
// the originals met and the fingerprint. Wiped and freed when the last owner
// lets it go: a big replay's take a few hundred milliseconds, which a caller
// may spend beside its next work.
struct ReplayLeftovers;

// Lets `leftovers` go on a thread of their own, or on the caller's when none
// can be had; the future waits for them.
std::future<void> let_go_beside(std::shared_ptr<ReplayLeftovers> leftovers);

// What a replay hands its caller: the reverse map (the caller wipes it when
// done), the counts of confirmed and unconfirmed pairs, and the rest of what
// it made.
struct Replayed {
  ReverseMap reverse;
  ReplayStats stats;
  std::shared_ptr<ReplayLeftovers> leftovers;
};

// What the reverse map of a replay holds: the confirmed pairs and the copy's
// sheet names, or the names alone for a caller that takes the pairs from its
// sink.
enum class ReverseHolds { PAIRS_AND_NAMES, NAMES };

// Replays the export a Key was made from. `files` are the open originals, one
// per Key member, in the Key's member order (see match_originals);
// `output_suffix` is the suffix of the temporary copies (the adapter's suffix
// for the first original); `progress` gets collect 0 and 100, then rewrite 0
// and 100; `sink`, when set, gets each confirmed pair once; `holds` says what
// the reverse map takes; `deciding`, when set, is called once the originals
// are read and the Key is open, as the decisions start (the caller may start
// work of its own beside them there), told whether every zone value met is
// a text (then no fake of the map is a number or a date).
//
// Errors, in the order they are checked:
//   - the Key's reading errors (E_KEY_INVALID, its reasons);
//   - E_KEY_INVALID reason "family": the Key is of another document family;
//   - E_KEY_WRONG_ORIGINAL reason "count": not one file per Key member;
//   - each member's plan decoded against its file, before any value is read:
//     E_KEY_WRONG_ORIGINAL reason "zones" when it does not fit, E_KEY_INVALID
//     reason "plan" for a target outside the member's ids;
//   - E_KEY_WRONG_ORIGINAL without params: the zone values do not open the
//     Key; E_KEY_INVALID reason "sealed": its sealed part is malformed;
//   - E_KEY_MISMATCH without params: the Key holds tags and not one of them
//     was met.
// Errors of the adapter's reading and writing (cancellation included) and of
// the anonymiser pass unchanged. Whatever happens, every temporary copy is
// deleted before it returns or fails. On failure every object the replay made
// is wiped, the reverse map too; on success they are the answer's leftovers.
Replayed replay_set(const formats::FormatAdapter& adapter,
                    const std::vector<formats::OpenFile*>& files,
                    std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                    const ProgressSink& progress = null_sink, const PairSink& sink = nullptr,
                    ReverseHolds holds = ReverseHolds::PAIRS_AND_NAMES,
                    const std::function<void(bool texts_only)>& deciding = nullptr);

// The first read of the collect pass, as the export and its replay both take
// it: the zone values of `targets` in `f`, read and sampled on another
// thread, a few batches ahead of the caller, which observes them meanwhile.
base::Pull<LocatedValue> zone_values(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                     const std::vector<Target>& targets);

// Adds to `fingerprint` the zone values `anon` observed: what adding each
// value read would add, the repeats left out, on several threads. May run
// beside observe_outside (see Anonymizer::each_distinct).
void fingerprint_observed(const replace::Anonymizer& anon, ZoneFingerprint& fingerprint);

// The second read of the collect pass, once the zones of every file are read: when
// they hold a number, a date or a text, every value of every file goes to
// the anonymiser's observe_outside, so that no fake equals a number, date or
// text that stands anywhere in the job's files (the restore would take it
// for a fake). The export and its replay both call it, over the same files,
// so the replay makes the same choices. Reads nothing when the zones hold
// none of them; when they hold texts only, a file's texts alone, through the
// adapter's each_text where the family has it; else every value, through the
// adapter's each_value where the family has it (the values whose occurrences
// the anonymiser counts come as often as the pass over the whole file yields
// them, the rest at least once). What it read is then made ready for
// prepare (Anonymizer::outside_observed), on the caller's thread.
void observe_outside(const formats::FormatAdapter& adapter,
                     const std::vector<formats::OpenFile*>& files, replace::Anonymizer& anon);

// replay_set for a Key of one file.
Replayed replay(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                std::span<const std::uint8_t> key_blob, std::string_view output_suffix,
                const ProgressSink& progress = null_sink, const PairSink& sink = nullptr);

// "ReplayRecorder(<redacted>)".
std::string to_string(const ReplayRecorder& recorder);
std::ostream& operator<<(std::ostream& os, const ReplayRecorder& recorder);

}  // namespace morva::core::restore
