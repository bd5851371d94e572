// The cell check in a pool of processes.
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/parallel_pass.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"
#include "morva/core/formats/sheets/xlsx/writer/wire.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets {

namespace {

// The first byte of a result; a failure begins with one of the writer's
// failure tags, which never take this value.
constexpr std::uint8_t kResultTag = 0x40;
// The thread's name, cut to what the system keeps (15 bytes).
constexpr const char* kThreadName = "morva-validate-";

using xlsx::wire::bad_message;
using xlsx::wire::In;
using xlsx::wire::Out;

platform::SharedCounter new_counter() {
  try {
    return platform::SharedCounter::create();
  } catch (const std::system_error&) {
    raise_error(ErrorCode::INTERNAL, xlsx::reason::POOL_FAILED);
  }
}

// Relays the pool's counter to `done` from its own thread every poll until
// stopped. A `done` that raises ends the relay: its error is kept for the
// caller and the token cancelled, so the waiting thread sees it at its next
// look.
class ProgressRelay {
 public:
  ProgressRelay(const platform::SharedCounter& counter, std::uint64_t size, const ProgressFn& done,
                CancelToken& token)
      : counter_(counter),
        size_(static_cast<double>(std::max<std::uint64_t>(size, 1))),
        done_(done),
        token_(token) {
    if (done_) thread_ = std::thread([this] { watch(); });
  }
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;
  ~ProgressRelay() { stop(); }

  void stop() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // The error `done` raised, raised here; only after stop().
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void watch() {
    platform::name_this_thread(kThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (wake_.wait_for(lock, std::chrono::milliseconds(xlsx::POLL_MS),
                         [this] { return stopped_; })) {
        return;
      }
      const double counted = static_cast<double>(std::max<std::int64_t>(counter_.get(), 0));
      try {
        done_(POOL_PROGRESS_CAP * std::min(counted / size_, 1.0));
      } catch (...) {
        failure_ = std::current_exception();
        token_.cancel();
        return;
      }
    }
  }

