// The delimited-text restore: the restored copy of a .csv, .tsv or .txt file
// that the user or an AI built from an anonymised copy. Stage: restore.
//
// Every field is treated as a text cell: a field whose whole text is a fake
// gets its original, and fakes standing as whole words inside a longer text
// are replaced. A field holding a plain decimal number (an optional minus
// sign, digits, optionally a point or a comma and digits; white space around
// it allowed) is also looked up as a number, and a number original is
// written back with the field's own decimal mark; in a column whose number
// fields mostly read as code fakes, as when a tool rewrote "0047" as 47, as
// a code too (the file is then read twice). The copy keeps the input's
// encoding and byte-order mark (UTF-16 is written little-endian after a
// mark), delimiter, quote character and each record's own line end; a record
// in which nothing changed is written exactly as it was read, a changed one
// is serialised again, each field quoted where the input quoted it or where
// its text needs it.
//
// A restored text that the file's encoding cannot hold is written in its
// ASCII fallback (NFKD, non-ASCII dropped) and reported as an "unencodable"
// issue of its column rather than passed off as restored: it counts in
// `not_restored` and `unencodable`, never in `cells` or `inside`.
//
// The dialect given is the one to read the input with; the restore of a copy
// whose bytes no longer show the original's code page is given the
// original's encoding (csv::restore_dialect), so that the copy is written
// back in it.
//
// Streams one record at a time on the caller's thread; no value reaches an
// error.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/restore/counts.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets::restore {

// The restored text of one field, or nullopt when it stays; counts what it
// restores. With `codes`, a field in number form that finds nothing else
// takes the original of the code fake it reads as (code_as_number): for the
// fields of a column that a tool rewrote from codes.
std::optional<std::string> restore_field(std::string_view text,
                                         const core::restore::ReverseMap& reverse,
                                         core::restore::RestoreCounts& counts, bool codes = false);

// Writes the restored copy of the file at `path`, read with dialect `d`, to
// a new file at `out`. The failures of creating, writing or closing the
// output, and of opening or reading the input, are WRITE_FAILED "csv_write";
// undecodable input (FILE_CORRUPT "bad_encoding"), malformed text
// (FILE_CORRUPT "bad_csv") and cancellation pass unchanged. The output of a
// failed restore is removed and `counts.issues` is left as it was.
void restore_csv(const std::filesystem::path& path, const csv::CsvDialect& d,
                 const core::restore::ReverseMap& reverse, const std::filesystem::path& out,
                 core::restore::RestoreCounts& counts, CancelToken* cancel = nullptr);

// The same from a stream into any sink: anything the sink throws, and an
// operating-system failure reading the input, is WRITE_FAILED "csv_write";
// whatever else the input throws passes unchanged. On a failure the sink is
// abandoned; on success it holds the whole copy and is left for the caller
// to commit. The stream is read once, so no column is read as codes.
void restore_csv(std::unique_ptr<io::ByteSource> input, const csv::CsvDialect& d,
                 const core::restore::ReverseMap& reverse, io::ByteSink& out,
                 core::restore::RestoreCounts& counts, CancelToken* cancel = nullptr);

// The dialect to restore a file made from an anonymised copy with: `made`,
// detected on the file itself, with the encoding of `original`, the dialect
// of the file the copy was made from, where the file's own bytes cannot tell
// it. The copy was written in the original's code page, but its fakes are
// mostly plain ASCII: detection alone names UTF-8 for a copy that kept no
// other byte, or guesses another code page from the few non-ASCII bytes
// left, so that fakes decoded wrongly are found nowhere and the originals are
// written back in an encoding the original's readers do not use. The
// original's single-byte encoding is taken when `made` has no byte-order
// mark, is pure ASCII or was read by a single-byte guess, and the whole of
// `src` decodes in it; a file with a mark, UTF-16, or UTF-8 beyond ASCII was
// written anew by its maker and keeps its own. Every other member is
// `made`'s. `src` is read from its start at most twice; its failures pass
// unchanged.
csv::CsvDialect restore_dialect(const csv::CsvDialect& made, const csv::CsvDialect& original,
                                const io::RandomSource& src);

// The restore of `derived`, made from copies of `originals` (the Key's
// order): delimited text with the dialect restore_dialect gives against the
// first delimited original, into a fresh RestoreCounts; any other file by
// `adapter`'s own restore. Fits core::restore::run::RestoreWriter.
std::shared_ptr<core::restore::RestoreCounts> restore_with_originals(
    const FormatAdapter& adapter, OpenFile& derived, const std::vector<OpenFile*>& originals,
    const core::restore::ReverseMap& reverse, const std::filesystem::path& out);

}  // namespace morva::core::formats::sheets::restore
