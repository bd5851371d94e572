/*
 * Keeps the restore's slots, Key, output and pairs behind one lock, with a generation number that
 * tells current work from stale. Each change of the originals or the Key drops the output and the
 * pairs and raises that number within one hold of the lock. A long job takes a snapshot with
 * inputs(), works without the lock and hands its result back with the generation it read;
 * set_output_for and end_pairs keep the result only if that number still stands.
 */
#include "morva/api/routes/restore_workspace.hpp"

#include <chrono>

#include "morva/api/file_reasons.hpp"
#include "morva/core/errors.hpp"

namespace morva::api {

RestoreSlot::RestoreSlot(storage::tempdirs::JobDir folder, std::filesystem::path path,
                         std::string name)
    : folder_(std::move(folder)), path_(std::move(path)), name_(std::move(name)) {}

// The order matters: the password's buffer is overwritten while it still exists, and the opened
// file is closed before the folder that holds it is removed. The catch is needed because an
// exception that leaves a destructor ends the process.
RestoreSlot::~RestoreSlot() {
  if (password) base::cleanse_capacity(*password);
  password.reset();
  if (opened) {
    try {
      opened->close();
    } catch (...) {
      // The slot leaves whatever happens: its folder is removed below, and
      // what a failing close kept is dropped with the object.
    }
    opened.reset();
  }
  folder_.remove();
}

void RestoreWorkspace::put(std::string_view role, SlotPtr slot) {
  SlotPtr replaced;
  std::vector<SlotPtr> detached;
  PairsPtr pairs;
  {
    std::lock_guard hold(lock_);
    auto found = slots_.find(role);
    if (found != slots_.end()) {
      replaced = std::exchange(found->second, std::move(slot));
    } else {
      slots_.emplace(std::string(role), std::move(slot));
    }
    drop_output();
    if (role == ROLE_ORIGINAL) {
      detached = std::exchange(more_, {});
      pairs = std::exchange(pairs_, nullptr);
      new_generation();
    }
  }
  // The references go here, outside the lock: a slot no reader holds closes
  // now, removing its folder.
}

void RestoreWorkspace::add_original(SlotPtr slot) {
  // Declared before the guard and so destroyed after it: if this is the last reference to the old
  // pairs, they are released with the lock already free.
  PairsPtr pairs;
  std::lock_guard hold(lock_);
  auto found = slots_.find(ROLE_ORIGINAL);
  if (found == slots_.end()) {
    slots_.emplace(std::string(ROLE_ORIGINAL), std::move(slot));
  } else {
    // more_ leaves out the first original, hence the + 1: with nine in it, 9 + 1 reaches 10 and
    // the call is refused before any field changes.
    if (more_.size() + 1 >= MAX_ORIGINALS) {
      core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::TOO_MANY_FILES);
    }
    more_.push_back(std::move(slot));
  }
  drop_output();
  pairs = std::exchange(pairs_, nullptr);
  new_generation();
}

void RestoreWorkspace::put_originals(std::vector<SlotPtr> slots) {
  // An empty list gets the same error as one of eleven, because the code below takes front()
  // without asking. The check comes before the lock and before any change.
  if (slots.empty() || slots.size() > MAX_ORIGINALS) {
    core::raise_error(core::ErrorCode::INVALID_PLAN, reasons::TOO_MANY_FILES);
  }
  SlotPtr replaced;
  std::vector<SlotPtr> detached;
  PairsPtr pairs;
  {
    std::lock_guard hold(lock_);
    SlotPtr first = slots.front();
    slots.erase(slots.begin());
    replaced = std::exchange(slots_[std::string(ROLE_ORIGINAL)], std::move(first));
    detached = std::exchange(more_, std::move(slots));
    drop_output();
    pairs = std::exchange(pairs_, nullptr);
    new_generation();
  }
}

void RestoreWorkspace::set_key(base::SecretBytes bytes) {
  auto fresh = std::make_shared<const base::SecretBytes>(std::move(bytes));
  KeyBytes before;
  PairsPtr pairs;
  std::lock_guard hold(lock_);
  before = std::exchange(key_, std::move(fresh));
  job_.reset();
  drop_output();
  pairs = std::exchange(pairs_, nullptr);
  new_generation();
}

// One hold of the lock covers both values, so inputs() cannot return the new Key with the old
// link. Calling set_key and then set_job would leave a moment with the Key and no link.
void RestoreWorkspace::set_key_and_job(base::SecretBytes bytes, SavedJobLink job) {
  auto fresh = std::make_shared<const base::SecretBytes>(std::move(bytes));
  KeyBytes before;
  PairsPtr pairs;
  std::lock_guard hold(lock_);
  before = std::exchange(key_, std::move(fresh));
  job_ = std::move(job);
  drop_output();
  pairs = std::exchange(pairs_, nullptr);
  new_generation();
}