  const platform::SharedCounter& counter_;
  const double size_;
  const ProgressFn& done_;
  CancelToken& token_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace

std::string encode_cell_job(const CellCheckJob& job) {
  Out o;
  o.str(job.part);
  o.flag(job.zones.has_value());
  if (job.zones) o.str(xlsx::encode_zones(*job.zones));
  o.str(job.key);
  const std::size_t digests = job.secrets ? job.secrets->size() : 0;
  o.u64(digests);
  for (std::size_t i = 0; i < digests; ++i) o.str((*job.secrets)[i]);
  o.i64(job.shard);
  o.i64(job.shards);
  o.u64(job.chunk_size);
  o.flag(job.collect_allowed);
  o.flag(job.check_xml);
  return std::move(o.bytes);
}

CellCheckJob decode_cell_job(std::string_view bytes) {
  In in(bytes);
  CellCheckJob job;
  job.part = std::string(in.view());
  if (in.flag()) job.zones = xlsx::decode_zones(in.view());
  const std::string_view key = in.view();
  job.key.assign(key.data(), key.size());
  std::vector<std::string_view> digests;
  for (std::size_t n = in.count(8); n > 0; --n) digests.push_back(in.view());
  job.secrets = std::make_shared<const KeyedDigests>(digests);
  const std::int64_t shard = in.i64();
  const std::int64_t shards = in.i64();
  if (shards < 1 || shards > MAX_WORKERS || shard < 0 || shard >= shards) {
    bad_message();
  }
  job.shard = static_cast<int>(shard);
  job.shards = static_cast<int>(shards);
  job.chunk_size = static_cast<std::size_t>(in.u64());
  job.collect_allowed = in.flag();
  job.check_xml = in.flag();
  in.end();
  return job;
}

std::string encode_cell_result(const CellCheckResult& result) {
  Out o;
  o.u8(kResultTag);
  o.u64(static_cast<std::uint64_t>(result.digest));
  o.u64(static_cast<std::uint64_t>(result.digest >> 64));
  o.flag(result.formula_cache_left);
  o.flag(result.leak);
  o.indexes(result.in_zones);
  o.indexes(result.outside);
  o.strs(result.allowed);
  o.flag(result.pieces_well_formed);
  o.str(result.tail);
  return std::move(o.bytes);
}

CellCheckResult decode_cell_result(std::string_view bytes) {
  if (bytes.empty()) bad_message();
  if (static_cast<std::uint8_t>(bytes.front()) != kResultTag) {
    // A failure raises its error here; a writer's answer is no result.
    (void)xlsx::decode_answer(bytes);
    bad_message();
  }
  In in(bytes.substr(1));
  CellCheckResult result;
  const std::uint64_t low = in.u64();
  const std::uint64_t high = in.u64();
  result.digest = (static_cast<xlsx::CellDigest::Total>(high) << 64) | low;
  result.formula_cache_left = in.flag();
  result.leak = in.flag();
  result.in_zones = in.indexes();
  result.outside = in.indexes();
  result.allowed = in.strs();
  result.pieces_well_formed = in.flag();
  result.tail = std::string(in.view());
  in.end();
  return result;
}

std::string run_cell_task(const xlsx::ShardInput& in, std::string& task) {
  try {
    const CellCheckJob job = decode_cell_job(task);
    base::cleanse_capacity(task);
    platform::SharedCounter* counter = in.counter;
    const CellCheckResult result = check_cells(job, in.input, [counter](std::size_t n) {
      if (counter) counter->add(static_cast<std::int64_t>(n));
    });
    return encode_cell_result(result);
  } catch (...) {
    base::cleanse_capacity(task);
    return xlsx::encode_failure(std::current_exception());
  }
}

std::vector<CellCheckResult> check_cells_in_pool(const io::FileSource& file,
                                                 std::vector<CellCheckJob> jobs, std::uint64_t size,
                                                 const ProgressFn& done,
                                                 const std::function<void(CancelToken&)>& meanwhile,
                                                 std::string_view role) {
  platform::SharedCounter counter = new_counter();
  std::unique_ptr<platform::Pool> pool;
  try {
    pool = xlsx::start_shard_pool(role, jobs.size(), file, counter);
  } catch (const std::system_error&) {
    raise_error(ErrorCode::INTERNAL, xlsx::reason::POOL_FAILED);
  }
  std::vector<std::string> answers;
  {
    CancelToken token;
    ProgressRelay relay(counter, size, done, token);
    try {
      // Each job goes out at once, not at the first wait: the processes
      // work while this thread does its own part, and each copy of the
      // digests is dropped as soon as it is sent.
      for (CellCheckJob& job : jobs) {
        pool->submit(encode_cell_job(job));
        job = CellCheckJob{};
        xlsx::hand_out(*pool);
      }
      if (meanwhile) meanwhile(token);
      answers = xlsx::wait_pool(*pool, counter, &token, 0);
    } catch (...) {
      relay.stop();
      pool->terminate();
      // The progress callback's own error (a cancel, say) rather than the
      // token's stand-in for it.
      relay.rethrow();
      throw;
    }
    relay.stop();
    relay.rethrow();
  }
  // Every job has answered: the processes end on the end of their streams.
  pool->join();
  std::vector<CellCheckResult> results;
  results.reserve(answers.size());
  for (const std::string& answer : answers) results.push_back(decode_cell_result(answer));
  return results;
}

int run_child(const std::vector<std::pair<std::string, std::string>>& args) {
  for (const auto& [key, value] : args) {
    if (key == "role" && value == CELL_CHECK_ROLE) {
      return xlsx::serve_shard_pool(args, run_cell_task);
    }
  }
  return xlsx::run_child(args);
}

}  // namespace morva::core::formats::sheets
