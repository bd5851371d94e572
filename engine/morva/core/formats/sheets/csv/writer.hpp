// Delimited text: the record reader and the two export passes.
//
// Stage: reader (iter_records, pass A) and writer (pass B). `iter_records`
// reads a file as records with their number, their fields and their exact
// decoded raw text; output validation and restore read through it too. Pass A
// (`iter_csv_values`) hands every non-blank field inside a zone to the
// replacement engine; pass B (`write_csv`) writes the anonymised copy in the
// input's own conventions: a record without a replaced field is written as
// exactly the text it was read as (same bytes, UTF-16 aside, which is always
// written little-endian with a mark); a record with one is re-serialised with
// minimal quoting and its own line end.
//
// Both passes enumerate the same fields and build the same LocatedValues in
// the same order, so that pass B asks the replacement source for exactly the
// values pass A handed out. They run on the caller's thread and stream: one
// record in memory at a time.
//
// The zone lookup and the replacement source are small callables, so that
// the per-sheet zone lookup and the replacement engine plug in without this
// module knowing their types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/codepages.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::csv {

// What the passes need of a sheet's zone lookup: whether it is empty, and the
// id of the target that owns a cell (row = record number, col = 1-based field).
struct CsvZones {
  std::function<std::optional<std::string_view>(std::int64_t row, std::int64_t col)> lookup;
  bool empty = true;
};

// The per-sheet context both passes read. `labels` are header texts (user
// data) and never printed.
struct CsvSheet {
  std::string sheet_id;
  std::optional<CsvZones> zones;  // none when no zone touches the sheet
  std::int64_t header_row = 0;    // 0 when the file has no header
  std::map<std::int64_t, std::string> labels;
};

std::string to_string(const CsvSheet& sheet);
std::ostream& operator<<(std::ostream& os, const CsvSheet& sheet);

// The replacement engine's answer for one located value: the fake, or none to
// leave the field as it is.
using CsvReplacementFn = std::function<std::optional<Value>(const LocatedValue&)>;

// The lazy sequence of a file's records (number, fields, raw). Checks `cancel`
// before handing out every CHECK_EVERY-th record. Failures as CsvScanner.
class CsvRecordReader {
 public:
  CsvRecordReader(const std::filesystem::path& path, const CsvDialect& dialect,
                  CancelToken* cancel = nullptr, bool keep_text = true,
                  std::size_t chunk_bytes = READ_CHUNK);
  // Advances; false when the records are exhausted.
  bool next();
  std::int64_t number() const { return scanner_.number(); }
  const std::vector<std::string>& fields() const { return scanner_.fields(); }
  std::vector<std::string>& fields() { return scanner_.fields(); }
  std::size_t field_count() const { return scanner_.field_count(); }
  std::string_view raw() const { return scanner_.raw(); }

 private:
  CsvScanner scanner_;
  CancelToken* cancel_;
};

CsvRecordReader iter_records(const std::filesystem::path& path, const CsvDialect& dialect,
                             CancelToken* cancel = nullptr);

// Pass A: every non-blank field inside a zone as a LocatedValue, in record and
// field order. Yields nothing, without opening the file, when the sheet has no
// zones or an empty lookup. Keeps references to `dialect` and `sheet`, which
// must outlive it.
class CsvValueReader {
 public:
  CsvValueReader(const std::filesystem::path& path, const CsvDialect& dialect,
                 const CsvSheet& sheet, CancelToken* cancel = nullptr);
  // The next value, or nullopt when they are exhausted.
  std::optional<LocatedValue> next();

 private:
  const CsvDialect& dialect_;
  const CsvSheet& sheet_;
  std::optional<CsvRecordReader> records_;
  std::size_t field_ = 0;
  bool have_record_ = false;
};

CsvValueReader iter_csv_values(const std::filesystem::path& path, const CsvDialect& dialect,
                               const CsvSheet& sheet, CancelToken* cancel = nullptr);

// What pass B wrote that the replacement source does not know: fakes the
// file's encoding could not hold, each with the ASCII fold written in its
// place (fake text -> written text). Restore needs these to find the fakes.
struct CsvWriteResult {
  std::map<std::string, std::string> folded;
};

// Pass B: writes the anonymised copy of `path` to `out`. Operating-system
// errors (creating or writing the output, opening or reading the input) become
// MorvaError(WRITE_FAILED, "csv_write"); E_FILE_CORRUPT, E_CANCELLED and the
// replacement source's errors pass through. On failure the output keeps the
// records written so far; nothing is deleted.
CsvWriteResult write_csv(const std::filesystem::path& path, const CsvDialect& dialect,
                         const CsvSheet& sheet, const CsvReplacementFn& replacements,
                         const std::filesystem::path& out, CancelToken* cancel = nullptr);

// The codec name of a dialect: "utf-8-sig" for UTF-8 with a mark, else the encoding.
std::string csv_codec(const CsvDialect& dialect);
// The line end `raw` ends with ("\r\n", "\n", "\r"), or "".
std::string_view csv_terminator(std::string_view raw);
// `text` when the encoding can write it whole; otherwise its NFKD form with
// every non-ASCII character removed.
std::string csv_encodable(std::string_view text, std::string_view encoding);
// One field as a located value.
LocatedValue csv_located(const CsvSheet& sheet, const CsvDialect& dialect, std::string_view tid,
                         std::int64_t row, std::int64_t col, std::string_view text);
// Appends a changed record: fields quoted only where needed, then `terminator`.
void serialise_record(const std::vector<std::string>& fields, char delimiter, char quotechar,
                      std::string_view terminator, std::string& out);

}  // namespace morva::core::formats::sheets::csv
