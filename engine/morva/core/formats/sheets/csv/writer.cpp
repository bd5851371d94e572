// Delimited text: the rewrite pass, the anonymised copy.
#include "morva/core/formats/sheets/csv/writer.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/io/reasons.hpp"
#include "morva/core/io/sink.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

// Bytes gathered before they go to the sink in one write.
constexpr std::size_t WRITE_BUFFER = 1u << 20;

// The copy on its way to the sink, gathered into large writes. Any failure of
// the sink is WRITE_FAILED "csv_write".
class Output {
 public:
  // Room for a full buffer and the record that tips it over, so that the
  // buffer is not regrown (and copied) on its way up.
  explicit Output(io::ByteSink& sink) : sink_(sink) { buffer_.reserve(WRITE_BUFFER + 4096); }
  std::string& buffer() { return buffer_; }
  void maybe_flush() {
    if (buffer_.size() >= WRITE_BUFFER) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    try {
      sink_.write(buffer_);
    } catch (const std::exception&) {
      raise_error(ErrorCode::WRITE_FAILED, reason::CSV_WRITE);
    }
    buffer_.clear();
  }

 private:
  io::ByteSink& sink_;
  std::string buffer_;
};

// The rewrite pass over the records of the input. On a failure the sink is abandoned.
CsvWriteResult write_records(base::Pull<CsvRecordView> records, const CsvDialect& dialect,
                             const CsvSheet& sheet, const CsvReplacementFn& replacements,
                             io::ByteSink& sink) {
  const base::Codec codec = codec_for(dialect.encoding, dialect.bom);
  const char quotechar = dialect.quotechar ? dialect.quotechar : '"';
  const bool zones = sheet.zones && !sheet.zones->empty;
  CsvWriteResult result;
  try {
    Output output(sink);
    base::Encoder encoder(codec);
    std::string serialised;
    // Each record is written before the next is pulled, so its views stay valid.
    while (std::optional<CsvRecordView> record = records.next()) {
      bool changed = false;
      if (zones) {
        std::vector<std::string>& fields = *record->fields;
        const std::int64_t row = record->number;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (csv_blank(fields[i])) continue;
          const auto col = static_cast<std::int64_t>(i + 1);
          auto tid = sheet.zones->lookup(row, col);
          if (!tid) continue;
          std::optional<Value> fake =
              replacements(csv_located(sheet, dialect, *tid, row, col, fields[i]));
          if (!fake || fake->text() == nullptr) continue;
          std::string written = csv_encodable(*fake->text(), dialect.encoding);
          if (written != *fake->text()) result.folded.emplace(*fake->text(), written);
          fields[i] = std::move(written);
          changed = true;
        }
      }
      bool encoded;
      if (!changed) {
        encoded = encoder.encode(record->raw, output.buffer());
      } else {
        serialised.clear();
        serialise_record(*record->fields, dialect.delimiter, quotechar, csv_terminator(record->raw),
                         serialised, quoted_fields(record->raw, dialect.delimiter, quotechar));
        encoded = encoder.encode(serialised, output.buffer());
      }
      // Every text written was decoded with this codec or made encodable.
      if (!encoded) raise_error(ErrorCode::INTERNAL, reason::CSV_ENCODE);
      output.maybe_flush();
    }
    output.flush();
  } catch (const MorvaError& e) {
    sink.abandon();
    if (is_input_failure(e)) raise_error(ErrorCode::WRITE_FAILED, reason::CSV_WRITE);
    throw;
  } catch (...) {
    sink.abandon();
    throw;
  }
  return result;
}

}  // namespace

bool is_input_failure(const MorvaError& e) {
  if (e.code() == ErrorCode::FILE_NOT_FOUND || e.code() == ErrorCode::FILE_LOCKED) return true;
  const ParamValue* p = e.param("reason");
  const auto* text = p != nullptr ? std::get_if<std::string>(&p->get()) : nullptr;
  return e.code() == ErrorCode::FILE_CORRUPT && text != nullptr && *text == io::reason::READ_FAILED;
}

