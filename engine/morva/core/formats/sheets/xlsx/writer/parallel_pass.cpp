#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_text_notes.hpp"
#include "morva/core/formats/sheets/xlsx/writer/chunk_ring.hpp"
#include "morva/core/formats/sheets/xlsx/writer/decision_log.hpp"
#include "morva/core/formats/sheets/xlsx/writer/key_places.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_io.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "morva/core/progress.hpp"
#include "morva/platform/allocator.hpp"
#include "morva/platform/fd.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/read_ahead.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using Place = std::pair<std::int64_t, std::int64_t>;

// The pool of one pass over the open file's own input descriptor.
std::unique_ptr<platform::Pool> start_pool(SheetsFile& sf, std::size_t shards,
                                           const platform::SharedCounter& counter, int folder,
                                           int decisions, int ring = -1) {
  const auto* file = dynamic_cast<const io::FileSource*>(sf.input());
  // parallel_ok() saw a file on disk; a package read from memory never gets here.
  if (file == nullptr) raise_error(ErrorCode::INTERNAL, reason::WORKER_FAILED);
  try {
    return start_shard_pool(SHARD_POOL_ROLE, shards, *file, counter, folder, decisions, ring);
  } catch (const std::system_error&) {
    raise_error(ErrorCode::INTERNAL, reason::POOL_FAILED);
  }
}

platform::SharedCounter new_counter() {
  try {
    return platform::SharedCounter::create();
  } catch (const std::system_error&) {
    raise_error(ErrorCode::INTERNAL, reason::POOL_FAILED);
  }
}

// The part a pool reads, cut once, here, for every process of its first
// pass over it (chunk_ring.hpp): places of twice the chunk, so that only a
// row longer than a chunk sends the processes to cut the part themselves,
// as they do when no ring could be made. Its feeder is stopped before the
// ring goes.
class PartFeed {
 public:
  PartFeed(std::size_t shards, std::string part) : part_(std::move(part)) {
    if (shards < 2 || shards > static_cast<std::size_t>(RING_MAX_SHARDS)) return;
    try {
      ring_.emplace(ChunkRing::create(static_cast<std::int64_t>(shards), 2 * parallel_chunk(),
                                      part_, parallel_chunk()));
    } catch (const std::system_error&) {
      ring_.reset();
    }
  }
  // The ring to hand to the pool, or -1.
  int fd() const { return ring_ ? ring_->fd() : -1; }
  // Starts cutting the part into the ring.
  void start(SheetsFile& sf) {
    if (!ring_) return;
    package_ = sf.shared_package();
    try {
      feeder_ = std::make_unique<RingFeeder>(
          *ring_, std::make_unique<container::MemberSource>(package_->open(part_)),
          parallel_chunk());
    } catch (const std::system_error&) {
      ring_->give_up(0);  // no thread to feed it: each process cuts the part
    }
  }

 private:
  std::string part_;
  std::optional<ChunkRing> ring_;
  std::shared_ptr<const OoxmlPackage> package_;
  std::unique_ptr<RingFeeder> feeder_;
};

std::vector<ShardJob> jobs_for(const std::string& part, const SheetZones& zones,
                               std::size_t shards) {
  std::vector<ShardJob> jobs;
  for (std::size_t i = 0; i < shards; ++i) {
    jobs.push_back(ShardJob{part, zones, static_cast<std::int64_t>(i),
                            static_cast<std::int64_t>(shards), parallel_chunk()});
  }
  return jobs;
}

// How long the copy of a rewrite waits between two looks for whole chunks.
constexpr int COPY_POLL_MS = 10;
// The decisions of a big sheet handed to its processes at a time: the
// processes follow closely, and a record costs one write.
constexpr std::size_t LOG_ROWS = 1024;
// The decisions the decider hands over at a time, and the first values
// read ahead of it: each hand-over wakes the thread on its other side,
// which at 64 cost a big rewrite a tenth of its time.
constexpr std::size_t kDecidedBatch = 256;

// The part's last chunk with `tail` applied after its first end of the sheet
// data.
std::string with_tail(std::string bytes, const OnTail& tail) {
  if (!tail) return bytes;
  if (const auto m = sheetdata_end().search(bytes)) {
    const std::size_t cut = m->end();
    std::string rest = tail(std::string_view(bytes).substr(cut));
    bytes.resize(cut);
    bytes += rest;
    base::cleanse_capacity(rest);
  }
  return bytes;
}

// Submits `count` tasks made by `make` in order, each encoded and sent to
// its idle process before the next is made, so that one encoded task at a
// time is held (a task may hold a copy of a big table).
void submit_all(platform::Pool& pool, std::size_t count,
                const std::function<ShardTask(std::size_t)>& make) {
  for (std::size_t i = 0; i < count; ++i) {
    pool.submit(encode_task(make(i)));
    hand_out(pool);
  }
}

