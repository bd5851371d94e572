#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_workers.hpp"
#include "morva/core/progress.hpp"
#include "morva/platform/pool.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using Place = std::pair<std::int64_t, std::int64_t>;

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The pool of one pass over the open file's own input descriptor.
std::unique_ptr<platform::Pool> start_pool(SheetsFile& sf, std::size_t shards,
                                           const platform::SharedCounter& counter, int folder) {
  const auto* file = dynamic_cast<const io::FileSource*>(sf.input());
  // parallel_ok() saw a file on disk; a package read from memory never gets here.
  if (file == nullptr) raise_error(ErrorCode::INTERNAL, reason::WORKER_FAILED);
  try {
    return start_shard_pool(SHARD_POOL_ROLE, shards, *file, counter, folder);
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

std::vector<ShardJob> jobs_for(const std::string& part, const SheetZones& zones,
                               std::size_t shards) {
  std::vector<ShardJob> jobs;
  for (std::size_t i = 0; i < shards; ++i) {
    jobs.push_back(ShardJob{part, zones, static_cast<std::int64_t>(i),
                            static_cast<std::int64_t>(shards), parallel_chunk()});
  }
  return jobs;
}

// Runs one step: `count` tasks made by `make` and submitted in order, each
// encoded and let go before the next is made (a task may hold a copy of a
// big table), waited for, answers decoded in order (the first failed task's
// error is raised here).
template <typename Answer>
std::vector<Answer> run_step(platform::Pool& pool, platform::SharedCounter& counter,
                             CancelToken* cancel, std::size_t count,
                             const std::function<ShardTask(std::size_t)>& make,
                             std::int64_t scale) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string bytes = encode_task(make(i));
    pool.submit(std::move(bytes));
    // Sent at once to its idle process, so that one encoded task at a time
    // is held: a big sheet's decisions take tens of megabytes each.
    hand_out(pool);
  }
  std::vector<std::string> answers = wait_pool(pool, counter, cancel, scale);
  std::vector<Answer> out;
  for (std::string& bytes : answers) {
    {
      base::ScopedCleanse wipe(bytes);
      ShardAnswer answer = decode_answer(bytes);
      auto* typed = std::get_if<Answer>(&answer);
      if (!typed) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
      out.push_back(std::move(*typed));
    }
    // Each message goes once decoded: a big sheet's are tens of megabytes.
    std::string().swap(bytes);
  }
  return out;
}

