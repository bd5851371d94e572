// The cell check of one worksheet of a written copy, for the output
// validation: the order-independent digest of every untouched cell (a cell
// outside all zones; formula cells are never digested), whether a formula
// cell still carries a cached value, whether a text cell inside a zone still
// holds an original, which shared-string indexes cells inside and outside the
// zones use, and on request which originals untouched text cells hold.
//
// The check never sees an original in plain text: the caller draws a random
// key per validation run and hands over the keyed BLAKE2b digests of the
// normalized originals; cell texts are digested the same way and compared as
// digests, and matches go back as digests. So a job can be checked in another
// process of this executable without any original crossing over.
//
// A worksheet can be cut into shards: chunk i of the part belongs to shard i
// mod shards, and the results of all shards add up to the single-shard
// result (digests summed, flags or-ed, sets united) whenever every cell
// reference lies in the row its row tag gives.
//
// A job and a result hold no original; their printed forms leave out the
// key, the digests and the allowed set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/cells/digest.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {

// The smallest uncompressed worksheet, in bytes, that gets more than one
// process; 1 when the test switch is on.
inline constexpr std::uint64_t PARALLEL_MIN_BYTES = 33'554'432;
// The most processes for one worksheet.
inline constexpr int MAX_WORKERS = 4;
// The length of a keyed digest and of the run's key, in bytes.
inline constexpr std::size_t KEYED_BYTES = 16;

// True exactly when MORVA_TEST_PARALLEL was "1" when first asked; read once
// per process.
bool test_parallel();

// The number of processes for a worksheet part of `size` uncompressed bytes,
// given the machine's logical processors (0: none reported) and the switch.
int workers_for(std::uint64_t size, unsigned cpus, bool test_switch);
// The same for this process: the processors of its affinity set.
int workers_for(std::uint64_t size);

// BLAKE2b keyed with `key`, 16-byte digest, over the UTF-8 bytes of `text`
// (which callers normalize first).
std::string keyed(std::string_view text, std::string_view key);

// The text of a text cell, for the test against originals: an inline
// string's every text element joined (phonetic runs included), the first
// value element of a "str" or "d" cell; nullopt for other types, a cell
// without body or without such an element. Unescaped; FILE_CORRUPT
// "bad_utf8" / "bad_char_ref" (no part) for bytes that are no UTF-8 or a
// reference no text can hold.
std::optional<std::string> cell_text(const xlsx::CellToken& tok);

// The shared-string index a shared-string cell refers to: its first value
// element, trimmed of ASCII white space, when that is ASCII digits only.
std::optional<std::int64_t> shared_index(const xlsx::CellToken& tok);

// The keyed digests a cell check looks texts up in: sorted and packed,
// KEYED_BYTES each, in one buffer cleansed when let go. A big sheet has
// hundreds of thousands, which every process of a check holds; a set of
// strings would take some hundred bytes for each.
class KeyedDigests {
 public:
  KeyedDigests() = default;
  // Digests in any order, repeats allowed; one of another length than
  // KEYED_BYTES is INTERNAL "bad_message".
  explicit KeyedDigests(const std::vector<std::string_view>& digests);

  bool contains(std::string_view digest) const;
  std::size_t size() const { return bytes_.size() / KEYED_BYTES; }
  // The i-th digest in byte order.
  std::string_view operator[](std::size_t i) const;
  bool operator==(const KeyedDigests& other) const { return bytes_ == other.bytes_; }

 private:
  base::SecretString bytes_;
};

// One shard's order. Holds no original.
struct CellCheckJob {
  std::string path;                 // the written package
  std::string part;                 // the worksheet's member name
  std::optional<SheetZones> zones;  // none when no zone touches the sheet
  base::SecretString key;           // the run's key
  // Keyed digests of the normalized originals, shared by the jobs of one
  // check (a big sheet has hundreds of thousands).
  std::shared_ptr<const KeyedDigests> secrets;
  int shard = 0;
  int shards = 1;
  std::size_t chunk_size = 0;  // 0: the tokenizer's standard chunk
  bool collect_allowed = true;
  // The shard also checks the part's XML in pieces (xml_pieces.hpp): its own
  // chunks between the first and the last as element content; shard 0 the
  // first and the last chunk as the document around them.
  bool check_xml = false;
};

// "CellCheckJob(shard=0, shards=1, chunk_size=0, collect_allowed=True)".
std::string to_string(const CellCheckJob& job);
std::ostream& operator<<(std::ostream& os, const CellCheckJob& job);

// One shard's result.
struct CellCheckResult {
  xlsx::CellDigest::Total digest = 0;
  bool formula_cache_left = false;
  bool leak = false;
  xlsx::IndexSet in_zones;        // shared strings that cells inside a zone use
  xlsx::IndexSet outside;         // and that cells outside every zone use
  std::set<std::string> allowed;  // members of the job's secrets that untouched cells matched
  // Under check_xml: every piece this shard judged is well-formed. False
  // also when the pieces cannot tell (see xml_pieces.hpp).
  bool pieces_well_formed = false;
  // Under check_xml, of shard 0: the part after the end of its sheet data
  // (headers and footers, validations, hyperlinks), output bytes.
  std::string tail;

  // Adds another shard's result: in any order, the same sum (the pieces are
  // well-formed when both say so; the tail is the one that was given).
  void merge(CellCheckResult&& other);
};

// "CellCheckResult(formula_cache_left=False, leak=False, in_zones=2, outside=5)".
std::string to_string(const CellCheckResult& result);
std::ostream& operator<<(std::ostream& os, const CellCheckResult& result);

// Examines the chunks of `job.shard`; `on_bytes` gets the byte length of each
// chunk this shard takes up, before its cells are walked. An untouched inline,
// "str" or "d" cell whose text cannot be read (no UTF-8, a reference to a
// surrogate) is skipped when allowed texts are collected: it is a defect the
// input had, and the digest compares it anyway. Every other failure passes
// unchanged after the package and the file are closed: the package reader's,
// the tokenizer's ("no_data", "element_too_large", "cell_out_of_range",
// "bad_cell_type"), the text readers' of a cell in a zone, and opening `path`.
CellCheckResult check_cells(const CellCheckJob& job,
                            const std::function<void(std::size_t)>& on_bytes = nullptr);
// The same over a package already open: a pool process reads the file its
// parent opened (job.path is not used then), so both read the same bytes.
CellCheckResult check_cells(const CellCheckJob& job, std::shared_ptr<const io::RandomSource> input,
                            const std::function<void(std::size_t)>& on_bytes = nullptr);

}  // namespace morva::core::formats::sheets
