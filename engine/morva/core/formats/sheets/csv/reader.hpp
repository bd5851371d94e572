// Delimited text (.csv, .tsv, .txt): dialect detection and the record reader.
//
// Stage: reader. A delimited file carries its conventions only in its bytes,
// so they are worked out once per file (`detect_dialect`) and every later
// reader and writer of the file uses the resulting CsvDialect: the encoding
// and byte-order mark, the delimiter, the decimal mark and date order of its
// values. `iter_rows` streams the file's records as field texts; the record
// reader of csv_writer builds on the same scanner (CsvScanner) and adds each
// record's exact raw text.
//
// Records follow RFC 4180 with the delimiter of the dialect and these
// leniencies: a line end is CR LF, LF or a lone CR and stays in quoted fields
// exactly as it stands; characters after a closing quote are appended to the
// field; a quote inside an unquoted field is ordinary; a quoted field open at
// the end of the file ends there. The one malformation reported is a field
// over FIELD_SIZE_LIMIT characters (E_FILE_CORRUPT "bad_csv"); a record over
// RECORD_SIZE_LIMIT bytes or RECORD_FIELD_LIMIT fields is refused the same way
// so that a hostile file cannot make us allocate without bound.
//
// Everything here works on the calling thread and keeps no state between
// calls; readers are single-use and close their file when destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/codepages.hpp"

namespace morva::core::formats::sheets::csv {

// Bytes of the file's head used for the encoding, line terminator and delimiter.
inline constexpr std::size_t SAMPLE_BYTES = 1'048'576;
// Sample lines scored for the delimiter.
inline constexpr std::size_t SAMPLE_LINES = 200;
// Records after the header analysed for decimal mark and date order.
inline constexpr std::size_t ANALYSIS_ROWS = 2000;
// Candidate delimiters; the order is the final tie-break.
inline constexpr std::array<char, 4> DELIMITERS = {';', ',', '\t', '|'};
// Encodings the character-set detector may name for a file.
inline constexpr std::array<std::string_view, 8> PLAUSIBLE_ENCODINGS = {
    "utf_16", "cp1252", "latin_1", "iso8859_2", "mac_roman", "iso8859_15", "cp1251", "cp1250"};
// Most characters one field may hold (python3's csv default).
inline constexpr std::size_t FIELD_SIZE_LIMIT = 131'072;
// Most decoded bytes and fields one record may hold.
inline constexpr std::size_t RECORD_SIZE_LIMIT = 64u << 20;
inline constexpr std::size_t RECORD_FIELD_LIMIT = 1u << 20;
// Bytes read from the file at a time.
inline constexpr std::size_t READ_CHUNK = 1u << 20;

// The conventions of one delimited file. Holds no user data, so it prints whole.
struct CsvDialect {
  std::string encoding;                   // "utf-8", "utf-16" or a member of PLAUSIBLE_ENCODINGS
  bool bom = false;                       // the file starts with a UTF-8 or UTF-16 mark
  char delimiter = ',';                   // a member of DELIMITERS
  char quotechar = '"';                   // always the double quote
  std::string line_terminator;            // "\r\n", "\r" or "\n"
  std::string decimal;                    // "," or "."
  std::optional<std::string> date_order;  // "DMY", "MDY" or none
  std::vector<std::int64_t> ambiguous_date_columns;  // 1-based, ascending
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::int64_t ragged_rows = 0;

  friend bool operator==(const CsvDialect&, const CsvDialect&) = default;
};

std::string to_string(const CsvDialect& dialect);
std::ostream& operator<<(std::ostream& os, const CsvDialect& dialect);

// The codec that reads a file of this encoding and mark: "utf-8" with a mark
// reads as "utf-8-sig"; "utf-16"/"utf_16" read the mark themselves. Throws
// std::invalid_argument for an encoding name the engine does not carry.
base::Codec codec_for(std::string_view encoding, bool bom);

// ---- the record parser ----------------------------------------------------

// Splits lines into records by the rules above. Lines are fed one at a time,
// with or without their line ends; a record may take several lines when a
// quoted field holds line breaks. Throws MorvaError(FILE_CORRUPT, "bad_csv")
// when a field or record exceeds its limit.
class CsvFieldParser {
 public:
  // keep_text false: only count fields (and check their sizes).
  CsvFieldParser(char delimiter, char quotechar, bool keep_text);

  // Parses one line, then the end of that line. True when a record is complete;
  // its fields are then in fields() until the next call.
  bool feed_line(std::string_view line);
  // At the end of the input: true when an open quoted field completes a last record.
  bool finish();

