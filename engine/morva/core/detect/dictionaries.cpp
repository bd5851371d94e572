/*
 * Turns text into plain lower-case ASCII keys and serves three word lists from one process-wide
 * cache. The list accessors all go through get, which reads an atomic slot without locking and
 * takes the mutex only to load a list that is not there yet. List lines are stored as read,
 * without folding, so a lookup succeeds only when the file is already folded and the caller folds
 * the probe.
 */
#include "morva/core/detect/dictionaries.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "morva/base/resources.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/reasons.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/data_file.hpp"

namespace morva::core::detect {

namespace {

bool is_fold_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
}

// The values index both kListNames and Cache::slots, so the order of the names must match and a
// new list needs both arrays enlarged.
enum ListId { FIRST_NAMES = 0, LAST_NAMES = 1, PLACES = 2 };
constexpr std::array<std::string_view, 3> kListNames = {"first_names", "last_names", "places"};

// Loaded sets are published through atomics so that readers take no lock. A
// set, once handed out, is never freed (callers hold plain references); the
// testing hook that forgets the cache keeps the old sets alive in `owned`.
struct Cache {
  // Guards `owned` and `dir_override`, and is held for every write to `slots`; only the first look
  // in get goes without it.
  std::mutex lock;
  std::array<std::atomic<const WordSet*>, 3> slots{};
  std::vector<std::unique_ptr<const WordSet>> owned;
  std::optional<std::filesystem::path> dir_override;
};

Cache& cache() {
  static Cache* instance = new Cache();  // never destroyed: references outlive exit handlers
  return *instance;
}

const WordSet& get(ListId id) {
  Cache& c = cache();
  if (const WordSet* set = c.slots[id].load(std::memory_order_acquire)) return *set;
  std::lock_guard guard(c.lock);
  // Another thread may have loaded the list while this one waited for the lock; without this
  // second look it would be read twice.
  if (const WordSet* set = c.slots[id].load(std::memory_order_acquire)) return *set;
  const std::string file_name = std::string(kListNames[id]) + ".txt";
  const std::filesystem::path file =
      c.dir_override ? *c.dir_override / file_name
                     : base::resource_path("morva/core/detect/data/" + file_name);
  // Loading comes before any change to the cache, so an exception leaves the slot null and the
  // next call tries again.
  auto set = std::make_unique<const WordSet>(load_word_list(file, kListNames[id]));
  const WordSet* raw = set.get();
  // Ownership is recorded before the pointer is published: if push_back throws, no slot points at
  // a freed set. Moving the unique_ptr does not move the set, so `raw` stays valid.
  c.owned.push_back(std::move(set));
  c.slots[id].store(raw, std::memory_order_release);
  return *raw;
}

}  // namespace

std::string fold(std::string_view text) {
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string decomposed;
  if (!ascii) {
    decomposed = base::nfkd(text);
    // `text` now views `decomposed`, which is declared outside this block so that it outlives the
    // loop below.
    text = decomposed;
  }
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char keep;
    if (c < 0x80) {
      keep = static_cast<char>(c);
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               static_cast<unsigned char>(text[i + 2]) == 0x99) {
      keep = '\'';  // U+2019, the typographic apostrophe
      i += 2;
    } else {
      // After NFKD an accented letter is its base letter plus a combining mark, so dropping the
      // mark leaves "è" as "e". A letter without a decomposition vanishes whole: "Straße" becomes
      // "strae".
      continue;  // any other byte of a character above U+007F
    }
    if (is_fold_space(static_cast<unsigned char>(keep))) {
      // A space is only noted here and written before the next kept character, so none can lead or
      // trail: "  De   Rossi " gives "de rossi".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (keep >= 'A' && keep <= 'Z') keep = static_cast<char>(keep - 'A' + 'a');
    out.push_back(keep);
  }
  return out;
}

WordSet load_word_list(const std::filesystem::path& file, std::string_view name) {
  static constexpr io::DataFileReasons kReasons{
      .missing = reason::WORD_LIST_MISSING,
      .unreadable = reason::WORD_LIST_UNREADABLE,
      .byte_order_mark = reason::WORD_LIST_BOM,
      .not_utf8 = reason::WORD_LIST_NOT_UTF8,
      .not_json = nullptr,
  };
  const std::string bytes = io::read_data_text(file, kReasons, {{"list", name}});
  WordSet set;
  for (std::string_view line : base::splitlines(bytes)) {
    if (!line.empty()) set.emplace(line);
  }
  return set;
}

const WordSet& first_names() {
  return get(FIRST_NAMES);
}
const WordSet& last_names() {
  return get(LAST_NAMES);
}
const WordSet& places() {
  return get(PLACES);
}

void set_word_list_dir_for_testing(std::optional<std::filesystem::path> dir) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.dir_override = std::move(dir);
  // References already handed out go on showing the old list; only later calls read from the new
  // folder.
  for (auto& slot : c.slots) slot.store(nullptr, std::memory_order_release);
}

}  // namespace morva::core::detect
