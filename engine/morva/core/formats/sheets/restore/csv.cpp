// The delimited-text restore.
#include "morva/core/formats/sheets/restore/csv.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <variant>

#include "morva/base/codepages.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/csv/writer.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/restore/issues.hpp"
#include "morva/core/formats/sheets/restore/rewritten.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/restore/mapping/display.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

// Bytes gathered before one write to the output.
constexpr std::size_t WRITE_BUFFER = 1u << 20;

// Both variants a number can arrive in count here, whole and floating; an original kept as text
// does not, even when it is made of digits.
bool is_number_original(const Raw& original) {
  return std::holds_alternative<std::int64_t>(original) || std::holds_alternative<double>(original);
}

// Turns whatever the sink throws into one WRITE_FAILED error. The buffer is wiped before it is
// cleared, because clear() only resets the length and would leave restored text in the memory
// behind it.
void write_out(io::ByteSink& sink, std::string& buffer) {
  try {
    sink.write(buffer);
  } catch (const std::exception&) {
    raise_error(ErrorCode::WRITE_FAILED, reason::CSV_WRITE);
  }
  base::cleanse_capacity(buffer);
  buffer.clear();
}

}  // namespace

std::optional<std::string> restore_field(std::string_view text,
                                         const core::restore::ReverseMap& reverse,
                                         core::restore::RestoreCounts& counts, bool codes) {
  const std::string_view trimmed = base::strip(text);
  if (trimmed.empty()) return std::nullopt;
  // A fake found: counted, and the field written from its original, unless
  // it stands for several.
  const auto settled = [&counts](const core::restore::Restored& found,
                                 auto write) -> std::optional<std::string> {
    if (found.ambiguous()) {
      ++counts.ambiguous;
      return std::nullopt;
    }
    ++counts.cells;
    return write(*found.original);
  };
  if (const core::restore::Restored whole = reverse.text(text); whole.found)
    return settled(whole, [](const Raw& original) { return core::restore::display(original); });
  if (const std::optional<double> value = number_form_value(trimmed)) {
    const bool comma = trimmed.find(',') != std::string_view::npos;
    core::restore::Restored number = reverse.number(*value);
    if (!number.found) number = reverse.text_read_as(*value, text_as_number);
    if (!number.found && has_decimals(trimmed))
      number = reverse.text_read_as(*value, decimals_as_number);
    if (!number.found && codes) number = reverse.text_read_as(*value, code_as_number);
    if (number.ambiguous()) {
      ++counts.ambiguous;
      return std::nullopt;
    }
    if (number.found) {
      ++counts.cells;
      std::string shown = core::restore::display(*number.original);
      // The field's decimal comma goes to a number's decimal point only: a
      // text original keeps its points ("J.P. Rossi").
      if (comma && is_number_original(*number.original)) {
        std::replace(shown.begin(), shown.end(), '.', ',');
      }
      return shown;
    }
  }
  if (Rewritten rewritten = rewritten_fake(trimmed, reverse); rewritten.found.found) {
    return settled(rewritten.found,
                   [&rewritten](const Raw&) { return std::move(rewritten.written); });
  }
  std::string inside = restored_inside(text, reverse, counts);
  if (inside == text) return std::nullopt;
  return inside;
}

