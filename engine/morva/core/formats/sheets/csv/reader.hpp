// Delimited text: the record scanner and the readers built on it.
//
// Stage: reader. Every reader of a delimited file goes through one strict
// scanner: it pulls bytes from an io::ByteSource, decodes them with the
// dialect's codec and cuts the text into records. The readers hand the
// records out as lazy sequences (base::Pull):
//   - iter_rows: field texts only (detection, preview, column sampling);
//   - iter_field_counts: only how many fields each record has (the shape
//     pass of detection);
//   - iter_records: number, fields and the record's exact decoded raw text
//     (output validation and restore pair records through it);
//   - iter_record_views: the same as views into the sequence, valid until the
//     next pull (the rewrite pass, which is done with each record before the next);
//   - iter_csv_values: the collect pass, every non-blank field inside a zone as a
//     LocatedValue for the replacement engine.
// Each takes the bytes as a stream it owns, so a file in memory, a decorated
// stream or a file on disk read the same way; the path forms open the file
// only when the first item is pulled. A sequence releases its source once:
// when it runs dry, fails, or is closed or dropped before its end.
//
// Records follow RFC 4180 with the delimiter of the dialect and these
// leniencies: a line end is CR LF, LF or a lone CR and stays in quoted fields
// exactly as it stands; characters after a closing quote are appended to the
// field; a quote inside an unquoted field is ordinary; a quoted field open at
// the end of the file ends there. The one malformation reported is a field
// over FIELD_SIZE_LIMIT characters (FILE_CORRUPT "bad_csv"); a record over
// RECORD_SIZE_LIMIT bytes or RECORD_FIELD_LIMIT fields is refused the same way
// so that a hostile file cannot make us allocate without bound.
//
// Failures of every reader (MorvaError; sheets/reasons.hpp lists the reasons):
// undecodable bytes are FILE_CORRUPT "bad_encoding", a field or record over
// its limit FILE_CORRUPT "bad_csv". The byte layer's own failures pass
// unchanged: a file that cannot be opened is FILE_NOT_FOUND (FILE_LOCKED when
// permission is refused), a read the system fails part-way FILE_CORRUPT
// "read_failed" — never a short file. Anything else a source throws (a
// MorvaError of a ZIP member, say) and CANCELLED from the cancel token pass
// unchanged as well. A failure ends the sequence and
// releases the source; items handed out before it stay valid (record views
// excepted: theirs ends with the sequence).
//
// Everything here runs on the calling thread; one consumer per sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::csv {

// Most characters one field may hold (python3's csv default).
inline constexpr std::size_t FIELD_SIZE_LIMIT = 131'072;
// Most decoded bytes and fields one record may hold.
inline constexpr std::size_t RECORD_SIZE_LIMIT = 64u << 20;
inline constexpr std::size_t RECORD_FIELD_LIMIT = 1u << 20;
// Bytes asked of the source at a time. A source hands out at most what it
// has, so a small file never gets a read buffer of this size.
inline constexpr std::size_t READ_CHUNK = 1u << 20;

// ---- the record parser ----------------------------------------------------

// Splits lines into records by the rules above. Lines are fed one at a time,
// with or without their line ends; a record may take several lines when a
// quoted field holds line breaks. Raises FILE_CORRUPT "bad_csv" when a field
// or record exceeds its limit.
class CsvFieldParser {
 public:
  // keep_text false: only count fields (and check their sizes).
  CsvFieldParser(char delimiter, char quotechar, bool keep_text);

  // Parses one line, then the end of that line. True when a record is complete;
  // its fields are then in fields() until the next call.
  bool feed_line(std::string_view line);
  // At the end of the input: true when an open quoted field completes a last record.
  bool finish();

  // Fields of the completed record (texts only when keep_text). The caller
  // may move them out.
  const std::vector<std::string>& fields() const { return fields_; }
  std::vector<std::string>& fields() { return fields_; }
  std::size_t field_count() const { return count_; }

 private:
  enum class State { START_RECORD, START_FIELD, IN_FIELD, IN_QUOTED, QUOTE_IN_QUOTED, EAT_CRNL };
  void add(const char* data, std::size_t size);
  void save_field();
  void begin_record_if_needed();

  char delimiter_;
  char quote_;
  bool keep_text_;
  State state_ = State::START_RECORD;
  bool record_done_ = true;  // fields_ holds a handed-out record
  std::vector<std::string> fields_;
  std::string field_;
  std::size_t field_chars_ = 0;
  std::size_t count_ = 0;
};

// ---- inputs -------------------------------------------------------------------