template <typename Answer>
std::vector<Answer> run_step(platform::Pool& pool, platform::SharedCounter& counter,
                             CancelToken* cancel, std::vector<ShardTask> tasks,
                             std::int64_t scale) {
  return run_step<Answer>(
      pool, counter, cancel, tasks.size(),
      [&tasks](std::size_t i) { return std::exchange(tasks[i], ShardTask{}); }, scale);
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
      throw std::system_error(errno, std::generic_category(), "getrandom");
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
  return test_parallel() ? TEST_CHUNK : 0;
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

// Raises the pool's own failure (the one in flight) as the engine tells it.
[[noreturn]] void raise_pool_failure() {
  try {
    throw;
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

}  // namespace

void hand_out(platform::Pool& pool) {
  try {
    pool.wait_for(std::chrono::milliseconds(0));
  } catch (const platform::ProcessLost&) {
    raise_pool_failure();
  } catch (const platform::FrameError&) {
    raise_pool_failure();
  } catch (const std::system_error&) {
    raise_pool_failure();
  }
}

std::vector<std::string> wait_pool(platform::Pool& pool, platform::SharedCounter& counter,
                                   CancelToken* cancel, std::int64_t scale) {
  std::int64_t said = 0;
  try {
    while (!pool.ready()) {
      pool.wait_for(std::chrono::milliseconds(POLL_MS));
      if (!cancel) continue;
      const std::int64_t value = counter.get();
      // Checked at every look, grown or not: a cancel never waits for the
      // counter to move.
      cancel->check(value > said ? (value - said) * scale : 0);
      said = std::max(said, value);
    }
  } catch (const platform::ProcessLost&) {
    raise_pool_failure();
  } catch (const platform::FrameError&) {
    raise_pool_failure();
  } catch (const std::system_error&) {
    raise_pool_failure();
  }
  if (cancel) {
    const std::int64_t value = counter.get();
    if (value > said) cancel->check((value - said) * scale);
  }
  return pool.take();
}

std::vector<std::pair<CacheKey, Entry>> collect_parallel(SheetsFile& sf, SheetContext& ctx) {
  if (!ctx.zones) raise_error(ErrorCode::INTERNAL, reason::WORKER_FAILED);
  const SheetZones& zones = *ctx.zones;
  const std::size_t shards = workers_for(sf.package().size(ctx.part));
  platform::SharedCounter counter = new_counter();
  std::vector<ShardTask> tasks;
  for (ShardJob& job : jobs_for(ctx.part, zones, shards)) {
    tasks.emplace_back(CollectTask{std::move(job), static_cast<std::int64_t>(detect::SAMPLE_SIZE)});
  }
  std::unique_ptr<platform::Pool> pool = start_pool(sf, shards, counter, -1);
  std::vector<Collected> answers;
  try {
    answers = run_step<Collected>(*pool, counter, sf.cancel, std::move(tasks), 1);
  } catch (...) {
    pool->terminate();
    if (sf.cancel) sf.cancel->stopped();
    throw;
  }
  // Idle by now: stopped the same way.
  pool->terminate();

  sf.prescans[ctx.part] = whole_prescan(answers);

  // Every process's first cells in file order: the first of each key is the
  // part's. Keys are compared in place before any is moved, since a short
  // text lives inside its key.
  std::vector<std::pair<CacheKey, Entry>> all;
  std::size_t found = 0;
  for (const Collected& answer : answers) found += answer.firsts.size();
  all.reserve(found);
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::pair<Entry, CacheKey>>> columns;
  for (Collected& answer : answers) {
    for (auto& item : answer.firsts) all.push_back(std::move(item));
    for (auto& [pair, list] : answer.samples) {
      auto& into = columns[pair];
      for (auto& item : list) into.push_back(std::move(item));
    }
    // Each answer's lists go as soon as they are taken over.
    answer = Collected{};
  }
  answers.clear();
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.second.place() < b.second.place(); });
  std::vector<bool> first_of_key(all.size());
  {
    std::unordered_set<CacheKeyRef, CacheKeyHash, CacheKeyEqual> seen;
    seen.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      first_of_key[i] = seen.insert(CacheKeyRef(all[i].first)).second;
    }
  }
  auto kept = std::make_shared<CollectedSheet>();
  kept->zones = zones;
  // Sized exactly: these lists hold a million entries on a big sheet.
  kept->firsts.reserve(
      static_cast<std::size_t>(std::count(first_of_key.begin(), first_of_key.end(), true)));
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (first_of_key[i]) kept->firsts.push_back(std::move(all[i]));
  }
  all.clear();
  all.shrink_to_fit();

  // The candidates: the first occurrences and each column's first samples,
  // once each, in file order.
  std::vector<std::pair<CacheKey, Entry>> samples;
  for (auto& [pair, list] : columns) {
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.first.place() < b.first.place(); });
    const std::size_t take = std::min(list.size(), detect::SAMPLE_SIZE);
    for (std::size_t i = 0; i < take; ++i) {
      samples.emplace_back(std::move(list[i].second), std::move(list[i].first));
    }
  }
  columns.clear();
  std::sort(samples.begin(), samples.end(),
            [](const auto& a, const auto& b) { return a.second.place() < b.second.place(); });
  std::vector<std::pair<CacheKey, Entry>> out;
  out.reserve(kept->firsts.size() + samples.size());
  std::size_t s = 0;
  for (const auto& first : kept->firsts) {
    const Place place = first.second.place();
    for (; s < samples.size() && samples[s].second.place() < place; ++s) {
      out.push_back(std::move(samples[s]));
    }
    if (s < samples.size() && samples[s].second.place() == place) ++s;
    out.push_back(first);
  }
  for (; s < samples.size(); ++s) out.push_back(std::move(samples[s]));
  sf.collected[ctx.part] = std::move(kept);
  return out;
}