namespace {

// Whether a field in number form that found nothing reads as a code fake.
bool reads_as_code(std::string_view trimmed, const core::restore::ReverseMap& reverse) {
  const std::optional<double> value = number_form_value(trimmed);
  return value && reverse.text_read_as(*value, code_as_number).found;
}

// The pass over the records, with the fields of `code_columns` read as codes
// too, giving the notes of every column; the sink is abandoned on a failure.
Tracker restore_records(base::Pull<csv::CsvRecordView> records, const csv::CsvDialect& d,
                        const core::restore::ReverseMap& reverse,
                        const std::set<std::int64_t>& code_columns, io::ByteSink& sink,
                        core::restore::RestoreCounts& counts) {
  const bool codes = reverse.any_text_reads_as_number(code_as_number);
  for (const auto keying : CELL_KEYINGS) reverse.any_text_keyed(keying);
  const base::Codec codec = csv::codec_for(d.encoding, d.bom);
  const char quotechar = d.quotechar ? d.quotechar : '"';
  SheetNotes notes;
  std::string buffer;
  std::string serialised;
  base::ScopedCleanse buffer_guard(buffer);
  base::ScopedCleanse serialised_guard(serialised);
  try {
    base::Encoder encoder(codec);
    while (std::optional<csv::CsvRecordView> record = records.next()) {
      std::vector<std::string>& fields = *record->fields;
      bool changed = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const CountsSnapshot before(counts);
        const auto col = static_cast<std::int64_t>(i + 1);
        const bool code_column = code_columns.contains(col);
        std::optional<std::string> restored =
            restore_field(fields[i], reverse, counts, code_column);
        const std::string_view trimmed = base::strip(fields[i]);
        // A value the export left as it was has nothing to come back from.
        const auto kept = [&] {
          if (reverse.kept(fields[i])) return true;
          const std::optional<double> value = number_form_value(trimmed);
          return value && reverse.kept(*value);
        };
        if (!trimmed.empty()) {
          CellStatus status = before.status_now(counts);
          if (status == CellStatus::MISSED && kept()) status = CellStatus::KEPT;
          const bool number = is_number_form(trimmed);
          notes.note(record->number, col, number ? CellKind::NUMBER : CellKind::TEXT, status);
          if (codes && number && !code_column && status == CellStatus::MISSED &&
              reads_as_code(trimmed, reverse)) {
            notes.note_code_read(col);
          }
        }
        if (!restored) continue;
        std::string written = csv::csv_encodable(*restored, d.encoding);
        if (written != *restored) {
          // Not put back: what the field now holds is neither the fake nor
          // the original.
          notes.note_unencodable(record->number, col);
          before.take_back(counts);
          ++counts.not_restored;
          ++counts.unencodable;
        }
        base::cleanse_capacity(*restored);
        base::cleanse_capacity(fields[i]);
        fields[i] = std::move(written);
        changed = true;
      }
      bool encoded;
      if (!changed) {
        encoded = encoder.encode(record->raw, buffer);
      } else {
        serialised.clear();
        csv::serialise_record(fields, d.delimiter, quotechar, csv::csv_terminator(record->raw),
                              serialised, csv::quoted_fields(record->raw, d.delimiter, quotechar));
        encoded = encoder.encode(serialised, buffer);
      }
      // Every text written was decoded with this codec or made encodable.
      if (!encoded) raise_error(ErrorCode::INTERNAL, reason::CSV_ENCODE);
      if (buffer.size() >= WRITE_BUFFER) write_out(sink, buffer);
    }
    write_out(sink, buffer);
  } catch (const MorvaError& e) {
    sink.abandon();
    if (csv::is_input_failure(e)) raise_error(ErrorCode::WRITE_FAILED, reason::CSV_WRITE);
    throw;
  } catch (...) {
    sink.abandon();
    throw;
  }
  Tracker tracker;
  tracker.add("", notes);
  return tracker;
}

// The columns of a delimited file's notes whose fields mostly read as codes.
std::set<std::int64_t> code_columns_of(const Tracker& tracker) {
  // The map has one entry at most, as restore_records files its notes under a single sheet name;
  // no entry means that no column qualified.
  std::map<std::string, std::set<std::int64_t>, std::less<>> columns = tracker.code_columns();
  return columns.empty() ? std::set<std::int64_t>() : std::move(columns.begin()->second);
}

}  // namespace

// Restores in one pass, and in a second when the first shows columns of rewritten codes. The
// second pass's own code columns are not examined, so there is never a third.
void restore_csv(const std::filesystem::path& path, const csv::CsvDialect& d,
                 const core::restore::ReverseMap& reverse, const std::filesystem::path& out,
                 core::restore::RestoreCounts& counts, CancelToken* cancel) {
  // Built before the output exists, so that a dialect naming no known
  // encoding leaves nothing behind; the input opens at the first record.
  const core::restore::RestoreCounts before = counts;
  base::Pull<csv::CsvRecordView> records = csv::iter_record_views(path, d, cancel);
  std::optional<io::FileSink> sink(std::in_place, out, reason::CSV_WRITE);
  Tracker tracker = restore_records(std::move(records), d, reverse, {}, *sink, counts);
  // Columns of codes that a tool rewrote as numbers show only once every
  // record is read: the file is then restored again, reading them as codes.
  if (const std::set<std::int64_t> codes = code_columns_of(tracker); !codes.empty()) {
    // The first output is abandoned and its sink destroyed before another is made at the same
    // path.
    sink->abandon();
    sink.reset();
    // The second pass counts every field again. Without this, 10 cells restored in the first pass
    // and 13 in the second would be reported as 23.
    counts = before;
    records = csv::iter_record_views(path, d, cancel);
    sink.emplace(out, reason::CSV_WRITE);
    tracker = restore_records(std::move(records), d, reverse, codes, *sink, counts);
  }
  // The issues are set after the commit, so a commit that throws leaves them as they were.
  sink->commit();
  counts.issues = tracker.issues();
}