// The answers decoded side by side, in their order (the first failed
// task's error is raised here), each message let go once decoded: a big
// sheet's are tens of megabytes, and decoding their millions of entries
// alone would keep the other processors waiting.
template <typename Answer>
std::vector<Answer> decode_answers(std::vector<std::string> answers) {
  std::vector<std::optional<Answer>> decoded(answers.size());
  platform::run_parts(platform::processor_count(), answers.size(), [&](std::size_t i) {
    std::string& bytes = answers[i];
    {
      base::ScopedCleanse wipe(bytes);
      ShardAnswer answer = decode_answer(bytes);
      auto* typed = std::get_if<Answer>(&answer);
      if (!typed) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
      decoded[i].emplace(std::move(*typed));
    }
    std::string().swap(bytes);
  });
  std::vector<Answer> out;
  out.reserve(decoded.size());
  for (std::optional<Answer>& answer : decoded) out.push_back(std::move(*answer));
  return out;
}

// Runs one step: the tasks submitted, waited for, answers decoded.
template <typename Answer>
std::vector<Answer> run_step(platform::Pool& pool, platform::SharedCounter& counter,
                             CancelToken* cancel, std::vector<ShardTask> tasks,
                             std::int64_t scale) {
  submit_all(pool, tasks.size(),
             [&tasks](std::size_t i) { return std::exchange(tasks[i], ShardTask{}); });
  return decode_answers<Answer>(wait_pool(pool, counter, cancel, scale));
}

