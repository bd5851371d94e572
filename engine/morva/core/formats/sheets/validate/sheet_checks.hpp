// The checks of the worksheets and of the shared-string table of a written
// .xlsx or .xlsm copy: each worksheet well-formed, no original left in a cell
// of a zone, no formula with a cached result, the untouched cells those of the
// input (through the digest the writer recorded), and what follows the cell
// data (headers and footers, list validations, hyperlinks) free of originals
// unless the user kept that residual; the shared-string table well-formed,
// no string that only zone cells use an original, every string no cell uses
// blank.
//
// Findings are codes recorded in the run's report; what the worksheets learn
// about shared-string indexes and about originals that untouched cells hold
// goes into the run's SheetStrings. Nothing here catches an error: the
// package reader's and the tokenizer's pass unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/validate/cell_check.hpp"
#include "morva/core/formats/sheets/validate/report.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::formats::sheets {

// The chunk size of the cell check: 2048 under the test switch, else the
// tokenizer's standard chunk (0).
std::size_t shard_chunk();

// The keyed digests of one run's originals: a random key drawn per run, and
// the digest of every normalized original of at least MIN_CHARS characters
// mapped back to it. Only this process maps digests back; the cell check gets
// the digests alone. The originals are those of the set the keys were built
// from, which must outlive them. Not copyable, never printed; wipe() (also on
// destruction) cleanses the key and the digests.
class ValidationKeys {
 public:
  static ValidationKeys build(const SecretValueSet& originals);
  ValidationKeys(ValidationKeys&&) noexcept = default;
  ValidationKeys& operator=(ValidationKeys&&) noexcept = default;
  ValidationKeys(const ValidationKeys&) = delete;
  ValidationKeys& operator=(const ValidationKeys&) = delete;
  ~ValidationKeys() { wipe(); }

  const base::SecretString& key() const { return key_; }
  // The original a digest stands for, or nullptr.
  const base::SecretString* original(std::string_view digest) const;
  // The digests, as the cell check takes them.
  std::shared_ptr<const KeyedDigests> secrets() const;
  std::size_t size() const { return entries_.size(); }
  void wipe();

 private:
  // A digest and its original, kept in the digests' byte order: a big job
  // has a million, which a table of strings would each copy once more.
  struct Entry {
    std::array<char, KEYED_BYTES> digest;
    const base::SecretString* original;
  };

  ValidationKeys() = default;
  base::SecretString key_;
  std::vector<Entry, base::SecureAllocator<Entry>> entries_;
};

// What one pass over a worksheet part tells: whether it is well-formed, and
// its last segment (everything after the last row's end tag).
struct StreamCheck {
  bool ok = true;
  std::string last;
};

// Reads `part` to its end in standard chunks, checking it as it goes and
// keeping only the last segment; `on_read` gets every read's length.
StreamCheck stream_check(const xlsx::OoxmlPackage& pkg, std::string_view part,
                         const std::function<void(std::size_t)>& on_read = nullptr);

// Checks one worksheet of the copy at `out` (see the top); `done` gets the
// share of the sheet done, last 1.0. Without an expected digest the untouched
// cells are not compared. `collect_allowed`: gather the originals untouched
// cells hold, into strings.allowed.
// `meanwhile`, when given, is other work of the validation for this process:
// it runs while a pool checks the cells (with the pool's token, which a
// failed progress report cancels), else on a thread beside the cell check.
using Meanwhile = std::function<void(CancelToken&)>;
void check_sheet(const xlsx::OoxmlPackage& pkg, const std::filesystem::path& out,
                 const XlsxSheet& sheet, const replace::LeakMatcher& matcher,
                 const ValidationKeys& keys, const std::optional<std::string>& expected_digest,
                 SheetStrings& strings, ValidationReport& report,
                 const std::set<std::string, std::less<>>& accepted,
                 const ProgressFn& done = nullptr, bool collect_allowed = true,
                 const Meanwhile& meanwhile = nullptr);

// How the cell check of a worksheet runs: in `workers` processes (1: in this
// process alone; at most MAX_WORKERS), cutting chunks of `chunk` bytes (0:
// the standard chunk); with `threads`, the workers are threads of this
// process instead, each checking its share of the chunks as a process would.
struct CellCheckRoad {
  int workers = 1;
  std::size_t chunk = 0;
  bool threads = false;
};

// The smallest part whose check is shared among threads when one process
// checks it: below, the threads' start and their reads of the whole part
// cost more than they save.
inline constexpr std::uint64_t THREADED_CHECK_BYTES = 1'048'576;

// The road check_sheet takes for a part of `size` uncompressed bytes on
// `processors` processors: workers_for(size) processes and shard_chunk();
// where that is one process, a medium part is shared among threads in
// chunks small enough for each to have several.
CellCheckRoad road_for(std::uint64_t size, std::size_t processors);
CellCheckRoad road_for(std::uint64_t size);

// check_sheet on a road the caller chose. With several workers a pool of
// processes checks the cells and the part's XML, and `done` is told from the
// thread "morva-validate-progress" (at most POOL_PROGRESS_CAP) until the
// pool ends, then 1.0 from this thread.
void check_sheet_on(const CellCheckRoad& road, const xlsx::OoxmlPackage& pkg,
                    const std::filesystem::path& out, const XlsxSheet& sheet,
                    const replace::LeakMatcher& matcher, const ValidationKeys& keys,
                    const std::optional<std::string>& expected_digest, SheetStrings& strings,
                    ValidationReport& report, const std::set<std::string, std::less<>>& accepted,
                    const ProgressFn& done = nullptr, bool collect_allowed = true,
                    const Meanwhile& meanwhile = nullptr);

// A shared-string table of the copy read ahead of its check (which needs
// the sheets' results): whether its XML is well-formed and, when it is, the
// texts of its entries in index order, in cleansing storage.
struct SharedStringTable {
  bool well_formed = true;
  xlsx::SharedStrings texts;
};

// Reads the table `part`; `cancel`, when given, is looked at every 20000
// entries. Errors of reading pass unchanged.
SharedStringTable read_shared_strings(const xlsx::OoxmlPackage& pkg, std::string_view part,
                                      CancelToken* cancel = nullptr);

// Checks a table against what `strings` says of its indexes; `done` gets a
// share every 20000 strings. `whole_cells`: keep also the strings that
// untouched cells use and that hold an original among their words.
void check_shared_strings(const SharedStringTable& table, const replace::LeakMatcher& matcher,
                          SheetStrings& strings, ValidationReport& report,
                          const ProgressFn& done = nullptr, bool whole_cells = false);

// Reads the table `part` and checks it; `done` gets 0.3 once a well-formed
// table is read. The texts read are wiped however this ends.
void check_shared_strings(const xlsx::OoxmlPackage& pkg, std::string_view part,
                          const replace::LeakMatcher& matcher, SheetStrings& strings,
                          ValidationReport& report, const ProgressFn& done = nullptr,
                          bool whole_cells = false);

// Whether every text only repeats originals that untouched cells hold: its
// normalized form is such a cell's text, or every original in it is one.
bool allowed_mentions(const replace::LeakMatcher& matcher, const base::SecretSet& allowed,
                      const std::vector<std::string>& texts);

}  // namespace morva::core::formats::sheets
