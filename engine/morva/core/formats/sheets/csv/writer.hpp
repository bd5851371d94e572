// Delimited text: the rewrite pass, the anonymised copy.
//
// Stage: writer. `write_csv` reads the input's records (reader.hpp) and
// writes the copy in the input's own conventions: a record without a
// replaced field is written as exactly the text it was read as (same bytes,
// UTF-16 aside, which is always written little-endian with a mark); a record
// with one is re-serialised with its own line end, each field quoted where
// the input quoted it or where its text needs it.
//
// The rewrite pass enumerates the same fields as the collect pass (iter_csv_values) and builds
// the same LocatedValues in the same order, so that it asks the replacement
// source for exactly the values the collect pass handed out. It runs on the caller's
// thread and streams: one record in memory at a time.
//
// The replacement source is a small callable, so that the replacement engine
// plugs in without this module knowing its type.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::csv {

// The replacement engine's answer for one located value: the fake, or none to
// leave the field as it is.
using CsvReplacementFn = std::function<std::optional<Value>(const LocatedValue&)>;

// What the rewrite pass wrote that the replacement source does not know: fakes the
// file's encoding could not hold, each with the ASCII fold written in its
// place (fake text -> written text). Restore needs these to find the fakes.
struct CsvWriteResult {
  std::map<std::string, std::string> folded;
};

// The rewrite pass: writes the anonymised copy of the file at `path` to a new file at
// `out`, through io::FileSink (created 0600, kept only once complete). The
// output is created before the input is opened. A failure creating, writing
// or committing the output, or opening or reading the input, is
// MorvaError(WRITE_FAILED, "csv_write"); FILE_CORRUPT, CANCELLED and the
// replacement source's errors pass through. On any failure the output is
// removed.
CsvWriteResult write_csv(const std::filesystem::path& path, const CsvDialect& dialect,
                         const CsvSheet& sheet, const CsvReplacementFn& replacements,
                         const std::filesystem::path& out, CancelToken* cancel = nullptr);

// The same from a stream into any sink. Failures as above: anything the sink
// throws, and an operating-system failure reading the input, is WRITE_FAILED
// "csv_write"; whatever else the input throws passes unchanged. On a failure
// the sink is abandoned; on success it holds every byte of the copy and is
// left for the caller to commit.
CsvWriteResult write_csv(std::unique_ptr<io::ByteSource> input, const CsvDialect& dialect,
                         const CsvSheet& sheet, const CsvReplacementFn& replacements,
                         io::ByteSink& out, CancelToken* cancel = nullptr);

// The rewrite pass's questions alone: the records of the file at `path` read as
// write_csv reads them and every zone field asked of `replacements` in the
// same order; nothing is encoded or written.
void decide_csv(const std::filesystem::path& path, const CsvDialect& dialect, const CsvSheet& sheet,
                const CsvReplacementFn& replacements, CancelToken* cancel = nullptr);

// A failure of the byte layer to open or read the input (not a fault in its
// content): the file went away, lost its permission or failed a read. Both
// passes that write delimited text report it as their own write failure.
bool is_input_failure(const MorvaError& e);

// The codec name of a dialect: "utf-8-sig" for UTF-8 with a mark, else the encoding.
std::string csv_codec(const CsvDialect& dialect);
// The line end `raw` ends with ("\r\n", "\n", "\r"), or "".
std::string_view csv_terminator(std::string_view raw);
// `text` when the encoding can write it whole; otherwise its NFKD form with
// every non-ASCII character removed.
std::string csv_encodable(std::string_view text, std::string_view encoding);
// Appends a changed record: fields quoted only where needed, and field i
// also where `quoted[i]` is true, then `terminator`.
void serialise_record(const std::vector<std::string>& fields, char delimiter, char quotechar,
                      std::string_view terminator, std::string& out,
                      const std::vector<bool>& quoted = {});
// Which fields of the record text `raw` open with the quote character, in
// order, as the reader splits it. A changed record serialised with these
// keeps the quotes its input put where none were needed, so that a copy, and
// the restore of a copy, differ from their input only in the fields changed.
std::vector<bool> quoted_fields(std::string_view raw, char delimiter, char quotechar);

}  // namespace morva::core::formats::sheets::csv
