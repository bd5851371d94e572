#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/cells/shard_chunks.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_rewrite.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_text_notes.hpp"
#include "morva/core/formats/sheets/xlsx/writer/chunk_ring.hpp"
#include "morva/core/formats/sheets/xlsx/writer/decision_log.hpp"
#include "morva/core/formats/sheets/xlsx/writer/key_places.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_io.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"
#include "morva/core/io/private_files.hpp"
#include "morva/core/procwatch.hpp"
#include "morva/core/progress.hpp"
#include "morva/platform/allocator.hpp"
#include "morva/platform/fd.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/process.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

void count(const ShardInput& in, std::int64_t n) {
  if (in.counter && n > 0) in.counter->add(n);
}

// A process's chunks of a part, inflated and cut here.
class CutAlone final : public ChunkStream {
 public:
  CutAlone(std::shared_ptr<const io::RandomSource> input, const ShardJob& job)
      : pkg_(std::move(input)),
        member_(pkg_.open(job.part)),
        chunks_(member_, static_cast<std::size_t>(job.chunk_size), job.shards, job.shard, false) {}
  std::optional<ShardChunk> next() override { return chunks_.next(); }
  void give_back(std::string bytes) noexcept override { chunks_.give_back(std::move(bytes)); }

 private:
  OoxmlPackage pkg_;
  container::MemberSource member_;
  ShardChunks chunks_;
};

// The chunks of a pass over the part: from the pool's ring, which holds
// them cut once for every process, for the first pass that asks (cut here
// from where the ring's feeder gave up), else cut here.
std::unique_ptr<ChunkStream> part_chunks(const ShardInput& in, const ShardJob& job) {
  const auto cut_alone = [input = in.input, job] { return std::make_unique<CutAlone>(input, job); };
  if (in.ring == nullptr || !in.ring->claim()) return cut_alone();
  if (in.ring->shards() != job.shards ||
      !in.ring->holds(job.part, static_cast<std::size_t>(job.chunk_size)))
    raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
  return std::make_unique<RingChunks>(*in.ring, job.shard, cut_alone);
}

// Calls on_chunk(index, chunk, cursor) for every chunk of the job's shard,
// in order; of the other chunks only the row tags move the cursor. Returns
// the number of chunks of the part.
template <typename OnChunk>
std::int64_t for_each_chunk(const ShardInput& in, const ShardJob& job, OnChunk&& on_chunk) {
  const std::unique_ptr<ChunkStream> chunks = part_chunks(in, job);
  Cursor cursor;
  std::int64_t count = 0;
  while (auto chunk = chunks->next()) {
    if (chunk->own) {
      on_chunk(chunk->index, std::string_view(chunk->bytes), cursor);
      chunks->give_back(std::move(chunk->bytes));
    } else {
      cursor.row = chunk->rows.apply(cursor.row);
    }
    count = chunk->index + 1;
  }
  return count;
}

Entry entry_of(std::int64_t chunk, const CellItem& item) {
  return Entry::of(chunk, static_cast<std::int64_t>(item.start), item.token);
}

// A shard's output file, made new and owner-only in the folder the parent
// handed down by descriptor; close() reports a write the file system lost.
class ShardFile {
 public:
  ShardFile(int folder, const std::string& name) {
    if (!name.starts_with(SHARD_PREFIX) || name.find('/') != std::string::npos || folder < 0) {
      raise_error(ErrorCode::INTERNAL, reason::BAD_SHARD_FILE);
    }
    fd_ = io::create_private_at(folder, name.c_str());
    if (!fd_) shard_os_error(errno);
  }
  int fd() const { return fd_.get(); }
  void close() {
    if (!fd_.close() && errno != EINTR) shard_os_error(errno);
  }

 private:
  platform::Fd fd_;
};

// The bookkeeping that stands in for the writer's shared strings: indexes of
// fakes come from the parent, kept references are only counted and noted.
struct ShardStrings {
  std::int64_t refs = 0;
  IndexSet referenced;

