#include "morva/core/replace/outside_texts.hpp"

#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "morva/base/text.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/reasons.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::replace {
namespace {

// The restore's word boundary: a letter or number of any script, or "_".
bool word_char(char32_t cp) {
  if (cp < 0x80)
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') ||
           cp == U'_';
  const std::string_view category = base::general_category(cp);
  return !category.empty() && (category.front() == 'L' || category.front() == 'N');
}

struct Word {
  std::size_t begin;
  std::size_t end;
};

using Digest16 = std::array<std::uint8_t, 16>;

// Digests compare as two 8-byte words: any strict order serves, since the
// list is only sorted and searched with this one, and a call of memcmp per
// comparison costs more than the comparison itself.
struct DigestLess {
  bool operator()(const Digest16& a, const Digest16& b) const noexcept {
    std::uint64_t x[2];
    std::uint64_t y[2];
    std::memcpy(x, a.data(), sizeof x);
    std::memcpy(y, b.data(), sizeof y);
    return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
  }
};

std::uint64_t first_word(const Digest16& d) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, d.data(), sizeof x);
  return x;
}

// The other half of a digest, as random as the first and independent of it:
// the filter's hash.
std::uint64_t second_word(const Digest16& d) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, d.data() + sizeof x, sizeof x);
  return x;
}

// A digest's shard: the top bits of its first word.
std::size_t shard_of(const Digest16& d, int shard_bits) noexcept {
  return static_cast<std::size_t>(first_word(d) >> (64 - shard_bits));
}

// A shard's sorted digests are found through the bits of their first word
// that follow the shard's: keyed digests spread evenly, so a search looks at
// a few dozen neighbours instead of walking a long list from its middle, one
// cache miss a step. A short list takes fewer bits, about a dozen digests a
// bucket.
constexpr int kLeastBucketBits = 2;
constexpr int kMostBucketBits = 16;
constexpr std::size_t kDigestsPerBucket = 16;

int bucket_bits_for(std::size_t digests) noexcept {
  return std::clamp(static_cast<int>(std::bit_width(digests / kDigestsPerBucket)), kLeastBucketBits,
                    kMostBucketBits);
}

std::size_t bucket_of(const Digest16& d, int shard_bits, int bits) noexcept {
  return static_cast<std::size_t>((first_word(d) << shard_bits) >> (64 - bits));
}

// Texts waiting to be digested at most (a few megabytes of copies), and the
// texts one thread takes at a time.
constexpr std::size_t kBatchTexts = 32'768;
constexpr std::size_t kTextsPerSlice = 512;

// A shard compacts once its fresh digests outnumber its sorted ones past
// this floor: duplicates go as a list doubles past its distinct part, so
// memory stays within twice the distinct digests (plus the floors).
constexpr std::size_t kShardFloor = 1'024;

}  // namespace

OutsideTexts::OutsideTexts() {
  static_assert(sizeof(key_) == crypto_shorthash_siphashx24_KEYBYTES);
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1)
    raise_error(ErrorCode::INTERNAL, reason::RANDOM_FAILED);
}

OutsideTexts::~OutsideTexts() {
  wipe();
  base::cleanse(key_.data(), key_.size());
}

OutsideTexts::Digest16 OutsideTexts::digest(std::string_view norm) const {
  static_assert(sizeof(Digest16) == crypto_shorthash_siphashx24_BYTES);
  Digest16 out;
  crypto_shorthash_siphashx24(out.data(), reinterpret_cast<const unsigned char*>(norm.data()),
                              norm.size(), key_.data());
  return out;
}

void OutsideTexts::digest_batch() {
  if (batch_.empty()) return;
  // Each slice's digests, dealt out by shard: shard k's are
  // [starts[k], starts[k + 1]).
  struct Dealt {
    Digests digests;
    std::array<std::uint32_t, kShards + 1> starts{};
  };
  std::vector<Dealt> slices((batch_.size() + kTextsPerSlice - 1) / kTextsPerSlice);
  const std::size_t threads = platform::processor_count();
  // A part's failure (memory) is raised here, as observe raised it before
  // the texts were digested in batches.
  platform::run_parts(threads, slices.size(), [&](std::size_t part) {
    Digests mine;
    const std::size_t to = std::min(batch_.size(), (part + 1) * kTextsPerSlice);
    for (std::size_t i = part * kTextsPerSlice; i < to; ++i) digests_of(batch_[i], mine);
    Dealt& out = slices[part];
    for (const Digest16& d : mine) ++out.starts[shard_of(d, kShardBits) + 1];
    for (std::size_t k = 1; k <= kShards; ++k) out.starts[k] += out.starts[k - 1];
    std::array<std::uint32_t, kShards> next;
    std::copy_n(out.starts.begin(), kShards, next.begin());
    out.digests.resize(mine.size());
    for (const Digest16& d : mine) out.digests[next[shard_of(d, kShardBits)]++] = d;
  });
  batch_.clear();
  platform::run_parts(threads, kShards, [&](std::size_t k) {
    Shard& shard = shards_[k];
    for (const Dealt& slice : slices) {
      const auto at = [&slice](std::size_t i) {
        return slice.digests.begin() + static_cast<std::ptrdiff_t>(i);
      };
      shard.digests.insert(shard.digests.end(), at(slice.starts[k]), at(slice.starts[k + 1]));
    }
    // After a seal, what is digested is found at once.
    if (sealed_before_ || shard.digests.size() >= 2 * shard.sorted + kShardFloor) shard.compact();
  });
}

