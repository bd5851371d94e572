// Delimited text (.csv, .tsv, .txt): the conventions of one file.
//
// Stage: reader. A delimited file carries its conventions only in its bytes,
// so they are worked out once per file (`detect_dialect`) and every later
// reader and writer of the file uses the resulting CsvDialect: the encoding
// and byte-order mark, the delimiter, the decimal mark and date order of its
// values. Detection reads the file's head for the encoding, line end and
// delimiter, then the whole file through the row reader (reader.hpp) for its
// shape, then its first records again for numbers and dates; so it needs a
// source it can read from the start more than once (io::RandomSource).
//
// Everything here works on the calling thread and keeps no state between
// calls; several files may be detected at once on different threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morva/base/codepages.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::csv {

// Bytes of the file's head used for the encoding, the line terminator and the delimiter.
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
// reads as "utf-8-sig"; "utf-16"/"utf_16" read the mark themselves. An
// encoding name the engine does not carry is MorvaError(INTERNAL,
// "csv_encoding"): detection never names one.
base::Codec codec_for(std::string_view encoding, bool bom);

// Detects the conventions of the bytes of `src`, which is read from its start
// three times (head, shape, analysis) and must stay unchanged meanwhile.
// Failures (MorvaError): FILE_CORRUPT "empty_file", "bad_encoding" or
// "bad_csv". Failures of `src` itself pass unchanged (a file source's failed
// read is FILE_CORRUPT "read_failed").
CsvDialect detect_dialect(const io::RandomSource& src);
// The same for the file at `path`, which is only read. A file that cannot be
// opened is FILE_NOT_FOUND (FILE_LOCKED when permission is refused).
CsvDialect detect_dialect(const std::filesystem::path& path);

// ---- the steps of detection, for tests and for readers that hold the bytes ----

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