namespace {

// A name that Codec::find does not know counts as not single-byte.
bool single_byte(std::string_view encoding) {
  const std::optional<base::Codec> codec = base::Codec::find(encoding);
  return codec && codec->kind() == base::CodecKind::SINGLE_BYTE;
}

// Calls `each` with the bytes of `src` in order, one chunk at a time, until
// it returns false; false then.
template <typename Each>
bool each_chunk(const io::RandomSource& src, Each each) {
  // The buffer is no larger than the source. For an empty source `each` is never called and the
  // result is true, so an empty file passes as both ASCII and decodable.
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(csv::READ_CHUNK, src.size())),
                    '\0');
  for (std::uint64_t at = 0; at < src.size();) {
    const std::size_t n = src.read_at(at, chunk.data(), chunk.size());
    // A read that yields nothing before the stated size ends the walk; otherwise the loop would
    // never advance.
    if (n == 0) break;
    at += n;
    if (!each(std::string_view(chunk.data(), n), at >= src.size())) return false;
  }
  return true;
}

bool all_ascii(const io::RandomSource& src) {
  return each_chunk(src, [](std::string_view bytes, bool) {
    return std::none_of(bytes.begin(), bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  });
}

// Whether the whole of `src` decodes in `encoding` without a replacement.
bool decodes_in(const io::RandomSource& src, std::string_view encoding) {
  // STRICT makes the decoder fail on bytes the encoding has no character for, which ends the walk.
  // The decoded text is only a by-product, dropped chunk by chunk and wiped at the end.
  base::Decoder decoder(csv::codec_for(encoding, false), base::DecodeErrors::STRICT);
  std::string text;
  base::ScopedCleanse text_guard(text);
  return each_chunk(src, [&](std::string_view bytes, bool last) {
    text.clear();
    return decoder.decode(bytes, last, text);
  });
}

}  // namespace

csv::CsvDialect restore_dialect(const csv::CsvDialect& made, const csv::CsvDialect& original,
                                const io::RandomSource& src) {
  csv::CsvDialect out = made;
  // These cases are settled from the dialects alone, without reading `src`.
  if (made.encoding == original.encoding || made.bom || !single_byte(original.encoding)) {
    return out;
  }
  const bool guessed = single_byte(made.encoding);
  // all_ascii runs only when `made` is not a single-byte guess. A file detected as utf-8 with
  // bytes below 0x80 only can take the original's code page; one "é" in UTF-8 gives bytes above
  // that, and the file stays UTF-8.
  const bool plain = !guessed && made.encoding == "utf-8" && all_ascii(src);
  if ((guessed || plain) && decodes_in(src, original.encoding)) out.encoding = original.encoding;
  return out;
}

// Hands every file that is not delimited text with a detected dialect to the adapter. For the
// others only the encoding can differ from what was detected on the file itself.
std::shared_ptr<core::restore::RestoreCounts> restore_with_originals(
    const FormatAdapter& adapter, OpenFile& derived, const std::vector<OpenFile*>& originals,
    const core::restore::ReverseMap& reverse, const std::filesystem::path& out) {
  auto* sf = dynamic_cast<SheetsFile*>(&derived);
  if (sf == nullptr || sf->src().kind != SheetKind::CSV || !sf->inventory().csv) {
    return adapter.restore(derived, reverse, out);
  }
  csv::CsvDialect dialect = *sf->inventory().csv;
  for (OpenFile* original : originals) {
    auto* of = dynamic_cast<SheetsFile*>(original);
    // Originals of other kinds are passed over; the first delimited one decides, and with none the
    // detected dialect stands.
    if (of == nullptr || of->src().kind != SheetKind::CSV || !of->inventory().csv) continue;
    dialect = restore_dialect(dialect, *of->inventory().csv, *csv::open_csv_file(sf->src().path));
    break;
  }
  auto counts = std::make_shared<core::restore::RestoreCounts>();
  restore_csv(sf->src().path, dialect, reverse, out, *counts, sf->cancel);
  return counts;
}

// Code reads may be noted here too, but only the issues are taken from the tracker. They are
// assigned once the pass has succeeded, so a failure leaves the earlier ones in place.
void restore_csv(std::unique_ptr<io::ByteSource> input, const csv::CsvDialect& d,
                 const core::restore::ReverseMap& reverse, io::ByteSink& out,
                 core::restore::RestoreCounts& counts, CancelToken* cancel) {
  counts.issues = restore_records(csv::iter_record_views(std::move(input), d, cancel), d, reverse,
                                  {}, out, counts)
                      .issues();
}

}  // namespace morva::core::formats::sheets::restore
