// What the workbook writer and its pool processes exchange for one big
// worksheet, and the one binary encoding of it that crosses the pool's
// sockets.
//
// The split is by chunk: every process cuts the worksheet part into the same
// chunks and works on chunk i when i mod shards is its shard. A cell's place
// is (chunk index, offset of its "<" in the chunk), unique in the part and in
// file order when sorted. The parent alone decides values and fakes; the
// processes report stored cell bytes and apply decisions.
//
// Encoding: fixed-width little-endian integers, byte strings with a 64-bit
// length, a one-byte tag before every optional and variant. Every length and
// count is checked against the bytes left before anything is allocated, so a
// broken message is MorvaError(INTERNAL, "bad_message"), never a crash or an
// allocation beyond its own size. Messages hold stored cell bytes and fakes:
// callers cleanse their buffers when done; nothing here prints them.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/worksheet_scan.hpp"
#include "morva/core/formats/sheets/xlsx/writer/context.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace wire {
class In;
}

// One candidate cell: its place, then exactly what rebuilds its CellToken.
struct Entry {
  std::int64_t chunk = 0;
  std::int64_t offset = 0;
  std::int64_t row = 0;
  std::int64_t col = 0;
  std::string prefix;
  std::string attrs;
  std::optional<base::SecretString> body;

  // The cell `token` met at `offset` of chunk `chunk`.
  static Entry of(std::int64_t chunk, std::int64_t offset, const CellToken& token);

  std::pair<std::int64_t, std::int64_t> place() const { return {chunk, offset}; }
  CellToken token() const;
};

// A first occurrence of step 1 of the rewrite pass: the entry with its key.
struct FirstItem {
  Entry entry;
  CacheKey key;
};

// One process's share of a worksheet. There is no path: every process reads
// the input through the descriptor its parent opened (the pool hands it over),
// so all of them read the same file as the parent.
struct ShardJob {
  std::string part;
  SheetZones zones{""};
  std::int64_t shard = 0;
  std::int64_t shards = 1;
  std::uint64_t chunk_size = 0;  // 0: the tokenizer's CHUNK
};

// The residual prescan (worksheet_scan.hpp) of one process's chunks: its
// counts, its literal formulas with the chunk each lies in, and the part's
// tail when the process holds the last chunk. Holds sheet content.
struct ShardPrescan {
  std::int64_t formulas = 0;
  std::int64_t hidden = 0;
  std::vector<std::pair<std::int64_t, SheetPrescan::Literal>> literals;
  std::optional<std::string> tail;
};

// The texts that the cells of one process's chunks hold, noted beside its
// collect pass so that the export's read of every text in the sheet needs no
// pass of its own: the shared strings referred to, each within the table,
// and every other cell that may hold a text, once per stored
// value, in file order. Only cells within the sheet's bounds and without a
// formula count; a number that reads as a finite number holds no text.
// `complete` is false when a cell could not be read this way (a shared-string
// index outside the table, a cell the tokenizer refuses): the texts are then
// read by the sequential pass, which meets the error where it always did.
struct CellTexts {
  IndexSet shared;
  std::vector<Entry> others;
  bool complete = true;
};

// The collect pass in one process: the first cell of every key in its chunks (in file
// order), the first `sample` cells of every (target, column) met, the
// prescan of its chunks, so that the residual scan need not read the part
// again, and, when the task asked for them, the texts of its cells.
struct Collected {
  std::vector<std::pair<CacheKey, Entry>> firsts;
  std::map<std::pair<std::string, std::int64_t>, std::vector<std::pair<Entry, CacheKey>>> samples;
  ShardPrescan prescan;
  std::optional<CellTexts> texts;
};

// Step 1 of the rewrite pass in one process: one item per key, at its first cell.
struct Firsts {
  std::vector<FirstItem> found;
};

// What the parent decided for a key: EMPTY and KEEP leave the cell as stored
// (KEEP counts it), FAKE writes `fake`. A fake text that a cell writes as a
// shared string has its index in the output's table in `shared` (-1 for any
// other fake), so that processes need no table of the fake texts.
struct WireDecision {
  enum class Code : char { EMPTY = 'e', KEEP = 'k', FAKE = 'v' };
  Code code = Code::EMPTY;
  std::optional<Raw> fake;
  std::int64_t shared = -1;
};

// The decisions of a rewrite as the parent makes them: one row per key, each
// row the key and its decision in their wire encoding, all rows in one
// buffer that is cleansed when let go (keys hold cell bytes). A big sheet's
// table has hundreds of thousands of rows: packed, a row takes its
// encoding's size and a place, where a key and a decision as objects would
// take some two hundred bytes.
class DecisionTable {
 public:
  DecisionTable() = default;

  void add(const CacheKeyRef& key, const WireDecision& decision);
  std::size_t size() const { return starts_.size(); }
  // Row i's key, its texts seen in the table's own bytes (valid until the
  // next add), and a copy of its decision.
  CacheKeyRef key(std::size_t i) const;
  WireDecision decision(std::size_t i) const;