std::optional<ParallelSheet> parallel_sheet(SheetsFile& sf, const std::string& name,
                                            SheetContext& ctx, ReplacementSource& replacements,
                                            SharedStringBook& book, Memo& memo,
                                            const SheetRenames* renames,
                                            const std::filesystem::path& work) {
  // Preparation: no process and no file yet.
  if (!ctx.zones) return std::nullopt;
  const SheetZones& zones = *ctx.zones;
  const std::size_t shards = workers_for(sf.package().size(name));
  std::shared_ptr<CollectedSheet> starts;
  if (auto it = sf.collected.find(name); it != sf.collected.end()) {
    starts = std::move(it->second);
    sf.collected.erase(it);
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
  Descriptor folder(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) throw std::system_error(errno, std::generic_category(), "shard folder");
  std::unique_ptr<platform::Pool> pool = start_pool(sf, shards, counter, folder.get());

  std::vector<Rewritten> rewritten;
  CacheKeySet fresh;
  try {
    // Phase 1: the first occurrences, kept from pass A or found now.
    std::vector<FirstItem> firsts;
    bool reused = false;
    if (starts && zones_equal(starts->zones, zones)) {
      firsts.reserve(starts->firsts.size());
      for (auto& [key, entry] : starts->firsts) firsts.push_back(FirstItem{std::move(entry), key});
      counter.set(0);
      reused = true;
    } else {
      std::vector<ShardTask> tasks;
      for (const ShardJob& job : jobs) tasks.emplace_back(FirstsTask{job});
      for (Firsts& answer : run_step<Firsts>(*pool, counter, sf.cancel, std::move(tasks), 1)) {
        for (FirstItem& item : answer.found) firsts.push_back(std::move(item));
      }
      std::sort(firsts.begin(), firsts.end(), [](const FirstItem& a, const FirstItem& b) {
        return a.entry.place() < b.entry.place();
      });
    }
    starts.reset();

    // Phase 2: decisions in file order, as the sequential pass meets them,
    // into the table the processes get: one entry per key of the sheet.
    // `decided` looks at the table's own keys, which never move: the table
    // is sized for every first occurrence.
    std::vector<std::pair<base::SecretString, std::int64_t>> strings;
    std::vector<std::pair<CacheKey, WireDecision>> table;
    table.reserve(firsts.size());
    std::unordered_set<CacheKeyRef, CacheKeyHash, CacheKeyEqual> decided;
    decided.reserve(firsts.size());
    std::int64_t looked = 0;
    for (FirstItem& item : firsts) {
      // A large sheet has a million first occurrences or more: a cancel
      // must not wait for all their fakes. Counted already by the pool.
      if (sf.cancel && ++looked % CHECK_EVERY == 0) sf.cancel->check(0);
      if (decided.contains(CacheKeyRef(item.key))) continue;
      Decision* decision = memo.find(item.key);
      if (!decision) {
        CellToken token = item.entry.token();
        Value value = cell_value(token, sf);
        if (value.is_empty()) {
          decision = &memo.put(item.key, {Decision::Kind::EMPTY, {}, -1});
        } else {
          std::optional<Value> fake =
              replacements.replacement_for(located(ctx, item.key.target_id, token, value));
          decision = fake ? &memo.put(item.key, {Decision::Kind::FAKE, fake->raw(), -1})
                          : &memo.put(item.key, {Decision::Kind::KEEP, {}, -1});
        }
        fresh.insert(item.key);
      }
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
          entry.fake = Value(decision->fake);
          if (const auto* text = std::get_if<std::string>(&decision->fake);
              text && book.present() && item.key.type != CellType::INLINE_STRING) {
            if (decision->shared_index < 0) decision->shared_index = book.assign(*text);
            strings.emplace_back(base::SecretString(text->data(), text->size()),
                                 decision->shared_index);
          }
          break;
      }
      table.emplace_back(item.key, std::move(entry));
      decided.insert(CacheKeyRef(table.back().first));
    }
    // Given back now: the rewrite that follows holds the decisions twice.
    decided = {};
    firsts.clear();
    firsts.shrink_to_fit();
    const bool date1904 = sf.inventory().date1904;

    // Phase 3: the rewrite, one shard file per process.
    std::optional<std::map<std::string, std::string>> given;
    if (renames && !renames->empty()) given = renames->given();
    // One copy of the decisions at a time: each task is encoded before the
    // next is made, and the last one takes the table itself.
    counter.set(0);
    const std::size_t last = jobs.size() - 1;
    rewritten = run_step<Rewritten>(
        *pool, counter, sf.cancel, jobs.size(),
        [&](std::size_t i) -> ShardTask {
          return RewriteTask{jobs[i], i == last ? std::move(table) : table,
                             strings, book.present(),
                             given,   date1904,
                             names[i]};
        },
        reused ? 2 : 1);
    table.clear();
    table.shrink_to_fit();
    for (auto& [text, index] : strings) base::cleanse_capacity(text);
  } catch (...) {
    pool->terminate();
    remove_files(files);
    if (sf.cancel) sf.cancel->stopped();
    throw;
  }
  pool->join();

  // Phase 4's preparation: empty shard files go at once.
  std::vector<std::filesystem::path> empty;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool used = std::any_of(rewritten.begin(), rewritten.end(), [&](const Rewritten& r) {
      return r.file == names[i] && !r.chunks.empty();
    });
    if (!used) empty.push_back(files[i]);
  }
  ParallelSheet out;
  try {
    remove_files(empty);
    CellDigest digest;
    for (Rewritten& answer : rewritten) {
      digest.merge(answer.digest);
      book.add_refs(answer.refs);
      for (std::int64_t index : answer.referenced) book.note_referenced(index);
      for (const auto& [key, n] : answer.occurrences) {
        // Every key of the sheet was decided into the output's memo.
        const Decision* decided = memo.find(key);
        if (!decided) raise_error(ErrorCode::INTERNAL, reason::MISSING_DECISION);
        const bool replaced = decided->kind == Decision::Kind::FAKE;
        std::int64_t times = n;
        if (auto it = fresh.find(key); it != fresh.end()) {
          --times;
          fresh.erase(it);
        }
        for (; times > 0; --times) replacements.repeat(key.target_id, replaced);
      }
      for (const ChunkSpan& span : answer.chunks) {
        out.chunks.push_back({span.chunk, work / answer.file, span.offset, span.length});
      }
    }
    out.digest = digest.total();
  } catch (...) {
    remove_files(files);
    throw;
  }
  std::sort(out.chunks.begin(), out.chunks.end(),
            [](const ShardChunk& a, const ShardChunk& b) { return a.chunk < b.chunk; });
  return out;
}