// The residual prescan of the whole part from the processes' pieces: counts
// summed, literal formulas in chunk order, the tail of the last chunk.
std::shared_ptr<const SheetPrescan> whole_prescan(std::vector<Collected>& answers) {
  auto whole = std::make_shared<SheetPrescan>();
  std::vector<std::pair<std::int64_t, SheetPrescan::Literal>> literals;
  for (Collected& answer : answers) {
    ShardPrescan& part = answer.prescan;
    whole->formulas += part.formulas;
    whole->hidden += part.hidden;
    if (part.tail) whole->tail = std::move(*part.tail);
    for (auto& item : part.literals) literals.push_back(std::move(item));
    part.literals.clear();
  }
  // Each process's literals come in its chunks' order: a stable sort by
  // chunk keeps the order within a chunk.
  std::stable_sort(literals.begin(), literals.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  whole->literals.reserve(literals.size());
  for (auto& [chunk, literal] : literals) whole->literals.push_back(std::move(literal));
  return whole;
}

std::string shard_tag() {
  unsigned char raw[6];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t r = ::getrandom(raw + got, sizeof raw - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      shard_os_error(errno);
    }
    got += static_cast<std::size_t>(r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned char b : raw) {
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag;
}

bool zones_equal(const SheetZones& a, const SheetZones& b) {
  return a.sheet_id == b.sheet_id && a.by_col == b.by_col && a.wide == b.wide;
}

}  // namespace

bool test_switch(const char* value) {
  return value != nullptr && std::string_view(value) == "1";
}

bool test_parallel() {
  static const bool on = test_switch(std::getenv("MORVA_TEST_PARALLEL"));
  return on;
}

std::size_t workers_for(std::uint64_t size, bool test, std::size_t processors) {
  const std::uint64_t least = test ? 1 : PARALLEL_MIN_BYTES;
  if (size < least) return 1;
  return std::max<std::size_t>(1, std::min(MAX_WORKERS, processors));
}

std::size_t workers_for(std::uint64_t size) {
  return workers_for(size, test_parallel(), platform::processor_count());
}

std::size_t parallel_chunk() {
  return test_parallel() ? TEST_CHUNK : PARALLEL_CHUNK;
}

bool parallel_ok(SheetsFile& sf, const SheetZones* zones, const std::string& part) {
  if (!sf.parallel) return false;
  if (sf.src().data) return false;
  if (!zones || zones->empty()) return false;
  // A missing member fails where the sequential pass opens it.
  const OoxmlPackage& pkg = sf.package();
  if (!pkg.has(part)) return false;
  // The processes read the file this process opened; bytes in memory stay here.
  if (dynamic_cast<const io::FileSource*>(sf.input()) == nullptr) return false;
  return workers_for(pkg.size(part)) > 1;
}

namespace {

// Waits at most `limit` for the pool's answers, handing out queued tasks;
// the pool's own failures are raised as the engine tells them.
void wait_on(platform::Pool& pool, std::chrono::milliseconds limit) {
  try {
    pool.wait_for(limit);
  } catch (const platform::ProcessLost& lost) {
    if (lost.signal() == SIGKILL) {
      raise_error(ErrorCode::OUT_OF_MEMORY, reason::POOL_PROCESS_KILLED);
    }
    raise_error(ErrorCode::INTERNAL, reason::POOL_PROCESS_LOST);
  } catch (const platform::FrameError&) {
    raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  } catch (const std::system_error&) {
    // The sockets themselves failed; a task's own OS error comes back in
    // its answer, not here.
    raise_error(ErrorCode::INTERNAL, reason::POOL_FAILED);
  }
}

// A pool waited for one look at a time: at every look the counter's growth
// (times `scale`) goes to `cancel` as progress and the token is checked, so
// a cancel is seen within a look even while the counter stands still.
class PoolWatch {
 public:
  PoolWatch(platform::Pool& pool, platform::SharedCounter& counter, CancelToken* cancel,
            std::int64_t scale)
      : pool_(pool), counter_(counter), cancel_(cancel), scale_(scale) {}

  // Waits at most `limit` for answers; true once every answer is in.
  bool look(std::chrono::milliseconds limit) {
    if (!pool_.ready()) wait_on(pool_, limit);
    if (cancel_) {
      const std::int64_t value = counter_.get();
      cancel_->check(value > said_ ? (value - said_) * scale_ : 0);
      said_ = std::max(said_, value);
    }
    return pool_.ready();
  }

 private:
  platform::Pool& pool_;
  platform::SharedCounter& counter_;
  CancelToken* cancel_;
  std::int64_t scale_;
  std::int64_t said_ = 0;
};

// A first occurrence as the collect pass keeps it: the key with its cell.
using KeyedFirst = std::pair<CacheKey, Entry>;

// The first occurrences of a rewrite reached by their addresses, which stay
// valid while others are popped from the front of the list that holds them.
class FirstsByPlace {
 public:
  using value_type = KeyedFirst;
  explicit FirstsByPlace(std::deque<KeyedFirst>& items) {
    at_.reserve(items.size());
    for (KeyedFirst& item : items) at_.push_back(&item);
  }
  std::size_t size() const { return at_.size(); }
  KeyedFirst& operator[](std::size_t i) const { return *at_[i]; }

 private:
  std::vector<KeyedFirst*> at_;
};

// First occurrences let go between two hand-backs of their memory to the
// system.
constexpr std::size_t LET_GO_EVERY = 16'384;

// A first cell's value as the replacement source is asked it, nullopt for an
// empty value. It is read ahead of its turn, so a failure to read it is kept
// to be raised in its turn, if that comes.
struct FirstValue {
  std::optional<LocatedValue> located;
  std::exception_ptr failure;
};

// The values of the first cells `items` hold, one per item in their order,
// read on a thread of their own ahead of the decisions. The thread is the
// only one that uses `ctx` until the sequence is closed.
template <typename Items, typename Item = typename Items::value_type>
base::Pull<FirstValue> first_values(SheetsFile& sf, SheetContext& ctx, Items& items,
                                    CacheKey Item::*key_of, Entry Item::*entry_of) {
  return platform::read_ahead(
      base::Pull<FirstValue>([&sf, &ctx, &items, key_of, entry_of,
                              at = std::size_t{0}]() mutable -> std::optional<FirstValue> {
        if (at == items.size()) return std::nullopt;
        const Item& item = items[at++];
        try {
          CellToken token = (item.*entry_of).token();
          Value value = cell_value(token, sf);
          if (value.is_empty()) return FirstValue{};
          return FirstValue{located(ctx, (item.*key_of).target_id, token, std::move(value)), {}};
        } catch (...) {
          return FirstValue{std::nullopt, std::current_exception()};
        }
      }),
      kDecidedBatch);
}

// The decision for the first cell of a key the memo does not know, taken as
// the sequential pass takes it: an empty value is remembered as such, any
// other is put to the replacement source once.
Decision first_decision(ReplacementSource& replacements, const FirstValue& value) {
  if (value.failure) std::rethrow_exception(value.failure);
  if (!value.located) return {Decision::Kind::EMPTY, {}, -1};
  std::optional<Value> fake = replacements.replacement_for(*value.located);
  if (!fake) return {Decision::Kind::KEEP, {}, -1};
  return {Decision::Kind::FAKE, fake->raw(), -1};
}

// Deciding alone: the first cells in file order, each key the memo does not
// know yet decided and, with `remember`, its key moved into the memo; the
// questions are those of phase 2 below (a key met again, here or on an
// earlier sheet, asks nothing), and nothing is prepared for a rewrite.
template <typename Items, typename Item = typename Items::value_type>
void decide_alone(SheetsFile& sf, SheetContext& ctx, ReplacementSource& replacements, Memo& memo,
                  Items& items, CacheKey Item::*key_of, Entry Item::*entry_of, bool remember) {
  if (remember) memo.reserve(memo.size() + items.size());
  base::Pull<FirstValue> values = first_values(sf, ctx, items, key_of, entry_of);
  std::int64_t looked = 0;
  for (Item& item : items) {
    if (sf.cancel && ++looked % CHECK_EVERY == 0) sf.cancel->check(0);
    const std::optional<FirstValue> value = values.next();
    if (!value) raise_error(ErrorCode::INTERNAL, reason::MISSING_DECISION);
    CacheKey& key = item.*key_of;
    if (!remember) {
      if (!memo.find(key)) (void)first_decision(replacements, *value);
      continue;
    }
    (void)memo.decide_once(std::move(key), [&] { return first_decision(replacements, *value); });
  }
  values.close();
}

}  // namespace

void hand_out(platform::Pool& pool) {
  wait_on(pool, std::chrono::milliseconds(0));
}

std::vector<std::string> wait_pool(platform::Pool& pool, platform::SharedCounter& counter,
                                   CancelToken* cancel, std::int64_t scale) {
  PoolWatch watch(pool, counter, cancel, scale);
  while (!watch.look(std::chrono::milliseconds(POLL_MS))) {
  }
  return pool.take();
}

struct ParallelCollect::State {
  State(SheetsFile& sf, SheetContext& ctx) : sf(sf), ctx(ctx), counter(new_counter()) {}

  SheetsFile& sf;
  SheetContext& ctx;
  std::size_t shards = 1;
  std::size_t rounds = 1;
  std::size_t round = 0;  // the next round to take
  platform::SharedCounter counter;
  std::optional<PartFeed> feed;
  std::unique_ptr<platform::Pool> pool;
  std::optional<PoolWatch> watch;
  std::optional<TextNotes> notes;
  // The first occurrences of the rounds taken, in file order, where the
  // candidates point (a deque keeps them in place as it grows), and where
  // each key's first lies.
  std::shared_ptr<CollectedSheet> kept = std::make_shared<CollectedSheet>();
  KeyPlaces seen;
  // How many samples of each (target, column) the candidates hold so far.
  std::map<std::pair<std::string, std::int64_t>, std::size_t> sampled;
  std::vector<PartCandidate> list;
  std::size_t at = 0;
  std::size_t calls = 0;
  bool done = false;

  void take_round();
  void keep_firsts();
};

namespace {

// A round of the parallel collect pass: this many of each process's chunks,
// so that the candidates of a big sheet come some tens of megabytes of
// worksheet at a time while the processes go on, and the last round, which
// this process takes in once they are done, is short (rounds of eight
// chunks made a 1M-row replay's collect a tenth longer).
constexpr std::int64_t ROUND_CHUNKS_PER_SHARD = 4;
// Candidates handed on between two looks at the pool, which hands the next
// round to a process that has answered one.
constexpr std::size_t HAND_OUT_EVERY = 1024;

}  // namespace

ParallelCollect::ParallelCollect(SheetsFile& sf, SheetContext& ctx)
    : state_(std::make_unique<State>(sf, ctx)) {
  if (!ctx.zones) raise_error(ErrorCode::INTERNAL, reason::WORKER_FAILED);
  State& st = *state_;
  const std::uint64_t size = sf.package().size(ctx.part);
  st.shards = workers_for(size);
  // The texts of every cell are noted on the way, once per part, for the
  // read of every text in the file that follows an export's collect pass.
  if (!sf.cell_texts.contains(ctx.part)) st.notes = text_notes(sf, ctx.sheet_id);
  const auto per_round = ROUND_CHUNKS_PER_SHARD * static_cast<std::int64_t>(st.shards);
  const auto chunks = static_cast<std::int64_t>(size / parallel_chunk()) + 1;
  st.rounds = static_cast<std::size_t>((chunks + per_round - 1) / per_round);
  std::vector<ShardJob> jobs = jobs_for(ctx.part, *ctx.zones, st.shards);
  st.feed.emplace(st.shards, ctx.part);
  st.pool = start_pool(sf, st.shards, st.counter, -1, -1, st.feed->fd());
  try {
    // Every round of every process at once: each process takes its next
    // round as soon as it has answered one.
    submit_all(*st.pool, st.rounds * st.shards, [&](std::size_t k) {
      const auto r = static_cast<std::int64_t>(k / st.shards);
      const bool last = k / st.shards + 1 == st.rounds;
      return ShardTask{
          CollectTask{jobs[k % st.shards], static_cast<std::int64_t>(detect::SAMPLE_SIZE), st.notes,
                      sf.residual_prescans, r * per_round, last ? -1 : (r + 1) * per_round}};
    });
    st.feed->start(sf);
  } catch (...) {
    st.pool->terminate();
    if (sf.cancel) sf.cancel->stopped();
    throw;
  }
  st.watch.emplace(*st.pool, st.counter, sf.cancel, 1);
}

ParallelCollect::~ParallelCollect() {
  if (state_ && state_->pool) state_->pool->terminate();
}

const PartCandidate* ParallelCollect::next() {
  State& st = *state_;
  try {
    for (;;) {
      if (st.at < st.list.size()) {
        if (st.pool && ++st.calls % HAND_OUT_EVERY == 0) hand_out(*st.pool);
        return &st.list[st.at++];
      }
      if (st.round == st.rounds) {
        st.keep_firsts();
        return nullptr;
      }
      st.take_round();
    }
  } catch (...) {
    if (st.pool) {
      st.watch.reset();
      st.pool->terminate();
      st.pool.reset();
      if (st.sf.cancel) st.sf.cancel->stopped();
    }
    throw;
  }
}

void ParallelCollect::State::take_round() {
  const std::size_t from = round * shards;
  const auto round_in = [&] {
    for (std::size_t k = from; k < from + shards; ++k)
      if (!pool->answered(k)) return false;
    return true;
  };
  while (!round_in()) (void)watch->look(std::chrono::milliseconds(POLL_MS));
  std::vector<std::string> bytes;
  for (std::size_t k = from; k < from + shards; ++k) bytes.push_back(pool->take_answer(k));
  std::vector<Collected> answers = decode_answers<Collected>(std::move(bytes));
  const bool last = ++round == rounds;
  if (last) {
    // Idle by now: stopped the same way.
    watch.reset();
    pool->terminate();
    pool.reset();
    if (sf.residual_prescans) sf.prescans[ctx.part] = whole_prescan(answers);
    if (notes) {
      std::vector<std::optional<CellTexts>> noted;
      for (Collected& answer : answers) noted.push_back(std::move(answer.texts));
      if (auto whole = whole_cell_texts(std::move(noted)))
        sf.cell_texts[ctx.part] = std::move(whole);
    }
  }

  // The round's first occurrences, less the keys an earlier round met: the
  // processes' lists merged in file order, keys compared in place, before
  // any entry is moved (a short text lives inside its key), and only the
  // part's first of each key moved, once.
  auto& firsts = kept->firsts;
  const std::size_t start = firsts.size();
  const auto key_at = [&firsts](std::uint32_t place) { return CacheKeyRef(firsts[place].first); };
  // Each process lists its first cells in the order of its chunks.
  for (const Collected& answer : answers) {
    if (!std::is_sorted(
            answer.firsts.begin(), answer.firsts.end(),
            [](const auto& a, const auto& b) { return a.second.place() < b.second.place(); }))
      raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  }
  constexpr std::size_t kAhead = 16;
  std::vector<std::pair<CacheKey, Entry>*> merged;
  std::vector<std::size_t> at_answer(answers.size(), 0);
  for (;;) {
    std::size_t pick = answers.size();
    for (std::size_t a = 0; a < answers.size(); ++a) {
      if (at_answer[a] == answers[a].firsts.size()) continue;
      if (pick == answers.size() || answers[a].firsts[at_answer[a]].second.place() <
                                        answers[pick].firsts[at_answer[pick]].second.place()) {
        pick = a;
      }
    }
    if (pick == answers.size()) break;
    auto& list = answers[pick].firsts;
    std::size_t& at = at_answer[pick];
    merged.push_back(&list[at++]);
    // Each list is read once, far too long for the cache: its next heads
    // are asked for ahead of their turn.
    if (at + kAhead < list.size()) __builtin_prefetch(&list[at + kAhead].second);
  }
  // The table of the keys met is far larger than the cache: each key's slot
  // is asked for a few keys ahead of its turn, so that its miss overlaps
  // with the work on the keys between.
  std::vector<std::uint64_t> hashes(merged.size());
  for (std::size_t i = 0; i < merged.size(); ++i)
    hashes[i] = KeyPlaces::hash_of(CacheKeyRef(merged[i]->first));
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i + kAhead < merged.size()) seen.prefetch(hashes[i + kAhead]);
    const auto place = static_cast<std::uint32_t>(firsts.size());
    if (seen.add(CacheKeyRef(merged[i]->first), hashes[i], place, key_at) == place)
      firsts.push_back(std::move(*merged[i]));
  }

  // The round's samples: each column's first ones until it has its share.
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::pair<Entry, CacheKey>>> columns;
  for (Collected& answer : answers) {
    for (auto& [pair, list] : answer.samples) {
      auto& into = columns[pair];
      for (auto& item : list) into.push_back(std::move(item));
    }
    // Each answer's lists go as soon as they are taken over.
    answer = Collected{};
  }
  answers.clear();
  std::vector<std::pair<CacheKey, Entry>> samples;
  for (auto& [pair, list] : columns) {
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.first.place() < b.first.place(); });
    std::size_t& taken = sampled[pair];
    const std::size_t take = std::min(list.size(), detect::SAMPLE_SIZE - taken);
    taken += take;
    for (std::size_t i = 0; i < take; ++i) {
      samples.emplace_back(std::move(list[i].second), std::move(list[i].first));
    }
  }
  columns.clear();
  std::sort(samples.begin(), samples.end(),
            [](const auto& a, const auto& b) { return a.second.place() < b.second.place(); });

  // The candidates: the first occurrences and the samples, once each, in
  // file order.
  list.clear();
  at = 0;
  list.reserve(firsts.size() - start + samples.size());
  const auto later_sample = [this](std::pair<CacheKey, Entry>& sample) {
    list.push_back(
        PartCandidate{nullptr, std::make_unique<std::pair<CacheKey, Entry>>(std::move(sample))});
  };
  std::size_t s = 0;
  for (std::size_t i = start; i < firsts.size(); ++i) {
    const std::pair<CacheKey, Entry>& first = firsts[i];
    const Place place = first.second.place();
    for (; s < samples.size() && samples[s].second.place() < place; ++s) later_sample(samples[s]);
    if (s < samples.size() && samples[s].second.place() == place) ++s;
    list.push_back(PartCandidate{&first, nullptr});
  }
  for (; s < samples.size(); ++s) later_sample(samples[s]);
}