  void keep_ref(const CellToken& token) {
    if (token.type() != CellType::SHARED_STRING) return;
    const std::optional<std::string> value = token.raw_value();
    if (!value) return;
    if (const auto index = shared_string_index(*value)) {
      referenced.insert(*index);
      ++refs;
    }
  }
};

int descriptor(const std::vector<std::pair<std::string, std::string>>& args,
               std::string_view name) {
  for (const auto& [key, value] : args) {
    if (key != name) continue;
    int fd = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
    if (ec != std::errc() || end != value.data() + value.size() || fd < 0) return -1;
    return fd;
  }
  return -1;
}

}  // namespace

// One part being collected round by round: the part is cut once for all its
// rounds, and what a round met (the keys, the samples, the cursor, the texts
// noted, the prescan) carries over to the next.
struct CollectRounds::Part {
  Part(const ShardInput& in, const CollectTask& task)
      : job(task.job), sample(task.sample), prescan(task.prescan), chunks(part_chunks(in, job)) {
    if (task.texts) notes.emplace(*task.texts);
  }

  bool continued_by(const CollectTask& task) const {
    return task.job.part == job.part && task.job.shard == job.shard &&
           task.job.shards == job.shards && task.job.chunk_size == job.chunk_size &&
           task.from_chunk == next_chunk && task.sample == sample && task.prescan == prescan &&
           task.texts.has_value() == notes.has_value();
  }

  const ShardJob job;
  const std::int64_t sample;
  const bool prescan;
  std::unique_ptr<ChunkStream> chunks;
  std::optional<CellTextNotes> notes;
  Cursor cursor;
  // The first chunk past the round that read it, for the next round.
  std::optional<ShardChunk> held;
  std::int64_t next_chunk = 0;
  std::int64_t chunks_met = 0;
  // The key of every first cell so far, at its place (for `seen`).
  std::vector<CacheKey> keys;
  KeyPlaces seen;
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> sampled;
  SheetPrescan pre;
  ShardPrescan found;
  std::int64_t last_own = -1;
  std::string last_tail;

  ~Part() { base::cleanse_capacity(last_tail); }
};

CollectRounds::CollectRounds() = default;
CollectRounds::~CollectRounds() = default;

Collected CollectRounds::run(const ShardInput& in, const CollectTask& task) {
  if (!part_ || !part_->continued_by(task)) {
    // A new part begins at its first chunk; a round out of its turn is a
    // broken pool.
    part_.reset();
    if (task.from_chunk != 0) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
    part_ = std::make_unique<Part>(in, task);
  }
  Part& p = *part_;
  // Whatever happens in this round, the next task starts a new part.
  std::unique_ptr<Part> owned = std::move(part_);

  Collected out;
  const auto first_key = [&p](std::uint32_t place) { return CacheKeyRef(p.keys[place]); };
  const auto own_chunk = [&](std::int64_t index, std::string_view chunk) {
    if (p.prescan) {
      prescan_chunk(chunk, p.pre);
      for (SheetPrescan::Literal& literal : p.pre.literals) {
        p.found.literals.emplace_back(index, std::move(literal));
      }
      p.pre.literals.clear();
      p.last_own = index;
      base::cleanse_capacity(p.last_tail);
      p.last_tail = std::string(split_tail(chunk).second);
    }
    std::int64_t cells_in_chunk = 0;
    CellScanner scanner(chunk, p.cursor, nullptr);
    CellItem item;
    while (scanner.next_into(item)) {
      ++cells_in_chunk;
      const CellToken& tok = item.token;
      if (p.notes && p.notes->note(tok)) p.notes->add_other(entry_of(index, item));
      const std::string* tid = p.job.zones.lookup(tok.row, tok.col);
      if (!tid || tok.has_formula()) continue;
      const CacheKeyRef key = cache_key(*tid, tok);
      const auto place = static_cast<std::uint32_t>(p.keys.size());
      if (p.seen.add(key, place, first_key) == place) {
        p.keys.push_back(keep_key(key));
        out.firsts.emplace_back(keep_key(key), entry_of(index, item));
      }
      std::int64_t& taken = p.sampled[{*tid, tok.col}];
      if (taken < p.sample) {
        ++taken;
        out.samples[{*tid, tok.col}].emplace_back(entry_of(index, item), keep_key(key));
      }
    }
    count(in, cells_in_chunk);
  };
  for (;;) {
    std::optional<ShardChunk> chunk = std::move(p.held);
    p.held.reset();
    if (!chunk) chunk = p.chunks->next();
    if (!chunk) break;
    if (!task.last_round() && chunk->index >= task.to_chunk) {
      p.held = std::move(chunk);
      break;
    }
    if (chunk->own) {
      own_chunk(chunk->index, chunk->bytes);
      p.chunks->give_back(std::move(chunk->bytes));
    } else {
      p.cursor.row = chunk->rows.apply(p.cursor.row);
    }
    p.chunks_met = chunk->index + 1;
  }
  if (!task.last_round()) {
    p.next_chunk = task.to_chunk;
    part_ = std::move(owned);
    return out;
  }
  out.prescan = std::move(p.found);
  out.prescan.formulas = p.pre.formulas;
  out.prescan.hidden = p.pre.hidden;
  if (p.prescan && p.last_own == p.chunks_met - 1) out.prescan.tail = std::move(p.last_tail);
  if (p.notes) out.texts = p.notes->take();
  return out;
}