void remove_files(const std::vector<std::filesystem::path>& files) {
  for (const std::filesystem::path& file : files) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw std::filesystem::filesystem_error("remove shard file", ec);
    }
  }
}

void write_chunks(const std::vector<ShardChunk>& chunks, io::ByteSink& dst, const OnTail& tail,
                  CancelToken* cancel) {
  std::map<std::filesystem::path, int> handles;
  auto release = [&handles] {
    std::vector<std::filesystem::path> opened;
    for (const auto& [path, fd] : handles) {
      ::close(fd);
      opened.push_back(path);
    }
    handles.clear();
    remove_files(opened);
  };
  try {
    for (std::size_t n = 0; n < chunks.size(); ++n) {
      if (cancel) cancel->check(0);
      const ShardChunk& chunk = chunks[n];
      auto it = handles.find(chunk.file);
      if (it == handles.end()) {
        const int fd = ::open(chunk.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "shard open");
        it = handles.emplace(chunk.file, fd).first;
      }
      std::string bytes(static_cast<std::size_t>(chunk.length), '\0');
      base::ScopedCleanse wipe(bytes);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t r = ::pread(it->second, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(chunk.offset) + static_cast<off_t>(done));
        if (r < 0) {
          if (errno == EINTR) continue;
          throw std::system_error(errno, std::generic_category(), "shard read");
        }
        if (r == 0) throw std::system_error(EIO, std::generic_category(), "shard short");
        done += static_cast<std::size_t>(r);
      }
      if (tail && n + 1 == chunks.size()) {
        if (const auto m = sheetdata_end().search(bytes)) {
          const std::size_t cut = m->end();
          std::string rest = tail(std::string_view(bytes).substr(cut));
          bytes.resize(cut);
          bytes += rest;
        }
      }
      dst.write(bytes);
    }
  } catch (...) {
    release();
    // The pool ended before the copy began: nothing else of the job runs.
    if (cancel) cancel->stopped();
    throw;
  }
  release();
}

}  // namespace morva::core::formats::sheets::xlsx
