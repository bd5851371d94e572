#include "morva/core/restore/key/fingerprint.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "morva/base/dates.hpp"
#include "morva/base/numbers.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/key/sha256.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::restore {
namespace {

// Hashed in front of the items, so that a fingerprint digest can never equal
// a digest made for another purpose from the same bytes. Fixed for every
// build that writes or reads Keys.
constexpr std::string_view DOMAIN_LABEL = "pavilune-zones-v1";
static_assert(DOMAIN_LABEL.size() == 17);

}  // namespace

std::optional<std::string> canonical(const Raw& raw) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (v.empty()) return std::nullopt;
          return "s" + v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return "n" + base::format_general(static_cast<double>(v), 15);
        } else if constexpr (std::is_same_v<T, double>) {
          return "n" + base::format_general(v, 15);
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          return "d" + base::isoformat(v);
        } else if constexpr (std::is_same_v<T, base::Date>) {
          return "d" + base::isoformat(v);
        } else {
          // Nothing, a boolean (never a number), a time of day.
          return std::nullopt;
        }
      },
      raw);
}

ZoneFingerprint& ZoneFingerprint::operator=(ZoneFingerprint&& other) noexcept {
  if (this != &other) {
    wipe();
    items_ = std::move(other.items_);
    added_ = std::move(other.added_);
  }
  return *this;
}

ZoneFingerprint::~ZoneFingerprint() {
  wipe();
}

namespace {

// SHA-256(target id, NUL, canonical value), or nothing for a value without
// a canonical form.
std::optional<Digest32> item_of(std::string_view target_id, const Raw& raw) {
  std::optional<std::string> c;
  if (const auto* text = std::get_if<std::string>(&raw)) {
    // Built here rather than through canonical(), so that no uncleansed copy
    // of the normalized text is left behind.
    std::string normalized = replace::normalize(*text);
    base::ScopedCleanse clean_normalized(normalized);
    if (normalized.empty()) return std::nullopt;
    c.emplace();
    c->reserve(normalized.size() + 1);
    c->push_back('s');
    c->append(normalized);
  } else {
    c = canonical(raw);
  }
  if (!c) return std::nullopt;
  base::ScopedCleanse clean_form(*c);
  Sha256 h;
  h.update(target_id);
  h.update(std::string_view("\0", 1));
  h.update(*c);
  return h.finish();
}

// The items one thread works out at a time.
constexpr std::size_t kSlice = 256;
// Items added one by one before they first join the sorted ones.
constexpr std::size_t kSettleAfter = 65536;

}  // namespace

void ZoneFingerprint::add(const LocatedValue& lv) {
  std::optional<Digest32> item = item_of(lv.target_id(), lv.value().raw());
  if (!item) return;
  added_.push_back(*item);
  base::cleanse(item->data(), item->size());
  // A file's every value may come here, most of them repeats: the list is
  // kept within a few times the distinct items.
  if (added_.size() >= std::max(kSettleAfter, items_.size())) settle();
}

void ZoneFingerprint::add_all(const std::vector<Pair>& pairs, std::size_t threads) {
  // Freed through the secure allocator, which overwrites them.
  std::vector<std::optional<Digest32>, base::SecureAllocator<std::optional<Digest32>>> items(
      pairs.size());
  platform::run_in_slices(threads, pairs.size(), kSlice, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) items[i] = item_of(pairs[i].target_id, *pairs[i].raw);
  });
  added_.reserve(added_.size() + items.size());
  for (const std::optional<Digest32>& item : items)
    if (item) added_.push_back(*item);
}

namespace {

// Sorts the items in ascending byte order. Swapping 32-byte items costs most
// of a plain sort of a big job's hundreds of thousands: their first eight
// bytes, read as one big-endian word, are sorted with the item's place
// instead (a tie, which digests all but never have, compares the items),
// and the items are then laid out once in that order.
using Digests = std::vector<Digest32, base::SecureAllocator<Digest32>>;

void sort_items(Digests& items) {
  struct Ranked {
    std::uint64_t head;
    std::size_t at;
  };
  std::vector<Ranked, base::SecureAllocator<Ranked>> ranked;
  ranked.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < sizeof head; ++b) head = (head << 8) | items[i][b];
    ranked.push_back({head, i});
  }
  std::sort(ranked.begin(), ranked.end(), [&items](const Ranked& a, const Ranked& b) {
    return a.head != b.head ? a.head < b.head : items[a.at] < items[b.at];
  });
  Digests sorted;
  sorted.reserve(items.size());
  for (const Ranked& r : ranked) sorted.push_back(items[r.at]);
  // The secure allocator overwrites what the swap lets go.
  items.swap(sorted);
}

}  // namespace

void ZoneFingerprint::settle() const {
  if (added_.empty()) return;
  sort_items(added_);
  added_.erase(std::unique(added_.begin(), added_.end()), added_.end());
  Items merged;
  merged.reserve(items_.size() + added_.size());
  std::set_union(items_.begin(), items_.end(), added_.begin(), added_.end(),
                 std::back_inserter(merged));
  // The secure allocator overwrites what the swaps let go.
  items_.swap(merged);
  Items().swap(added_);
}

std::size_t ZoneFingerprint::size() const {
  settle();
  return items_.size();
}

Digest32 ZoneFingerprint::digest() const {
  return digest_with({});
}

Digest32 ZoneFingerprint::digest_with(const std::vector<const ZoneFingerprint*>& others) const {
  settle();
  const Items* all = &items_;
  // The union with the other files' items, when there are any.
  Items joined;
  if (!others.empty()) {
    std::size_t total = items_.size();
    for (const ZoneFingerprint* o : others) {
      o->settle();
      total += o->items_.size();
    }
    joined.reserve(total);
    joined.insert(joined.end(), items_.begin(), items_.end());
    for (const ZoneFingerprint* o : others)
      joined.insert(joined.end(), o->items_.begin(), o->items_.end());
    sort_items(joined);
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    all = &joined;
  }
  Sha256 h;
  h.update(DOMAIN_LABEL);
  for (const Digest32& item : *all) h.update(item);
  return h.finish();
}

void ZoneFingerprint::wipe() {
  // The secure allocator overwrites every item it frees.
  Items().swap(items_);
  Items().swap(added_);
}

std::string to_string(const ZoneFingerprint& fp) {
  return "ZoneFingerprint(<" + std::to_string(fp.size()) + " redacted>)";
}

std::ostream& operator<<(std::ostream& os, const ZoneFingerprint& fp) {
  return os << to_string(fp);
}

}  // namespace morva::core::restore