void RestoreWorkspace::set_job(std::optional<SavedJobLink> job) {
  std::lock_guard hold(lock_);
  job_ = std::move(job);
}

void RestoreWorkspace::set_output(storage::tempdirs::JobDir folder, std::filesystem::path file,
                                  std::optional<RestoreOutcome> outcome) {
  std::lock_guard hold(lock_);
  drop_output();
  out_folder_.emplace(std::move(folder));
  out_ = std::move(file);
  outcome_ = outcome;
}

void RestoreWorkspace::clear() {
  std::map<std::string, SlotPtr, std::less<>> gathered;
  std::vector<SlotPtr> more;
  KeyBytes key;
  PairsPtr pairs;
  {
    std::lock_guard hold(lock_);
    gathered = std::exchange(slots_, {});
    more = std::exchange(more_, {});
    key = std::exchange(key_, nullptr);
    job_.reset();
    drop_output();
    pairs = std::exchange(pairs_, nullptr);
    new_generation();
  }
  // Closed here, after the lock: the first original, the others, the
  // derived file (a slot still read by a job closes when that job lets go).
  if (auto first = gathered.find(ROLE_ORIGINAL); first != gathered.end()) first->second.reset();
  for (SlotPtr& slot : more) slot.reset();
  gathered.clear();
}

RestoreInputs RestoreWorkspace::inputs() const {
  std::lock_guard hold(lock_);
  RestoreInputs in;
  if (auto found = slots_.find(ROLE_DERIVED); found != slots_.end()) in.derived = found->second;
  if (auto found = slots_.find(ROLE_ORIGINAL); found != slots_.end()) {
    in.originals.push_back(found->second);
    in.originals.insert(in.originals.end(), more_.begin(), more_.end());
  }
  in.key = key_;
  in.job = job_;
  in.out = out_;
  in.outcome = outcome_;
  in.generation = generation_;
  in.pairs = pairs_;
  return in;
}

bool RestoreWorkspace::set_output_for(std::uint64_t generation, const SlotPtr& derived,
                                      storage::tempdirs::JobDir folder, std::filesystem::path file,
                                      std::optional<RestoreOutcome> outcome) {
  std::lock_guard hold(lock_);
  const auto found = slots_.find(ROLE_DERIVED);
  // The derived file is compared by pointer as well, because put leaves the generation alone when
  // only that file changes. A job that read generation 4 is refused once set_key has made it 5,
  // and also when the derived slot was exchanged while the number stayed 4.
  if (generation != generation_ || found == slots_.end() || found->second != derived) {
    folder.remove();
    return false;
  }
  drop_output();
  out_folder_.emplace(std::move(folder));
  out_ = std::move(file);
  outcome_ = outcome;
  return true;
}

PairsPtr RestoreWorkspace::kept_pairs(std::uint64_t generation) const {
  std::lock_guard hold(lock_);
  return generation == generation_ ? pairs_ : nullptr;
}

void RestoreWorkspace::begin_pairs(std::uint64_t generation) {
  std::lock_guard hold(lock_);
  if (generation == generation_) ++replays_;
}

void RestoreWorkspace::end_pairs(std::uint64_t generation, PairsPtr pairs) {
  PairsPtr before;
  {
    std::lock_guard hold(lock_);
    if (generation == generation_) {
      // A failed replay passes null: the count still falls, so waiters can stop, but pairs kept
      // earlier stay. A stale call leaves the count alone, since new_generation has already set it
      // to 0.
      if (replays_ > 0) --replays_;
      if (pairs) before = std::exchange(pairs_, std::move(pairs));
    }
  }
  pairs_changed_.notify_all();
  // The pairs of another generation, or those replaced, go here, after the
  // lock: the last holder wipes them.
}

PairsPtr RestoreWorkspace::wait_pairs(std::uint64_t generation, core::CancelToken& cancel) const {
  // A cancel does not notify the condition variable, so the wait ends after 100 ms at the latest
  // to look at the token.
  constexpr auto LOOK_EVERY = std::chrono::milliseconds(100);
  std::unique_lock hold(lock_);
  for (;;) {
    if (generation != generation_) return nullptr;
    if (pairs_ || replays_ == 0) return pairs_;
    pairs_changed_.wait_for(hold, LOOK_EVERY);
    if (cancel.cancelled()) {
      hold.unlock();
      cancel.check(0);
      return nullptr;
    }
  }
}

// Replays under way belong to the old number, so the count starts again: generation 4 with one
// replay becomes 5 with none, and those waiting for 4 wake up and get null.
void RestoreWorkspace::new_generation() {
  ++generation_;
  replays_ = 0;
  pairs_changed_.notify_all();
}

void RestoreWorkspace::drop_output() {
  if (out_folder_) out_folder_->remove();
  out_folder_.reset();
  out_.reset();
  outcome_.reset();
}

}  // namespace morva::api