// The file at `path` opened read-only for the readers here. A file that cannot
// be opened is FILE_NOT_FOUND (FILE_LOCKED when permission is refused).
std::shared_ptr<const io::RandomSource> open_csv_file(const std::filesystem::path& path);

// ---- rows -----------------------------------------------------------------------

// The records of `src` as lists of field texts, decoded with the codec of
// `encoding` and `bom` (codec_for) and split at `delimiter`; the quote is the
// double quote.
base::Pull<std::vector<std::string>> iter_rows(std::unique_ptr<io::ByteSource> src,
                                               std::string_view encoding, bool bom, char delimiter);
// The same for the file at `path`, opened when the first row is pulled.
base::Pull<std::vector<std::string>> iter_rows(const std::filesystem::path& path,
                                               std::string_view encoding, bool bom, char delimiter);

// The number of fields of each record of `src`, read as iter_rows reads it,
// without keeping the texts.
base::Pull<std::size_t> iter_field_counts(std::unique_ptr<io::ByteSource> src,
                                          std::string_view encoding, bool bom, char delimiter);

// ---- records ----------------------------------------------------------------------

// One record: its number (1 for the first, empty lines counted), its fields,
// and its decoded text exactly as it stands in the file, from its first
// character through the line end that ends it (several lines when a quoted
// field holds line breaks; a byte-order mark is never part of it). The raw
// texts of all records, joined, are the decoded file.
struct CsvRecord {
  std::int64_t number = 0;
  std::vector<std::string> fields;  // empty when read without texts
  std::size_t field_count = 0;
  std::string raw;
};

// The records of `src` read with the dialect's encoding, mark, delimiter and
// quote. With a cancel token, its check runs before every CHECK_EVERY-th
// record is handed out. keep_text false leaves `fields` empty (the rewrite pass of a
// sheet without zones needs only the boundaries and the raw texts).
base::Pull<CsvRecord> iter_records(std::unique_ptr<io::ByteSource> src, const CsvDialect& dialect,
                                   CancelToken* cancel = nullptr, bool keep_text = true);
// The same for the file at `path`, opened when the first record is pulled.
base::Pull<CsvRecord> iter_records(const std::filesystem::path& path, const CsvDialect& dialect,
                                   CancelToken* cancel = nullptr, bool keep_text = true);

// A record as the sequence holds it: what CsvRecord holds, without copying
// the raw text out. `fields` and `raw` point into the sequence and are valid
// until the next pull, the close or the end of the sequence, whichever comes
// first; the fields may be changed or moved out in place meanwhile.
struct CsvRecordView {
  std::int64_t number = 0;
  std::vector<std::string>* fields = nullptr;  // never null; empty when read without texts
  std::size_t field_count = 0;
  std::string_view raw;
};

// iter_records handing out views instead of copies.
base::Pull<CsvRecordView> iter_record_views(std::unique_ptr<io::ByteSource> src,
                                            const CsvDialect& dialect,
                                            CancelToken* cancel = nullptr, bool keep_text = true);
// The same for the file at `path`, opened when the first record is pulled.
base::Pull<CsvRecordView> iter_record_views(const std::filesystem::path& path,
                                            const CsvDialect& dialect,
                                            CancelToken* cancel = nullptr, bool keep_text = true);

// ---- values (the collect pass) -----------------------------------------------------------------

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

// The collect pass: every non-blank field inside a zone as a LocatedValue, in record and
// field order. Empty, and the source dropped unread, when the sheet has no
// zones or an empty lookup. The sequence keeps its own copies of `dialect`
// and `sheet`.
base::Pull<LocatedValue> iter_csv_values(std::unique_ptr<io::ByteSource> src,
                                         const CsvDialect& dialect, const CsvSheet& sheet,
                                         CancelToken* cancel = nullptr);
// The same for the file at `path`, which is not opened when there is nothing to read.
base::Pull<LocatedValue> iter_csv_values(const std::filesystem::path& path,
                                         const CsvDialect& dialect, const CsvSheet& sheet,
                                         CancelToken* cancel = nullptr);

// One field as a located value: the group is "<sheet>:<col>", the label the
// column's header text below the header row, the date order none in a column
// whose dates are ambiguous.
LocatedValue csv_located(const CsvSheet& sheet, const CsvDialect& dialect, std::string_view tid,
                         std::int64_t row, std::int64_t col, std::string_view text);

// Whether the collect pass and the rewrite pass skip a field: empty or white space only.
bool csv_blank(std::string_view text);

}  // namespace morva::core::formats::sheets::csv