  // Fields of the completed record (texts only when keep_text).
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

// ---- the file scanner -------------------------------------------------------

// Reads a file through the codec of a dialect, strictly, and cuts the text into
// records. Each record's raw text (its lines, line ends included) stays valid
// until the next call to next(). Nothing is opened until the first next().
//
// Failures: undecodable bytes are MorvaError(FILE_CORRUPT, "bad_encoding"),
// parser errors MorvaError(FILE_CORRUPT, "bad_csv"); errors opening or reading
// the file are std::system_error. A failure ends the scan.
class CsvScanner {
 public:
  CsvScanner(std::filesystem::path path, std::string_view encoding, bool bom, char delimiter,
             char quotechar, bool keep_text, std::size_t chunk_bytes = READ_CHUNK);
  ~CsvScanner();
  CsvScanner(const CsvScanner&) = delete;
  CsvScanner& operator=(const CsvScanner&) = delete;
  CsvScanner(CsvScanner&&) noexcept;
  CsvScanner& operator=(CsvScanner&&) noexcept;

  // Advances to the next record; false when the records are exhausted.
  bool next();

  std::int64_t number() const { return number_; }
  const std::vector<std::string>& fields() const { return parser_.fields(); }
  std::vector<std::string>& fields() { return parser_.fields(); }
  std::size_t field_count() const { return parser_.field_count(); }
  std::string_view raw() const {
    return std::string_view(buf_).substr(record_start_, pos_ - record_start_);
  }

 private:
  bool fill();
  void open();
  void close();

  std::filesystem::path path_;
  base::Codec codec_;
  std::optional<base::Decoder> decoder_;
  CsvFieldParser parser_;
  std::size_t chunk_bytes_;
  std::FILE* file_ = nullptr;
  bool opened_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::string bytes_;
  std::string buf_;  // decoded text from the current record's start on
  std::size_t record_start_ = 0;
  std::size_t pos_ = 0;  // end of the text consumed so far
  std::int64_t number_ = 0;
};

// ---- rows ------------------------------------------------------------------

// The lazy sequence of a file's records as lists of field texts.
class CsvRowReader {
 public:
  CsvRowReader(std::filesystem::path path, std::string_view encoding, bool bom, char delimiter,
               bool keep_text = true);
  // The next row, or nullptr when the rows are exhausted. The row stays valid
  // until the next call; the caller may move its fields out.
  std::vector<std::string>* next();
  // Fields of the last row (also when keep_text is false).
  std::size_t field_count() const { return scanner_.field_count(); }

 private:
  CsvScanner scanner_;
};

CsvRowReader iter_rows(const std::filesystem::path& path, std::string_view encoding, bool bom,
                       char delimiter);

// ---- dialect detection -------------------------------------------------------

// Detects the conventions of the file at `path`. Throws MorvaError(FILE_CORRUPT)
// with reason "empty_file", "bad_encoding" or "bad_csv"; errors opening or
// reading the file are std::system_error.
CsvDialect detect_dialect(const std::filesystem::path& path);

// The steps of detection, for tests and for readers that hold the bytes.
std::pair<std::string, bool> detect_encoding(std::string_view head);
std::string decoded_sample(std::string_view head, std::string_view encoding, bool bom);
std::string line_terminator_of(std::string_view text);
std::vector<std::string_view> sample_lines(std::string_view text, bool head_was_full);
char pick_delimiter(const std::vector<std::string_view>& lines);

struct CsvAnalysis {
  std::string decimal;
  std::optional<std::string> date_order;
  std::vector<std::int64_t> ambiguous_date_columns;
};
// Feeds data records (after the header) one at a time; stops reading after
// ANALYSIS_ROWS records (done() turns true).
class CsvAnalyzer {
 public:
  explicit CsvAnalyzer(char delimiter) : delimiter_(delimiter) {}
  void add(const std::vector<std::string>& fields);
  bool done() const { return seen_ >= ANALYSIS_ROWS; }
  CsvAnalysis result() const;

 private:
  char delimiter_;
  std::size_t seen_ = 0;
  std::int64_t comma_ = 0;
  std::int64_t dot_ = 0;
  // Column -> votes (bit 1 DMY, bit 2 MDY), in the order columns first voted.
  std::vector<std::pair<std::int64_t, int>> votes_;
  std::vector<std::int64_t> date_columns_;
};

std::string decimal_mark(std::int64_t comma, std::int64_t dot, char delimiter);

// The value patterns, over a trimmed value; digits are any Unicode decimal digit.
bool matches_decimal_comma(std::string_view value);
bool matches_decimal_dot(std::string_view value);
// Day/month-shaped date: the first two numbers, or nullopt.
std::optional<std::pair<int, int>> match_date(std::string_view value);

}  // namespace morva::core::formats::sheets::csv