Collected shard_collect(const ShardInput& in, const ShardJob& job, std::int64_t sample,
                        const std::optional<TextNotes>& texts, bool prescan) {
  CollectRounds rounds;
  return rounds.run(in, CollectTask{job, sample, texts, prescan});
}

Firsts shard_firsts(const ShardInput& in, const ShardJob& job) {
  Firsts out;
  KeyPlaces seen;
  const auto first_key = [&out](std::uint32_t place) { return CacheKeyRef(out.found[place].key); };
  for_each_chunk(in, job, [&](std::int64_t index, std::string_view chunk, Cursor& cursor) {
    std::int64_t cells_in_chunk = 0;
    CellScanner scanner(chunk, cursor, nullptr);
    CellItem item;
    while (scanner.next_into(item)) {
      ++cells_in_chunk;
      const CellToken& tok = item.token;
      if (tok.has_formula()) continue;
      const std::string* tid = job.zones.lookup(tok.row, tok.col);
      if (!tid) continue;
      const CacheKeyRef key = cache_key(*tid, tok);
      const auto place = static_cast<std::uint32_t>(out.found.size());
      if (seen.add(key, place, first_key) != place) continue;
      out.found.push_back(FirstItem{entry_of(index, item), keep_key(key)});
    }
    count(in, cells_in_chunk / 2);
  });
  return out;
}