void ParallelCollect::State::keep_firsts() {
  if (done) return;
  done = true;
  list.clear();
  seen.clear();
  kept->zones = *ctx.zones;
  // Kept for the rewrite pass, unless the part already keeps the first occurrences of
  // other zones: those are the collect pass's, and a read of other zones in between
  // (every value of the file, to keep the fakes apart from the values
  // outside the zones) must neither replace them nor be kept beside them.
  const auto before = sf.collected.find(ctx.part);
  if (before == sf.collected.end() || zones_equal(before->second->zones, *ctx.zones)) {
    sf.collected[ctx.part] = std::move(kept);
  }
  kept.reset();
}

CellDigest::Total parallel_sheet(SheetsFile& sf, const std::string& name, SheetContext& ctx,
                                 ReplacementSource& replacements, SharedStringBook& book,
                                 Memo& memo, const SheetRenames* renames,
                                 const std::filesystem::path& work, io::ByteSink& sink,
                                 const OnTail& tail, bool decisions_only, bool memo_read_later) {
  // Preparation: no process and no file yet.
  if (!ctx.zones) raise_error(ErrorCode::INTERNAL, reason::WORKER_FAILED);
  const SheetZones& zones = *ctx.zones;
  const std::size_t shards = workers_for(sf.package().size(name));
  std::shared_ptr<CollectedSheet> starts;
  if (auto it = sf.collected.find(name); it != sf.collected.end()) {
    starts = std::move(it->second);
    sf.collected.erase(it);
  }
  const bool reuse = starts && zones_equal(starts->zones, zones);
  // Deciding alone from the collect pass's first occurrences needs no process
  // and no file. They are the part's, each key once: what the memo is not
  // asked for later, it need not keep.
  if (decisions_only && reuse) {
    try {
      decide_alone(sf, ctx, replacements, memo, starts->firsts, &KeyedFirst::first,
                   &KeyedFirst::second, memo_read_later);
    } catch (...) {
      if (sf.cancel) sf.cancel->stopped();
      throw;
    }
    return 0;
  }
  platform::SharedCounter counter = new_counter();
  const std::vector<ShardJob> jobs = jobs_for(name, zones, shards);
  const std::string tag = shard_tag();
  std::vector<std::filesystem::path> files;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < shards; ++i) {
    names.push_back(std::string(SHARD_PREFIX) + tag + "-" + std::to_string(i));
    files.push_back(work / names.back());
  }
  // The shard folder, opened once: the processes create their files in it by
  // name and can reach nothing outside it.
  const platform::Fd folder(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) shard_os_error(errno);
  DecisionLog log;
  PartFeed feed(shards, name);
  std::unique_ptr<platform::Pool> pool =
      start_pool(sf, shards, counter, folder.get(), log.fd(), feed.fd());
  feed.start(sf);

  std::vector<Rewritten> rewritten;
  // What counting a key's cells needs once the processes have answered, by
  // the key's place in the table: its target, whether its cells are
  // replaced, and whether its first cell was already counted when it was
  // decided here.
  struct Counted {
    std::size_t target;  // in `targets`
    bool replaced;
    bool fresh;
  };
  std::vector<Counted> counted;
  std::vector<std::string> targets;
  try {
    // Phase 1: the first occurrences, (key, entry) in file order: kept from
    // the collect pass, or found now. The kept ones are taken over as they
    // are: a copy would hold a big sheet's hundreds of thousands twice, and
    // the memory of the first is not given back to the system at once.
    decltype(CollectedSheet::firsts) firsts;
    bool reused = false;
    if (reuse) {
      firsts = std::move(starts->firsts);
      counter.set(0);
      reused = true;
    } else {
      std::vector<ShardTask> tasks;
      for (const ShardJob& job : jobs) tasks.emplace_back(FirstsTask{job});
      for (Firsts& answer : run_step<Firsts>(*pool, counter, sf.cancel, std::move(tasks), 1)) {
        for (FirstItem& item : answer.found)
          firsts.emplace_back(std::move(item.key), std::move(item.entry));
      }
      std::sort(firsts.begin(), firsts.end(),
                [](const auto& a, const auto& b) { return a.second.place() < b.second.place(); });
    }
    starts.reset();
    if (decisions_only) {
      // Each process's firsts are its own: a key may come again from the next.
      decide_alone(sf, ctx, replacements, memo, firsts, &KeyedFirst::first, &KeyedFirst::second,
                   true);
      firsts.clear();
      pool->join();
      remove_files(files);
      return 0;
    }

    // Phases 2 and 3 side by side: the processes start on the rewrite at
    // once, and each zone cell waits in its process only until the decision
    // of its key is in the log.
    const bool date1904 = sf.inventory().date1904;
    std::optional<std::map<std::string, std::string>> given;
    if (renames && !renames->empty()) given = renames->given();
    counter.set(0);
    {
      // What every process gets alike is encoded once; each task is that
      // behind its own job and file. Renames name the user's sheets.
      std::string shared =
          encode_rewrite_shared(RewriteTask{{}, book.present(), given, date1904, {}});
      const base::ScopedCleanse wipe_shared(shared);
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        pool->submit(encode_rewrite_task(jobs[i], names[i], shared));
        hand_out(*pool);
      }
    }

    ChunkFeed feed(folder.get(), names);
    // The chunk taken last is written once the next one shows that it is
    // not the part's last, which gets the tail. Chunk bytes are cleansed
    // however the copy ends.
    std::string held;
    base::ScopedCleanse wipe_held(held);
    std::int64_t next = 0;
    auto copy_whole_chunks = [&] {
      while (std::optional<std::string> bytes = feed.take(next)) {
        base::ScopedCleanse wipe(*bytes);
        if (sf.cancel) sf.cancel->check(0);
        if (next > 0) sink.write(held);
        held.swap(*bytes);
        ++next;
      }
    };
    PoolWatch watch(*pool, counter, sf.cancel, reused ? 2 : 1);

    // Phase 2: decisions in file order, as the sequential pass meets them,
    // into the log the processes read: one row per key of the sheet, the
    // rows published every LOG_ROWS with the place of the first not yet
    // decided. The collect pass's firsts hold each key once; the processes'
    // own firsts of phase 1 may hold a key several times, and `decided`
    // skips the later ones. It looks at the firsts' own keys, which stay put
    // until the end.
    //
    // The keys are decided on a thread of their own, a few hundred ahead of
    // this one, which files the decisions and hands the processes' output
    // on. The decider alone asks the replacement source and fills the memo;
    // a decision, once handed over, is only read there.
    DecisionTable rows;
    memo.reserve(memo.size() + firsts.size());
    struct Decided {
      KeyedFirst* item;
      Decision* decision;
      bool fresh;
    };
    std::unordered_set<CacheKeyRef, CacheKeyHash, CacheKeyEqual> decided;
    if (!reused) decided.reserve(firsts.size());
    std::size_t looked = 0;
    FirstsByPlace by_place(firsts);
    base::Pull<FirstValue> values =
        first_values(sf, ctx, by_place, &KeyedFirst::first, &KeyedFirst::second);
    base::Pull<Decided> decisions = platform::read_ahead(
        base::Pull<Decided>([&]() -> std::optional<Decided> {
          while (looked < by_place.size()) {
            KeyedFirst& item = by_place[looked++];
            const std::optional<FirstValue> value = values.next();
            if (!value) raise_error(ErrorCode::INTERNAL, reason::MISSING_DECISION);
            // A large sheet has a million first occurrences or more: a cancel
            // must not wait for all their fakes. The decider only looks at
            // the flag; this thread raises the cancel below.
            if (sf.cancel && looked % CHECK_EVERY == 0 && sf.cancel->cancelled())
              return std::nullopt;
            if (!reused && !decided.insert(CacheKeyRef(item.first)).second) continue;
            const auto [decision, fresh] =
                memo.decide_once(item.first, [&] { return first_decision(replacements, *value); });
            return Decided{&item, decision, fresh};
          }
          return std::nullopt;
        }),
        kDecidedBatch);
    std::size_t let_go = 0;
    while (std::optional<Decided> next = decisions.next()) {
      // The threads ahead reach the items from this one on by their
      // addresses alone, so the collect pass's before it go now, not after
      // the last is filed: a big sheet's hundreds of thousands would stay
      // beside the rewrite. The allocator keeps freed memory for this
      // thread's next allocations unless told to give it back. (The
      // processes' own firsts stay: `decided` looks at their keys.)
      if (reused) {
        for (; !firsts.empty() && &firsts.front() != next->item; firsts.pop_front()) {
          if (++let_go % LET_GO_EVERY == 0) platform::give_back_freed_memory();
        }
      }
      const auto& [key, first] = *next->item;
      Decision* decision = next->decision;
      const bool fresh = next->fresh;
      if (rows.size() >= LOG_ROWS) {
        log.publish(rows, log_place(first.chunk, first.offset));
        // What the processes have rewritten meanwhile goes on to the sink,
        // and their progress to the job.
        copy_whole_chunks();
        (void)watch.look(std::chrono::milliseconds(0));
      }
      const auto target = std::find(targets.begin(), targets.end(), key.target_id);
      counted.push_back({static_cast<std::size_t>(target - targets.begin()),
                         decision->kind == Decision::Kind::FAKE, fresh});
      if (target == targets.end()) targets.push_back(key.target_id);
      WireDecision entry;
      switch (decision->kind) {
        case Decision::Kind::EMPTY:
          entry.code = WireDecision::Code::EMPTY;
          break;
        case Decision::Kind::KEEP:
          entry.code = WireDecision::Code::KEEP;
          break;
        case Decision::Kind::FAKE:
          entry.code = WireDecision::Code::FAKE;
          entry.fake = decision->fake;
          if (const auto* text = std::get_if<std::string>(&decision->fake);
              text && book.present() && key.type != CellType::INLINE_STRING) {
            if (decision->shared_index < 0) decision->shared_index = book.assign(*text);
            entry.shared = decision->shared_index;
          }
          break;
      }
      rows.add(key, entry);
    }
    decisions.close();
    values.close();
    if (sf.cancel) sf.cancel->check(0);
    log.publish(rows, EVERY_CELL);
    // Given back now: the processes hold the decisions as well.
    decided = {};
    firsts = {};

    // Phase 3: the rest of the rewrite, each chunk copied into the sink as
    // soon as its process has written it whole: the output's compression
    // runs beside the processes.
    while (!watch.look(std::chrono::milliseconds(COPY_POLL_MS))) copy_whole_chunks();
    rewritten = decode_answers<Rewritten>(pool->take());
    copy_whole_chunks();
    std::int64_t chunks = 0;
    for (const Rewritten& answer : rewritten) chunks += std::ssize(answer.chunks);
    // Every chunk an answer names is whole by now.
    if (next != chunks) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
    if (next > 0) {
      std::string last_chunk = with_tail(std::move(held), tail);
      base::ScopedCleanse wipe(last_chunk);
      sink.write(last_chunk);
    }
  } catch (...) {
    if (pool) pool->terminate();
    remove_files(files);
    if (sf.cancel) sf.cancel->stopped();
    throw;
  }
  pool->join();

  try {
    remove_files(files);
    CellDigest digest;
    for (Rewritten& answer : rewritten) {
      digest.merge(answer.digest);
      book.add_refs(answer.refs);
      answer.referenced.each([&book](std::int64_t index) { book.note_referenced(index); });
      for (const auto& [slot, n] : answer.occurrences) {
        // Every key of the sheet has its place in the table.
        if (slot >= std::ssize(counted)) raise_error(ErrorCode::INTERNAL, reason::MISSING_DECISION);
        Counted& key = counted[static_cast<std::size_t>(slot)];
        std::int64_t times = n;
        if (key.fresh) {
          --times;
          key.fresh = false;
        }
        for (; times > 0; --times) replacements.repeat(targets[key.target], key.replaced);
      }
    }
    return digest.total();
  } catch (...) {
    remove_files(files);
    throw;
  }
}