void OutsideTexts::Shard::compact() {
  // The list changes: a filter of it would rule out digests now in it.
  filter.wipe();
  const std::size_t total = digests.size();
  if (total == sorted && !buckets.empty()) return;
  // Keyed digests spread evenly over the buckets of their leading bits. The
  // fresh digests are dealt out to their buckets in one pass (a counting
  // sort) and each bucket's few are sorted; then each bucket of the sorted
  // part is merged with its fresh ones. One sort of them all would compare
  // each digest a dozen times or more.
  const int bits = bucket_bits_for(total);
  const std::size_t count = std::size_t{1} << bits;
  const auto starts = [&](std::size_t from, std::size_t to) {
    std::vector<std::uint32_t> at(count + 1, 0);
    for (std::size_t i = from; i < to; ++i) ++at[bucket_of(digests[i], kShardBits, bits) + 1];
    for (std::size_t b = 1; b <= count; ++b) at[b] += at[b - 1];
    return at;
  };
  // The sorted part's buckets are counted anew: the list may have outgrown
  // its last number of bits.
  const std::vector<std::uint32_t> old_at = starts(0, sorted);
  const std::vector<std::uint32_t> fresh_at = starts(sorted, total);
  Digests dealt(total - sorted);
  {
    std::vector<std::uint32_t> next(fresh_at.begin(), fresh_at.end() - 1);
    for (std::size_t i = sorted; i < total; ++i)
      dealt[next[bucket_of(digests[i], kShardBits, bits)]++] = digests[i];
  }
  const auto item = [](auto& list, std::size_t i) {
    return list.begin() + static_cast<std::ptrdiff_t>(i);
  };
  Digests placed(total);
  for (std::size_t b = 0; b < count; ++b) {
    std::sort(item(dealt, fresh_at[b]), item(dealt, fresh_at[b + 1]), DigestLess{});
    std::merge(item(digests, old_at[b]), item(digests, old_at[b + 1]), item(dealt, fresh_at[b]),
               item(dealt, fresh_at[b + 1]), item(placed, old_at[b] + fresh_at[b]), DigestLess{});
  }
  // Equal digests share a bucket, where they now stand side by side.
  placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
  digests.swap(placed);
  sorted = digests.size();
  // buckets[b] is where bucket b starts; the list's end closes the last.
  bucket_bits = bits;
  buckets = starts(0, sorted);
}

void OutsideTexts::Shard::seal() {
  compact();
  digests.shrink_to_fit();
  filter = base::HashFilter(sorted);
  for (const Digest16& d : digests) filter.add(second_word(d));
}

bool OutsideTexts::Shard::contains(const Digest16& d) const {
  if (buckets.empty()) return false;
  // Nearly every fake asked about stands nowhere in the files: the filter
  // answers those without a search of the list.
  if (!filter.may_contain(second_word(d))) return false;
  const std::size_t b = bucket_of(d, kShardBits, bucket_bits);
  const auto begin = digests.begin();
  return std::binary_search(begin + static_cast<std::ptrdiff_t>(buckets[b]),
                            begin + static_cast<std::ptrdiff_t>(buckets[b + 1]), d, DigestLess{});
}

void OutsideTexts::Shard::wipe() {
  base::cleanse(digests.data(), digests.size() * sizeof(Digest16));
  digests.clear();
  digests.shrink_to_fit();
  sorted = 0;
  buckets.clear();
  buckets.shrink_to_fit();
  filter.wipe();
}

void OutsideTexts::seal() {
  if (sealed_) return;
  digest_batch();
  platform::run_parts(platform::processor_count(), kShards,
                      [this](std::size_t k) { shards_[k].seal(); });
  sealed_ = true;
  sealed_before_ = true;
}

bool OutsideTexts::empty() const {
  return std::all_of(shards_.begin(), shards_.end(),
                     [](const Shard& shard) { return shard.digests.empty(); });
}

std::size_t OutsideTexts::size() const {
  std::size_t n = 0;
  for (const Shard& shard : shards_) n += shard.sorted;
  return n;
}

void OutsideTexts::observe(std::string_view text) {
  sealed_ = false;
  batch_.emplace_back(text);
  if (batch_.size() >= kBatchTexts) digest_batch();
}

void OutsideTexts::digests_of(std::string_view text, Digests& out) const {
  std::string norm = normalize(text);
  const base::ScopedCleanse guard(norm);
  if (norm.empty()) return;
  out.push_back(digest(norm));
  // The words of the text, as the restore's whole-word scan sees them.
  std::vector<Word> words;
  bool in_word = false;
  for (std::size_t i = 0; i < norm.size();) {
    const base::Utf8Step step = base::decode_utf8_at(norm, i);
    const bool w = word_char(step.cp);
    if (w && !in_word) words.push_back({i, i});
    if (w) words.back().end = i + step.length;
    in_word = w;
    i += step.length;
  }
  // A text that is one word from end to end is kept already.
  if (words.size() == 1 && words.front().begin == 0 && words.front().end == norm.size()) return;
  const std::string_view all(norm);
  for (std::size_t first = 0; first < words.size(); ++first) {
    for (std::size_t last = first; last < words.size() && last - first < MAX_SPAN_WORDS; ++last) {
      const std::size_t length = words[last].end - words[first].begin;
      if (length > MAX_SPAN_BYTES) break;
      if (first == 0 && words[last].end == norm.size() && words[first].begin == 0) continue;
      out.push_back(digest(all.substr(words[first].begin, length)));
    }
  }
}

bool OutsideTexts::taken(std::string_view norm) const {
  Digest16 d = digest(norm);
  const bool found = shards_[shard_of(d, kShardBits)].contains(d);
  base::cleanse(d.data(), d.size());
  return found;
}

void OutsideTexts::wipe() {
  batch_ = base::SecretStrings();
  for (Shard& shard : shards_) shard.wipe();
  sealed_ = false;
  sealed_before_ = false;
}

}  // namespace morva::core::replace
