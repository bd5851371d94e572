// Find in spreadsheets: the positions of the cells whose display text
// matches a TextQuery, for worksheets of .xlsx/.xlsm packages, sheets of
// legacy .xls workbooks and delimited text. Every match is counted in the
// FindResult and its first MAX_HITS positions kept; positions are 1-based
// (sheet row, sheet column; a delimited file's record and field numbers).
// No text leaves a search.
//
// A worksheet is one streaming pass in constant memory. Shared strings are
// matched once per search (matching_shared_strings); a cell holding one costs
// an integer parse and a set lookup. Before a chunk of rows is tokenized, a
// raw-byte prefilter decides whether it can hold a match at all; chunks that
// cannot are passed over by their row tags. Numbers, dates, booleans, errors
// and cached formula texts are compared by their display text, and only when
// the query could match a number.
//
// Calls share nothing but what the caller passes; the cancel token is asked
// once per skipped chunk, every CHECK_EVERY cells inside the tokenizer, and
// every 1,000 rows of .xls sheets and delimited files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "morva/core/find.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/preview/page_index.hpp"
#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::formats::sheets {

// With more matching shared strings than this, chunks are no longer
// prefiltered by their indexes.
inline constexpr std::size_t MAX_NEEDLES = 64;
// Rows of .xls sheets and delimited files between two cancel checks.
inline constexpr std::int64_t FIND_CHECK_ROWS = 1000;

using SharedHits = std::unordered_set<std::int64_t>;

// Every index of the table whose text matches.
SharedHits matching_shared_strings(const xlsx::SharedStrings& sst, const TextQuery& query);

// A test on the raw bytes of a chunk: false only when the chunk cannot hold
// the query's text. nullopt when no such test is safe (an empty text, or one
// holding a character XML may write as a reference).
using BytePredicate = std::function<bool(std::string_view)>;
std::optional<BytePredicate> byte_probe(const TextQuery& query);

// Whether `segment` holds a value element whose text is the decimal index
// `digits` (no sign, no leading zero) as any reader of an integer reads it:
// white space around, an optional "+", leading zeros.
bool holds_index(std::string_view segment, std::string_view digits);

// One worksheet part: from its page index when there is one, else read from
// the top. Errors of the package, the segment reader and the tokenizer pass
// unchanged; hits added before an error or a cancel stay.
void find_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
               std::string_view sheet_id, const WorkbookTexts& texts, const TextQuery& query,
               FindResult& out, CancelToken* cancel, const SharedHits& sst_hits,
               const PageIndex* index = nullptr);

// The same from the part's page index alone: its blocks searched on several
// threads, the hits added in the order a read from the top finds them. A
// cancel is noticed within one block or CHECK_EVERY cells of each thread.
void find_xlsx_indexed(const PageIndex& index, std::string_view sheet_id,
                       const WorkbookTexts& texts, const TextQuery& query, FindResult& out,
                       CancelToken* cancel, const SharedHits& sst_hits);

// The same over a byte source of the part (tests, fuzzing).
void find_xlsx_source(io::ByteSource& src, std::string_view sheet_id, const WorkbookTexts& texts,
                      const TextQuery& query, FindResult& out, CancelToken* cancel,
                      const SharedHits& sst_hits, std::size_t chunk_size = 0);

// One sheet of a legacy workbook: every non-empty value by its display text.
void find_legacy(const xls::LegacySheet& sheet, std::string_view sheet_id, const TextQuery& query,
                 FindResult& out, CancelToken* cancel);

// A delimited file ("s1"): every non-empty field as written.
void find_csv(const std::filesystem::path& path, const csv::CsvDialect& dialect,
              const TextQuery& query, FindResult& out, CancelToken* cancel);

}  // namespace morva::core::formats::sheets
