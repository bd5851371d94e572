/*
 * Passes the chunks of a worksheet part from one cutting thread to several processes through
 * shared memory. A RingFeeder thread cuts the part and calls put() for chunk after chunk, then
 * end() or give_up(); in a process, RingChunks calls take() for its own chunks and fills the
 * indexes between them from the row steps that came along. A place's state word decides which side
 * may touch it, and the header's events and takes counters are what the two sides sleep on. Both
 * sides keep one order: read the counter, read the state, copy, store the new state, bump the
 * counter the other side waits on.
 */
#include "morva/core/formats/sheets/xlsx/writer/chunk_ring.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <deque>
#include <new>
#include <utility>

#include "morva/base/os_error.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

constexpr std::uint64_t kRingMagic = 0x6d6f7276'61726e67ULL;
constexpr std::size_t kPage = 4096;
// The longest part name a ring names.
constexpr std::size_t kPartMax = 1024;

// An atomic that fell back on a lock would use one private to its process, which the other
// processes mapping the ring would not see.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The futex calls on a word of the shared mapping (not private: the word is
// seen by every process that maps the ring).
std::uint32_t* word(std::atomic<std::uint32_t>& w) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return reinterpret_cast<std::uint32_t*>(&w);
}

// Returns at once if the word no longer equals `seen`, and also on a wake, a signal or the time
// limit; the result is not looked at, so callers loop and check their condition again. 50 ms
// becomes 0 s and 50'000'000 ns.
void wait_while(std::atomic<std::uint32_t>& w, std::uint32_t seen) {
  timespec limit{RING_WAIT_MS / 1000, (RING_WAIT_MS % 1000) * 1'000'000L};
  ::syscall(SYS_futex, word(w), FUTEX_WAIT, seen, &limit, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& w) {
  ::syscall(SYS_futex, word(w), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void bump(std::atomic<std::uint32_t>& w) {
  // The count changes before the wake: a side that read the old value but is not asleep yet then
  // finds the word changed and does not sleep.
  w.fetch_add(1, std::memory_order_acq_rel);
  wake_all(w);
}

[[noreturn]] void bad_message() {
  raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
}

// 4096 stays 4096 for a page of 4096, and 4097 becomes 8192.
std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

struct ChunkRing::Header {
  std::uint64_t magic = 0;
  std::int64_t shards = 0;
  std::uint64_t slots = 0;
  std::uint64_t capacity = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t part_size = 0;
  char part[kPartMax] = {};
  // Bumped on every put, end and give-up: what a waiting process sleeps on.
  std::atomic<std::uint32_t> events{0};
  // Bumped on every take, and to wake the feeder.
  std::atomic<std::uint32_t> takes{0};
  // -1 means not known yet, since 0 is a real answer: a part with no chunks ends with total 0.
  std::atomic<std::int64_t> total{-1};
  std::atomic<std::int64_t> given_up{-1};
};

// A place's state counts its rounds: 2r while it waits for the chunk of
// round r (chunk r * slots + the place), 2r + 1 while it holds it.
struct alignas(64) ChunkRing::Place {
  struct Step {
    std::int64_t numbered = 0;
    std::int64_t unnumbered = 0;
    // Stands in for the optional of RowStep::numbered; when it is 0, `numbered` holds a filler 0
    // that take() does not pass on.
    std::uint8_t has_number = 0;
  };
  // With 3 shards there are 6 places, so chunk 13 belongs to place 1 in round 2: put() waits for
  // state 4 and stores 5, and take() leaves 6, which is what chunk 19 waits for.
  std::atomic<std::uint32_t> state{0};
  std::uint32_t gap_count = 0;
  std::uint64_t length = 0;
  std::int64_t index = -1;
  Step gap[RING_MAX_SHARDS - 1];
};

namespace {

struct Layout {
  std::size_t places_at;
  std::size_t bytes_at;
  std::size_t size;
};

// The two types come in as parameters because they are private to ChunkRing and a free function
// cannot name them. On a 64-bit build with 3 shards the places start at 1152, the 6 places of 192
// bytes end at 2304, and the chunk bytes start on the next page, at 4096.
template <typename Header, typename Place>
Layout layout_of(std::size_t slots, std::size_t capacity) {
  const std::size_t places_at = round_up(sizeof(Header), alignof(Place));
  const std::size_t bytes_at = round_up(places_at + slots * sizeof(Place), kPage);
  return {places_at, bytes_at, bytes_at + slots * capacity};
}

}  // namespace

ChunkRing ChunkRing::create(std::int64_t shards, std::size_t capacity, std::string_view part,
                            std::size_t chunk_size) {
  if (shards < 1 || shards > RING_MAX_SHARDS || capacity == 0 || part.size() > kPartMax)
    base::raise_os_error(EINVAL, "chunk ring");
  const std::size_t slots = static_cast<std::size_t>(shards) * RING_DEPTH;
  const Layout at = layout_of<Header, Place>(slots, capacity);
  platform::Fd fd(::memfd_create("morva-chunks", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) base::raise_os_error(errno, "memfd_create");
  // The size has to be set before the seals that follow, as they forbid growing and shrinking;
  // every mapping relies on the file keeping this length.
  if (::ftruncate(fd.get(), static_cast<off_t>(at.size)) != 0)
    base::raise_os_error(errno, "ftruncate chunk ring");
  ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  void* map = ::mmap(nullptr, at.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) base::raise_os_error(errno, "mmap chunk ring");
  auto* base = static_cast<char*>(map);
  // Placement new starts the life of the header and the places, atomics included, inside the
  // mapping; each place begins in state 0, waiting for its chunk of round 0.
  auto* header = new (base) Header();
  for (std::size_t i = 0; i < slots; ++i) new (base + at.places_at + i * sizeof(Place)) Place();
  header->shards = shards;
  header->slots = slots;
  header->capacity = capacity;
  header->chunk_size = chunk_size;
  header->part_size = part.size();
  std::memcpy(header->part, part.data(), part.size());
  std::atomic_thread_fence(std::memory_order_release);
  header->magic = kRingMagic;
  ChunkRing ring(std::move(fd), map, at.size, true);
  // Only the maker's ring gets these entries, and put() indexes them, so put() may be called on a
  // ring from create() but not on one from adopt().
  ring.used_.assign(slots, 0);
  return ring;
}

ChunkRing ChunkRing::adopt(int raw) {
  // Owned from the first line on, so the descriptor is closed on every throw below.
  platform::Fd fd(raw);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) < sizeof(Header)) {
    base::raise_os_error(EINVAL, "not a chunk ring");
  }
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) base::raise_os_error(errno, "mmap chunk ring");
  // Built before the checks so that a throw from them unmaps the memory through the destructor.
  ChunkRing ring(std::move(fd), map, size, false);
  const auto* header = static_cast<const Header*>(map);
  // The layout is computed again from the stored slots and capacity and must come to exactly the
  // mapped size, because place() and bytes_of() take their offsets from these fields.
  const bool sane = header->magic == kRingMagic && header->shards >= 1 &&
                    header->shards <= RING_MAX_SHARDS && header->capacity > 0 &&
                    header->slots == static_cast<std::uint64_t>(header->shards) * RING_DEPTH &&
                    header->part_size <= kPartMax &&
                    layout_of<Header, Place>(header->slots, header->capacity).size == size;
  if (!sane) base::raise_os_error(EINVAL, "not a chunk ring");
  return ring;
}

ChunkRing::ChunkRing(platform::Fd fd, void* map, std::size_t size, bool maker)
    : fd_(std::move(fd)), map_(map), size_(size), maker_(maker) {}

// The null map_ marks the source as empty: its release() does nothing, but its other methods read
// the header through map_, so it may only be destroyed or assigned to.
ChunkRing::ChunkRing(ChunkRing&& other) noexcept
    : fd_(std::move(other.fd_)),
      map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      maker_(other.maker_),
      claimed_(other.claimed_),
      used_(std::move(other.used_)) {}

ChunkRing& ChunkRing::operator=(ChunkRing&& other) noexcept {
  if (this != &other) {
    // Must come before the members are replaced: wiping the old mapping needs the old map_, maker_
    // and used_.
    release();
    fd_ = std::move(other.fd_);
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    maker_ = other.maker_;
    claimed_ = other.claimed_;
    used_ = std::move(other.used_);
  }
  return *this;
}

ChunkRing::~ChunkRing() {
  release();
}

void ChunkRing::release() noexcept {
  if (map_ == nullptr) return;
  // Wiping comes before munmap, as bytes_of() reads the header in the mapping. Only the used
  // length of each place is overwritten, so bytes no chunk reached are left untouched.
  if (maker_) {
    for (std::size_t i = 0; i < used_.size(); ++i)
      base::cleanse(bytes_of(static_cast<std::int64_t>(i)), used_[i]);
  }
  ::munmap(map_, size_);
  map_ = nullptr;
}

std::int64_t ChunkRing::shards() const {
  return static_cast<const Header*>(map_)->shards;
}

std::size_t ChunkRing::capacity() const {
  return static_cast<const Header*>(map_)->capacity;
}

bool ChunkRing::holds(std::string_view part, std::size_t chunk_size) const {
  const auto* header = static_cast<const Header*>(map_);
  return header->chunk_size == chunk_size &&
         std::string_view(header->part, header->part_size) == part;
}

ChunkRing::Place& ChunkRing::place(std::int64_t index) const {
  const auto* header = static_cast<const Header*>(map_);
  // The cast to unsigned suits indexes from 0 up only; put() and take() refuse negative ones
  // before they get here.
  const std::size_t slot = static_cast<std::uint64_t>(index) % header->slots;
  const Layout at = layout_of<Header, Place>(header->slots, header->capacity);
  return *std::launder(
      reinterpret_cast<Place*>(static_cast<char*>(map_) + at.places_at + slot * sizeof(Place)));
}

char* ChunkRing::bytes_of(std::int64_t index) const {
  const auto* header = static_cast<const Header*>(map_);
  const std::size_t slot = static_cast<std::uint64_t>(index) % header->slots;
  const Layout at = layout_of<Header, Place>(header->slots, header->capacity);
  return static_cast<char*>(map_) + at.bytes_at + slot * header->capacity;
}

bool ChunkRing::put(std::int64_t index, std::string_view bytes, const std::vector<RowStep>& gap,
                    const std::atomic<bool>& stop) {
  auto& header = *static_cast<Header*>(map_);
  if (index < 0 || bytes.size() > header.capacity ||
      gap.size() > static_cast<std::size_t>(header.shards - 1)) {
    bad_message();
  }
  const auto round = static_cast<std::uint32_t>(static_cast<std::uint64_t>(index) / header.slots);
  Place& p = place(index);
  for (;;) {
    // Read before the state: a take that lands between the two reads changes the counter, so the
    // wait below returns at once instead of sleeping through the wake.
    const std::uint32_t seen = header.takes.load(std::memory_order_acquire);
    if (p.state.load(std::memory_order_acquire) == 2 * round) break;
    if (stop.load(std::memory_order_acquire)) return false;
    wait_while(header.takes, seen);
  }
  // Bytes and fields may be written freely here, since the owner does not read them until the
  // state turns odd.
  std::memcpy(bytes_of(index), bytes.data(), bytes.size());
  p.length = bytes.size();
  p.index = index;
  p.gap_count = static_cast<std::uint32_t>(gap.size());
  for (std::size_t i = 0; i < gap.size(); ++i) {
    p.gap[i] = Place::Step{gap[i].numbered.value_or(0), gap[i].unnumbered,
                           static_cast<std::uint8_t>(gap[i].numbered.has_value())};
  }
  std::size_t& used = used_[static_cast<std::uint64_t>(index) % header.slots];
  // The maximum is kept because a shorter chunk covers only the front of a longer one: after 900
  // and then 300 bytes, 900 must still be wiped.
  used = std::max(used, bytes.size());
  // The release store publishes everything written above to the acquire load in take(), so it has
  // to stay last before the bump.
  p.state.store(2 * round + 1, std::memory_order_release);
  bump(header.events);
  return true;
}

void ChunkRing::end(std::int64_t total) {
  auto& header = *static_cast<Header*>(map_);
  header.total.store(total, std::memory_order_release);
  bump(header.events);
}

// Chunks put before `from` can still be taken, as take() looks at the place before it looks at
// this mark.
void ChunkRing::give_up(std::int64_t from) {
  auto& header = *static_cast<Header*>(map_);
  header.given_up.store(from, std::memory_order_release);
  bump(header.events);
}

void ChunkRing::wake_feeder() {
  bump(static_cast<Header*>(map_)->takes);
}

ChunkRing::Taken ChunkRing::take(std::int64_t index, std::string& bytes) {
  auto& header = *static_cast<Header*>(map_);
  if (index < 0) bad_message();
  const auto round = static_cast<std::uint32_t>(static_cast<std::uint64_t>(index) / header.slots);
  Place& p = place(index);
  for (;;) {
    const std::uint32_t seen = header.events.load(std::memory_order_acquire);
    const std::uint32_t state = p.state.load(std::memory_order_acquire);
    if (state == 2 * round + 1) {
      // The lengths come from shared memory, so they are checked before they bound the loop and
      // the copy.
      if (p.index != index || p.length > header.capacity ||
          p.gap_count > static_cast<std::uint32_t>(header.shards - 1)) {
        bad_message();
      }
      Taken taken;
      taken.at = index;
      for (std::uint32_t i = 0; i < p.gap_count; ++i) {
        RowStep step;
        if (p.gap[i].has_number != 0) step.numbered = p.gap[i].numbered;
        step.unnumbered = p.gap[i].unnumbered;
        taken.gap.push_back(step);
      }
      // Wiped before the assign, which may move to a larger buffer and free the old one with its
      // text still in it.
      base::cleanse_capacity(bytes);
      bytes.assign(bytes_of(index), p.length);
      // 2r + 2 is the waiting state of the next round, so this store frees the place; it must
      // follow the copy, or the feeder could overwrite bytes still being read.
      p.state.store(2 * round + 2, std::memory_order_release);
      bump(header.takes);
      return taken;
    }
    // Neither waiting for this chunk nor holding it, as when a chunk is asked for a second time.
    if (state != 2 * round) bad_message();
    const std::int64_t total = header.total.load(std::memory_order_acquire);
    // A chunk put since the state was read is not mistaken for the end, because its index lies
    // below both marks; the changed events counter then cuts the wait short.
    if (total >= 0 && index >= total) return Taken{Taken::Kind::END, total, {}};
    const std::int64_t given_up = header.given_up.load(std::memory_order_acquire);
    if (given_up >= 0 && index >= given_up) return Taken{Taken::Kind::GIVEN_UP, given_up, {}};
    wait_while(header.events, seen);
  }
}

// ---- RingFeeder --------------------------------------------------------------------

RingFeeder::RingFeeder(ChunkRing& ring, std::unique_ptr<io::ByteSource> member,
                       std::size_t chunk_size)
    : ring_(ring), member_(std::move(member)), chunk_size_(chunk_size) {
  // Started in the body, once the members run() uses are set; `thread_` is also declared last.
  thread_ = std::thread([this] { run(); });
}

RingFeeder::~RingFeeder() {
  // The flag is set before the wake, so a feeder roused in put() finds it. A read under way is
  // finished first, and the ring must outlive the join.
  stop_.store(true, std::memory_order_release);
  ring_.wake_feeder();
  if (thread_.joinable()) thread_.join();
}

void RingFeeder::run() noexcept {
  platform::name_this_thread("morva-feed");
  // Lives outside the try so that the catch can name the chunk at which the work failed.
  std::int64_t index = 0;
  try {
    const auto before = static_cast<std::size_t>(ring_.shards() - 1);
    SegmentReader reader(*member_, sheetdata_start(), "row>", chunk_size_);
    // The steps of the last chunks, the latest at the back: a chunk's owner
    // skipped up to `before` of them since its own last one.
    std::deque<RowStep> recent;
    std::vector<RowStep> gap;
    for (;; ++index) {
      if (stop_.load(std::memory_order_acquire)) return;
      std::optional<std::string> segment = reader.next();
      // The index equals the number of chunks put so far, 0 for a part without any.
      if (!segment) return ring_.end(index);
      const base::ScopedCleanse wipe(*segment);
      // Too long for a place: the processes cut it, and the rest, themselves.
      if (segment->size() > ring_.capacity()) return ring_.give_up(index);
      // With 3 shards `before` is 2: chunk 0 carries no steps, chunk 1 that of chunk 0, and chunk
      // 5 those of 3 and 4.
      const auto skipped = std::min(static_cast<std::size_t>(index), before);
      gap.assign(recent.end() - static_cast<std::ptrdiff_t>(skipped), recent.end());
      if (!ring_.put(index, *segment, gap, stop_)) return;
      // Added after the put, since a chunk's own step matters only to later chunks. With a single
      // shard nothing is skipped and no steps are kept.
      if (before > 0) {
        recent.push_back(row_step(*segment));
        if (recent.size() > before) recent.pop_front();
      }
      base::cleanse_capacity(*segment);
      reader.reuse(std::move(*segment));
    }
  } catch (...) {
    // A read or cut that failed: the processes meet the failure in their
    // own cut, where a process cutting alone would.
    ring_.give_up(index);
  }
}

// ---- RingChunks --------------------------------------------------------------------

RingChunks::RingChunks(ChunkRing& ring, std::int64_t shard, CutHere cut_here)
    : ring_(ring), shards_(ring.shards()), cut_here_(std::move(cut_here)), next_own_(shard) {
  // The first own chunk is the shard number itself and each next one lies `shards_` further: shard
  // 1 of 3 takes 1, 4, 7.
  if (shard < 0 || shard >= shards_) bad_message();
}

RingChunks::~RingChunks() {
  base::cleanse_capacity(spare_);
  for (ShardChunk& chunk : ready_) base::cleanse_capacity(chunk.bytes);
}

std::optional<ShardChunk> RingChunks::next() {
  for (;;) {
    // Once the local cut has begun, the ring is not asked again.
    if (cut_) {
      while (std::optional<ShardChunk> chunk = cut_->next()) {
        // What the ring handed out already is passed over.
        if (chunk->index < next_index_) {
          if (chunk->own) cut_->give_back(std::move(chunk->bytes));
          continue;
        }
        next_index_ = chunk->index + 1;
        return chunk;
      }
      return std::nullopt;
    }
    if (!ready_.empty()) {
      ShardChunk chunk = std::move(ready_.back());
      ready_.pop_back();
      next_index_ = chunk.index + 1;
      return chunk;
    }
    // With 9 chunks, shard 1 of 3 hands out 7, learns of the end when it asks for 10, then gives
    // chunk 8 with its index alone.
    if (total_) {
      if (next_index_ >= *total_) return std::nullopt;
      ShardChunk after;
      after.index = next_index_++;
      return after;
    }
    std::string bytes = std::exchange(spare_, std::string());
    ChunkRing::Taken taken = ring_.take(next_own_, bytes);
    switch (taken.kind) {
      case ChunkRing::Taken::Kind::CHUNK: {
        // `ready_` is empty here, so `next_index_` stands just past the last own chunk and the gap
        // must fill the distance exactly: 1 step before chunk 1, then 2 before chunk 4.
        if (static_cast<std::int64_t>(taken.gap.size()) != next_own_ - next_index_) {
          base::cleanse_capacity(bytes);
          bad_message();
        }
        ShardChunk own;
        own.index = next_own_;
        own.own = true;
        own.bytes = std::move(bytes);
        // The own chunk goes in first so that it comes out last: for chunk 4 the pushes are 4, 3,
        // 2 and next() hands out 2, 3, 4.
        ready_.push_back(std::move(own));
        for (std::size_t i = taken.gap.size(); i-- > 0;) {
          ShardChunk skipped;
          skipped.index = next_index_ + static_cast<std::int64_t>(i);
          skipped.rows = taken.gap[i];
          ready_.push_back(std::move(skipped));
        }
        next_own_ += shards_;
        break;
      }
      case ChunkRing::Taken::Kind::END:
        spare_ = std::move(bytes);
        // An end before chunks already handed out contradicts the ring's order.
        if (taken.at < next_index_) bad_message();
        total_ = taken.at;
        break;
      case ChunkRing::Taken::Kind::GIVEN_UP:
        spare_ = std::move(bytes);
        cut_ = cut_here_();
        break;
    }
  }
}

void RingChunks::give_back(std::string bytes) noexcept {
  base::cleanse_capacity(bytes);
  if (cut_) return cut_->give_back(std::move(bytes));
  // The larger of the two buffers is kept for the next take; both are wiped by now, so the one let
  // go holds no text.
  if (bytes.capacity() > spare_.capacity()) spare_.swap(bytes);
}

}  // namespace morva::core::formats::sheets::xlsx