ChunkFeed::ChunkFeed(int folder, std::vector<std::string> names)
    : folder_(folder), names_(std::move(names)), files_(names_.size()) {}

std::optional<std::string> ChunkFeed::take(std::int64_t n) {
  if (files_.empty() || n < 0) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  const auto at = static_cast<std::size_t>(n % static_cast<std::int64_t>(files_.size()));
  File& file = files_[at];
  if (!file.fd) {
    file.fd.reset(::openat(folder_, names_[at].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.fd) {
      if (errno == ENOENT) return std::nullopt;  // its process has not begun
      shard_os_error(errno);
    }
  }
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) shard_os_error(errno);
  // A process writes each chunk with its header in one go and never
  // rewrites a byte: what lies below the file's size is final.
  const std::int64_t size = st.st_size;
  const auto header_end = file.offset + static_cast<std::int64_t>(CHUNK_HEADER_BYTES);
  if (size < header_end) return std::nullopt;
  const auto [index, length] =
      decode_chunk_header(read_at(file.fd.get(), file.offset, CHUNK_HEADER_BYTES));
  if (index != n) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  if (size - header_end < length) return std::nullopt;
  std::string bytes = read_at(file.fd.get(), header_end, static_cast<std::size_t>(length));
  file.offset = header_end + length;
  return bytes;
}

void remove_files(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      shard_os_error(ec.value());
    }
  }
}

}  // namespace morva::core::formats::sheets::xlsx