CsvWriteResult write_csv(const std::filesystem::path& path, const CsvDialect& dialect,
                         const CsvSheet& sheet, const CsvReplacementFn& replacements,
                         const std::filesystem::path& out, CancelToken* cancel) {
  // The rewrite pass without zones needs no field texts, only the record boundaries.
  const bool keep_text = sheet.zones && !sheet.zones->empty;
  // Built before the output exists, so that a dialect naming no known
  // encoding leaves nothing behind; the input opens at the first record.
  base::Pull<CsvRecordView> records = iter_record_views(path, dialect, cancel, keep_text);
  // The file's own failures are WRITE_FAILED "csv_write" ("output_exists" for
  // a path that is already taken).
  io::FileSink sink(out, reason::CSV_WRITE);
  CsvWriteResult result = write_records(std::move(records), dialect, sheet, replacements, sink);
  sink.commit();
  return result;
}

CsvWriteResult write_csv(std::unique_ptr<io::ByteSource> input, const CsvDialect& dialect,
                         const CsvSheet& sheet, const CsvReplacementFn& replacements,
                         io::ByteSink& out, CancelToken* cancel) {
  const bool keep_text = sheet.zones && !sheet.zones->empty;
  return write_records(iter_record_views(std::move(input), dialect, cancel, keep_text), dialect,
                       sheet, replacements, out);
}

void decide_csv(const std::filesystem::path& path, const CsvDialect& dialect, const CsvSheet& sheet,
                const CsvReplacementFn& replacements, CancelToken* cancel) {
  if (!sheet.zones || sheet.zones->empty) return;
  io::DiscardSink nothing;
  write_records(iter_record_views(path, dialect, cancel, true), dialect, sheet, replacements,
                nothing);
}

std::string csv_codec(const CsvDialect& dialect) {
  auto codec = base::Codec::find(dialect.encoding);
  if (codec && codec->kind() == base::CodecKind::UTF8 && dialect.bom) return "utf-8-sig";
  return dialect.encoding;
}

std::string_view csv_terminator(std::string_view raw) {
  if (raw.ends_with("\r\n")) return "\r\n";
  if (raw.ends_with('\n')) return "\n";
  if (raw.ends_with('\r')) return "\r";
  return "";
}

std::string csv_encodable(std::string_view text, std::string_view encoding) {
  auto codec = base::Codec::find(encoding);
  if (codec && base::can_encode(*codec, text)) return std::string(text);
  std::string folded = base::nfkd(text);
  folded.erase(std::remove_if(folded.begin(), folded.end(),
                              [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
               folded.end());
  return folded;
}

std::vector<bool> quoted_fields(std::string_view raw, char delimiter, char quotechar) {
  std::vector<bool> out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const bool quoted = raw[i] == quotechar;
    out.push_back(quoted);
    if (quoted) {
      // Up to the closing quote; a doubled quote stays inside.
      for (++i; i < raw.size(); ++i) {
        if (raw[i] != quotechar) continue;
        if (i + 1 < raw.size() && raw[i + 1] == quotechar) {
          ++i;
          continue;
        }
        ++i;
        break;
      }
    }
    while (i < raw.size() && raw[i] != delimiter && raw[i] != '\r' && raw[i] != '\n') ++i;
    if (i >= raw.size() || raw[i] != delimiter) break;
    ++i;
  }
  return out;
}

void serialise_record(const std::vector<std::string>& fields, char delimiter, char quotechar,
                      std::string_view terminator, std::string& out,
                      const std::vector<bool>& quoted) {
  if (fields.size() == 1 && fields[0].empty()) {
    // Two quotes, so that the record does not read back as an empty line.
    out.push_back(quotechar);
    out.push_back(quotechar);
    out.append(terminator);
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(delimiter);
    const std::string& f = fields[i];
    const bool quote =
        (i < quoted.size() && quoted[i]) ||
        f.find_first_of(std::string{delimiter, quotechar, '\r', '\n'}) != std::string::npos;
    if (!quote) {
      out.append(f);
      continue;
    }
    out.push_back(quotechar);
    for (char c : f) {
      if (c == quotechar) out.push_back(quotechar);
      out.push_back(c);
    }
    out.push_back(quotechar);
  }
  out.append(terminator);
}

}  // namespace morva::core::formats::sheets::csv