  // The rows' encoding, as a message carries them.
  std::string_view encoded() const { return {bytes_.data(), bytes_.size()}; }
  // No rows, the old ones overwritten.
  void clear();

 private:
  base::SecretString bytes_;
  std::vector<std::size_t> starts_;  // where each row begins in bytes_
};

struct ChunkSpan {
  std::int64_t chunk = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Step 3 of the rewrite pass in one process.
struct Rewritten {
  std::string file;               // the shard file, as the parent named it
  std::vector<ChunkSpan> chunks;  // in the order written
  CellDigest::Total digest = 0;   // of the untouched cells
  std::int64_t refs = 0;          // shared-string references kept or written
  IndexSet referenced;            // input indexes still used
  // Per key, the cells decided KEEP or FAKE, keys in order of first cell;
  // a key is named by its place in the task's table.
  std::vector<std::pair<std::int64_t, std::int64_t>> occurrences;
  std::int64_t cells = 0;
};

// What a collect task notes of every cell's text: the sheet's bounds (the
// cells of the whole-sheet zones) and the size of the shared-string table.
struct TextNotes {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::int64_t shared_count = 0;
};

// One round of a process's collect pass: its chunks from `from_chunk` on and
// before `to_chunk` (-1: to the part's end, the last round). A part's rounds
// come to one process in order, each beginning where the one before ended,
// and its answer holds what the round found first: the keys and samples met
// before stay the process's own. The prescan and the texts come with the
// last round.
struct CollectTask {
  ShardJob job;
  std::int64_t sample = 0;
  std::optional<TextNotes> texts;
  // Whether the residual prescan of the chunks is wanted too.
  bool prescan = true;
  std::int64_t from_chunk = 0;
  std::int64_t to_chunk = -1;

  bool last_round() const { return to_chunk < 0; }
};

struct FirstsTask {
  ShardJob job;
};

// The decisions come apart from the task, on the decision log the pool was
// given (decision_log.hpp), as the parent takes them.
struct RewriteTask {
  ShardJob job;
  bool strings_present = false;
  // The export's sheet renames as given (SheetRenames::given()), if any.
  std::optional<std::map<std::string, std::string>> renames;
  bool date1904 = false;
  // The shard file's name, created in the folder the pool was given.
  std::string file;
};

using ShardTask = std::variant<CollectTask, FirstsTask, RewriteTask>;
using ShardAnswer = std::variant<Collected, Firsts, Rewritten>;

// Every chunk a process rewrites sits in its shard file behind a header of
// this many bytes, its index then its length (64-bit little-endian), written
// with the chunk in one go: the parent copies a chunk as soon as it is whole.
inline constexpr std::size_t CHUNK_HEADER_BYTES = 16;
std::string encode_chunk_header(std::int64_t chunk, std::int64_t length);
// (index, length); a header of another size or with a negative field is
// INTERNAL "bad_message".
std::pair<std::int64_t, std::int64_t> decode_chunk_header(std::string_view bytes);

// A record of the decision log sits behind a header of the same shape: the
// place of the first cell whose key it leaves undecided (decision_log.hpp),
// in place of the index, then its length. Its body holds the rows, which
// are read where they lie: encode_decision_rows writes them,
// index_decision_rows finds where each begins in them (a broken body is
// INTERNAL "bad_message"), and decision_row_key and decision_row read the
// row that `row` begins with, the key's texts seen in `row`.
std::string encode_decision_rows(const DecisionTable& rows);
std::vector<std::size_t> index_decision_rows(std::string_view bytes);
CacheKeyRef decision_row_key(std::string_view row);
WireDecision decision_row(std::string_view row);

std::string encode_task(const ShardTask& task);
// A rewrite task's encoding in two pieces: what every process of one call
// shares (renames and date system; job and file are ignored), encoded once
// for them all, and each process's own job and shard file in front of it.
// encode_task gives the same bytes.
std::string encode_rewrite_shared(const RewriteTask& task);
std::string encode_rewrite_task(const ShardJob& job, std::string_view file,
                                std::string_view shared);
ShardTask decode_task(std::string_view bytes);

std::string encode_answer(const ShardAnswer& answer);
// An OS error in the work of a pool process or on its shard files
// (creating, writing, reading back, naming or removing one): the output
// cannot be written, WRITE_FAILED "zip_write" with the "errno", as a failing
// write of the output itself is.
[[noreturn]] void shard_os_error(int err);

// The failure a task ended with: a MorvaError with its code and params, an
// operating-system error (std::system_error of the generic or system
// category, as the platform layer raises) with its number, anything else as
// INTERNAL "worker_failed".
std::string encode_failure(const std::exception_ptr& failure);
// The answer, or the task's failure raised again here: MorvaError as it was
// raised, an OS error as shard_os_error with its number.
ShardAnswer decode_answer(std::string_view bytes);

// The pieces, for the messages' own tests and the decoder's fuzz target.
std::string encode_value(const Value& value);
Value decode_value(std::string_view bytes);
std::string encode_zones(const SheetZones& zones);
SheetZones decode_zones(std::string_view bytes);

}  // namespace morva::core::formats::sheets::xlsx