Rewritten shard_rewrite(const ShardInput& in, const RewriteTask& task) {
  const ShardJob& job = task.job;
  DecisionFeed fakes(in.decisions);
  const auto row_key = [&fakes](std::uint32_t row) { return fakes.key(row); };
  KeyPlaces decided;
  // Per key of the table, where its count of occurrences sits in the answer
  // once a cell here has it.
  constexpr std::uint32_t kNone = KeyPlaces::NONE;
  std::vector<std::uint32_t> occurrence;
  // The rows the log holds for every cell before and at `place`, indexed.
  const auto decisions_past = [&](std::int64_t place) {
    const std::size_t known = fakes.size();
    fakes.wait_past(place);
    if (fakes.size() >= KeyPlaces::NONE) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
    for (std::size_t row = known; row < fakes.size(); ++row) {
      decided.add(fakes.key(row), static_cast<std::uint32_t>(row), row_key);
    }
    occurrence.resize(fakes.size(), kNone);
  };
  std::optional<SheetRenames> renames;
  if (task.renames && !task.renames->empty()) renames.emplace(*task.renames);

  Rewritten out;
  out.file = task.file;
  CellDigest digest;
  ShardStrings kept;
  // The fakes' own references: rewrite_cell counts one per shared string it
  // writes. Present or not as the output's table is; indexes come from the
  // decisions, never from this book.
  SharedStringBook written(0, task.strings_present);

  ShardFile file(in.folder, task.file);
  std::int64_t written_bytes = 0;
  // One buffer for every chunk's output, wiped after each: fresh memory for
  // each would be cleared by the system page by page first.
  std::string bytes;
  const base::ScopedCleanse wipe_bytes(bytes);
  for_each_chunk(in, job, [&](std::int64_t index, std::string_view chunk, Cursor& cursor) {
    // The chunk's header first, filled in once its length is known.
    bytes.reserve(CHUNK_HEADER_BYTES + chunk.size());
    bytes.assign(CHUNK_HEADER_BYTES, '\0');
    std::size_t copied = 0;
    std::int64_t cells_in_chunk = 0;
    CellScanner scanner(chunk, cursor, nullptr);
    CellItem item;
    while (scanner.next_into(item)) {
      ++cells_in_chunk;
      if (cells_in_chunk % CHECK_EVERY == 0) count(in, CHECK_EVERY / 2);
      CellToken& tok = item.token;
      std::optional<std::string> replaced;
      if (tok.has_formula()) {
        if (renames && tok.body && renames->touches(*tok.body)) {
          std::string body = renames->rewrite_xml(*tok.body);
          if (body != *tok.body) replaced = tok.with_formula_body(std::move(body));
        }
        if (!replaced) replaced = tok.without_cached_value();
      } else if (const std::string* tid = job.zones.lookup(tok.row, tok.col); !tid) {
        digest.add(tok);
        kept.keep_ref(tok);
      } else {
        const CacheKeyRef key = cache_key(*tid, tok);
        std::uint32_t slot = decided.find(key, row_key);
        if (slot == kNone) {
          // A key met here first, or one the parent has not reached yet.
          decisions_past(log_place(index, static_cast<std::int64_t>(item.start)));
          slot = decided.find(key, row_key);
        }
        if (slot == kNone) raise_error(ErrorCode::INTERNAL, reason::MISSING_DECISION);
        const WireDecision decision = fakes.decision(slot);
        if (decision.code == WireDecision::Code::EMPTY) {
          kept.keep_ref(tok);
        } else {
          std::uint32_t& at = occurrence[slot];
          if (at == kNone) {
            at = static_cast<std::uint32_t>(out.occurrences.size());
            out.occurrences.emplace_back(slot, 0);
          }
          ++out.occurrences[at].second;
          if (decision.code == WireDecision::Code::KEEP || !decision.fake) {
            kept.keep_ref(tok);
          } else {
            const Raw& fake = *decision.fake;
            std::int64_t shared = -1;
            if (std::holds_alternative<std::string>(fake) && task.strings_present &&
                tok.type() != CellType::INLINE_STRING) {
              if (decision.shared < 0)
                raise_error(ErrorCode::INTERNAL, reason::MISSING_SHARED_INDEX);
              shared = decision.shared;
            }
            replaced = rewrite_cell(tok, fake, written, task.date1904, &shared);
          }
        }
      }
      if (replaced) {
        bytes.append(chunk.substr(copied, item.start - copied));
        bytes += *replaced;
        base::cleanse_capacity(*replaced);
        copied = item.end;
      }
    }
    bytes.append(chunk.substr(copied));
    const auto length = static_cast<std::int64_t>(bytes.size() - CHUNK_HEADER_BYTES);
    bytes.replace(0, CHUNK_HEADER_BYTES, encode_chunk_header(index, length));
    write_all(file.fd(), bytes);
    out.chunks.push_back(
        {index, written_bytes + static_cast<std::int64_t>(CHUNK_HEADER_BYTES), length});
    written_bytes += static_cast<std::int64_t>(bytes.size());
    base::cleanse_capacity(bytes);
    out.cells += cells_in_chunk;
    count(in, (cells_in_chunk % CHECK_EVERY) / 2);
  });
  file.close();
  out.digest = digest.total();
  out.refs = kept.refs + written.refs();
  out.referenced = std::move(kept.referenced);
  return out;
}

