// The engine's one restore: the file made from an anonymised copy (role
// "derived"), the originals of the export (the first one and up to nine
// more), the Key's bytes, the restored output, and the saved job the inputs
// came from. No cell value is held here: every received file lies in a
// private temporary folder of its own (0700, the copy 0600), the Key stays in
// memory only (overwritten when dropped), and the output lies in a private
// folder of its own.
//
// A slot is shared: the workspace holds one reference and a restore or a
// text preparation that works on it holds another, so replacing or clearing
// it never closes a file under a reader. The slot closes its opened file,
// forgets its password and removes its folder when the last reference goes;
// that never fails, so a clear always completes.
//
// The pairs a replay of the originals and the Key confirmed are kept here
// too (see KeptPairs), so that a second restore of the same originals and
// Key, and the text tool, need no replay of their own. They belong to the
// inputs they were made from: every change of the originals or the Key and
// every clear drops them; a new derived file keeps them. They stay in the
// engine's memory only, as the Key's own bytes do.
//
// Nothing here prints or logs a name, a path or a byte of a file or Key.
//
// Thread safety: one lock guards the workspace's fields; a slot's opened
// file and password are guarded by the slot's own lock. No other lock is
// taken while the workspace's is held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/restore/mapping/kept_pairs.hpp"
#include "morva/storage/tempdirs.hpp"

namespace morva::api {

inline constexpr std::string_view ROLE_DERIVED = "derived";
inline constexpr std::string_view ROLE_ORIGINAL = "original";
// The most originals one restore holds: the first one and nine more.
inline constexpr std::size_t MAX_ORIGINALS = 10;
// The longest text the text tool converts, in code points.
inline constexpr std::size_t MAX_TEXT_CHARS = 200'000;
// Added after the derived file's stem to name a restored file.
inline constexpr std::string_view RESTORED_SUFFIX = "_restored";

using KeyBytes = std::shared_ptr<const base::SecretBytes>;
using PairsPtr = std::shared_ptr<const core::restore::KeptPairs>;

class RestoreSlot {
 public:
  // Takes the private folder; `path` is the copy inside it, `name` the
  // display name (never a storage path).
  RestoreSlot(storage::tempdirs::JobDir folder, std::filesystem::path path, std::string name);
  ~RestoreSlot();
  RestoreSlot(const RestoreSlot&) = delete;
  RestoreSlot& operator=(const RestoreSlot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }

  // Guards `opened` and `password`.
  std::mutex lock;
  // The file as opened by the spreadsheet adapter, once a restore or a text
  // preparation opened it; kept for the later ones.
  std::unique_ptr<core::formats::OpenFile> opened;
  std::optional<base::SecretString> password;

 private:
  storage::tempdirs::JobDir folder_;
  std::filesystem::path path_;
  std::string name_;
};

using SlotPtr = std::shared_ptr<RestoreSlot>;

// The saved job the inputs came from: the job root and the job's folder name.
struct SavedJobLink {
  std::filesystem::path root;
  std::string id;
};

// What a restore or a text preparation reads of the workspace, taken in one
// step under its lock.
// What the restore that made the output did, as a job's manifest records it.
struct RestoreOutcome {
  bool ok = false;
  std::int64_t restored = 0;
  std::int64_t ambiguous = 0;
  std::int64_t not_restored = 0;
};

struct RestoreInputs {
  SlotPtr derived;
  std::vector<SlotPtr> originals;  // the first original, then the others in order
  KeyBytes key;
  std::optional<SavedJobLink> job;
  std::optional<std::filesystem::path> out;
  std::optional<RestoreOutcome> outcome;  // with `out`
  // The state of the originals and the Key these inputs hold: it changes
  // whenever either does, so pairs made from them are filed under it.
  std::uint64_t generation = 0;
  // The pairs kept for exactly these originals and this Key, or null.
  PairsPtr pairs;
};

class RestoreWorkspace {
 public:
  RestoreWorkspace() = default;
  RestoreWorkspace(const RestoreWorkspace&) = delete;
  RestoreWorkspace& operator=(const RestoreWorkspace&) = delete;
  ~RestoreWorkspace() { clear(); }

  // Sets the slot of a role, replacing the one before; an original also
  // drops the further originals. Drops the output.
  void put(std::string_view role, SlotPtr slot);
  // One more original: the first when none is held, else appended; refused
  // (E_INVALID_PLAN "too_many_files", nothing changed) when MAX_ORIGINALS
  // are held. Drops the output.
  void add_original(SlotPtr slot);
  // Replaces every original at once, or refuses them all (too_many_files)
  // before any enters. Drops the output.
  void put_originals(std::vector<SlotPtr> slots);
  // Stores the Key's bytes, forgets the saved job, drops the output.
  void set_key(base::SecretBytes bytes);
  // Links the inputs to a saved job (none: forgets the link).
  void set_job(std::optional<SavedJobLink> job);
  // A saved job's Key and the link to it, in one step; drops the output.
  void set_key_and_job(base::SecretBytes bytes, SavedJobLink job);
  // Records the restored output: `folder` holds `file`, which `outcome`
  // describes. The output before is removed.
  void set_output(storage::tempdirs::JobDir folder, std::filesystem::path file,
                  std::optional<RestoreOutcome> outcome = std::nullopt);
  // The same, only while the inputs are still those of `generation` with
  // `derived` as the derived file; false (nothing changed, `folder` removed
  // with the file) otherwise.
  bool set_output_for(std::uint64_t generation, const SlotPtr& derived,
                      storage::tempdirs::JobDir folder, std::filesystem::path file,
                      std::optional<RestoreOutcome> outcome);
  // Forgets everything: slots, Key, link, output and kept pairs.
  void clear();

  RestoreInputs inputs() const;

  // The kept pairs of `generation`: a replay of them begins (the next
  // waiter then waits for it), ends with its pairs or with none (a failed
  // or cancelled replay). Pairs of a generation that is no longer current
  // are dropped.
  void begin_pairs(std::uint64_t generation);
  // The pairs kept for `generation`, at once (null when none are).
  PairsPtr kept_pairs(std::uint64_t generation) const;
  void end_pairs(std::uint64_t generation, PairsPtr pairs);
  // The pairs of `generation` once no replay of it is under way: the kept
  // ones, or null when none are kept (nor will be by a replay now under
  // way) or the inputs changed. Checks `cancel` while it waits.
  PairsPtr wait_pairs(std::uint64_t generation, core::CancelToken& cancel) const;

 private:
  void drop_output();     // the caller holds lock_
  void new_generation();  // the caller holds lock_

  mutable std::mutex lock_;
  std::map<std::string, SlotPtr, std::less<>> slots_;
  std::vector<SlotPtr> more_;
  KeyBytes key_;
  std::optional<SavedJobLink> job_;
  std::optional<storage::tempdirs::JobDir> out_folder_;
  std::optional<std::filesystem::path> out_;
  std::optional<RestoreOutcome> outcome_;
  std::uint64_t generation_ = 0;
  PairsPtr pairs_;
  int replays_ = 0;  // replays of generation_ under way
  mutable std::condition_variable pairs_changed_;
};

}  // namespace morva::api