std::string run_shard_task(const ShardInput& in, std::string& bytes) {
  try {
    ShardTask task = decode_task(bytes);
    // Given back before the work: a rewrite task's table is large, and its
    // decoded copy is what the work uses.
    base::cleanse_capacity(bytes);
    std::string().swap(bytes);
    if (const auto* c = std::get_if<CollectTask>(&task)) {
      if (in.rounds) return encode_answer(in.rounds->run(in, *c));
      // Without the process's own rounds, a task is a whole pass.
      if (c->from_chunk != 0 || !c->last_round())
        raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
      return encode_answer(CollectRounds().run(in, *c));
    }
    if (const auto* f = std::get_if<FirstsTask>(&task))
      return encode_answer(shard_firsts(in, f->job));
    return encode_answer(shard_rewrite(in, std::get<RewriteTask>(task)));
  } catch (...) {
    base::cleanse_capacity(bytes);
    return encode_failure(std::current_exception());
  }
}

std::unique_ptr<platform::Pool> start_shard_pool(std::string_view role, std::size_t processes,
                                                 const io::FileSource& input,
                                                 const platform::SharedCounter& counter, int folder,
                                                 int decisions, int ring) {
  std::vector<std::pair<std::string, std::string>> args{
      {std::string(INPUT_ARG), std::to_string(input.fd())},
      {std::string(COUNTER_ARG), std::to_string(counter.fd())},
  };
  std::vector<int> inherit{input.fd(), counter.fd()};
  if (folder >= 0) {
    args.emplace_back(std::string(FOLDER_ARG), std::to_string(folder));
    inherit.push_back(folder);
  }
  if (decisions >= 0) {
    args.emplace_back(std::string(DECISIONS_ARG), std::to_string(decisions));
    inherit.push_back(decisions);
  }
  if (ring >= 0) {
    args.emplace_back(std::string(RING_ARG), std::to_string(ring));
    inherit.push_back(ring);
  }
  return std::make_unique<platform::Pool>(processes, role, args, inherit);
}

int serve_shard_pool(const std::vector<std::pair<std::string, std::string>>& args,
                     const ShardTaskRunner& run) {
  const int socket = descriptor(args, platform::SOCKET_ARG);
  const int input = descriptor(args, INPUT_ARG);
  const int counter_fd = descriptor(args, COUNTER_ARG);
  const int folder = descriptor(args, FOLDER_ARG);
  const int decisions = descriptor(args, DECISIONS_ARG);
  const int ring_fd = descriptor(args, RING_ARG);
  if (socket < 0 || input < 0 || counter_fd < 0) return 2;

  platform::ignore_sigpipe();
  // A pool process lives for a few big tasks, each inflating and cutting
  // hundreds of chunks: freed spans kept for reuse would raise its resident
  // memory by half again beside what it holds.
  platform::return_freed_memory_at_once();
  // The parent feeds the pool (its decisions, the output's compression):
  // where processors are few, it must not wait behind the pool's own work,
  // which still comes before background work such as a page index.
  platform::run_this_thread_as_helper();
  // Ends this process when the one that made the pool is gone: no worker
  // goes on, unseen, with the user's data in memory. A maker already gone
  // before this process got here (it has been re-parented) ends it now.
  const pid_t maker = platform::socket_peer_pid(socket);
  if (maker <= 0 || platform::parent_pid() != maker) return 1;
  exit_with(maker);
  try {
    platform::SharedCounter counter = platform::SharedCounter::adopt(counter_fd);
    std::optional<ChunkRing> ring;
    if (ring_fd >= 0) ring.emplace(ChunkRing::adopt(ring_fd));
    CollectRounds rounds;
    ShardInput in{io::FileSource::adopt(input), &counter, folder, decisions, &rounds,
                  ring ? &*ring : nullptr};
    if (folder >= 0) ::fcntl(folder, F_SETFD, FD_CLOEXEC);
    if (decisions >= 0) ::fcntl(decisions, F_SETFD, FD_CLOEXEC);
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    platform::serve(socket, [&in, &run](std::string& task) { return run(in, task); });
  } catch (...) {
    return 1;
  }
  return 0;
}

int run_child(const std::vector<std::pair<std::string, std::string>>& args) {
  std::string role;
  for (const auto& [key, value] : args)
    if (key == "role") role = value;
  if (role == SHARD_POOL_ROLE) return serve_shard_pool(args, run_shard_task);
  return 2;
}

}  // namespace morva::core::formats::sheets::xlsx
