// Delimited text: the record reader and the two export passes.
#include "morva/core/formats/sheets/csv/writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <system_error>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

constexpr std::size_t kWriteBuffer = 1u << 20;

bool is_blank(const std::string& text) {
  return text.empty() || base::isspace(text);
}

[[noreturn]] void write_failed() {
  throw MorvaError(ErrorCode::WRITE_FAILED, {{"reason", "csv_write"}});
}

// The output file, written through a buffer. Errors are std::system_error,
// turned into WRITE_FAILED by write_csv.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr)
      throw std::system_error(errno, std::generic_category(), "create csv output");
    buffer_.reserve(kWriteBuffer + 4096);
  }
  ~OutputFile() {
    if (file_ != nullptr) {
      try {
        flush();
      } catch (...) {
        // Closing after a failure: what could be written has been.
      }
      std::fclose(file_);
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::string& buffer() { return buffer_; }
  void maybe_flush() {
    if (buffer_.size() >= kWriteBuffer) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    const std::size_t size = buffer_.size();
    const std::size_t n = std::fwrite(buffer_.data(), 1, size, file_);
    buffer_.clear();
    if (n != size) {
      throw std::system_error(EIO, std::generic_category(), "write csv output");
    }
  }
  void close() {
    flush();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0)
      throw std::system_error(errno, std::generic_category(), "close csv output");
  }

 private:
  std::FILE* file_;
  std::string buffer_;
};

}  // namespace

std::string to_string(const CsvSheet& sheet) {
  std::string out = "CsvSheet(sheet_id=";
  out += is_safe_token(sheet.sheet_id) ? sheet.sheet_id : std::string("<redacted>");
  out += ", zones=";
  out += !sheet.zones ? "None" : sheet.zones->empty ? "<empty>" : "<lookup>";
  out += ", header_row=";
  out += std::to_string(sheet.header_row);
  out += ", labels=<redacted>)";
  return out;
}

std::ostream& operator<<(std::ostream& os, const CsvSheet& sheet) {
  return os << to_string(sheet);
}

// ---- records ------------------------------------------------------------------

CsvRecordReader::CsvRecordReader(const std::filesystem::path& path, const CsvDialect& dialect,
                                 CancelToken* cancel, bool keep_text, std::size_t chunk_bytes)
    : scanner_(path, dialect.encoding, dialect.bom, dialect.delimiter,
               dialect.quotechar ? dialect.quotechar : '"', keep_text, chunk_bytes),
      cancel_(cancel) {}

bool CsvRecordReader::next() {
  if (!scanner_.next()) return false;
  if (cancel_ != nullptr && scanner_.number() % CHECK_EVERY == 0) cancel_->check(CHECK_EVERY);
  return true;
}

CsvRecordReader iter_records(const std::filesystem::path& path, const CsvDialect& dialect,
                             CancelToken* cancel) {
  return CsvRecordReader(path, dialect, cancel);
}

// ---- pass A ---------------------------------------------------------------------

LocatedValue csv_located(const CsvSheet& sheet, const CsvDialect& dialect, std::string_view tid,
                         std::int64_t row, std::int64_t col, std::string_view text) {
  std::string group = sheet.sheet_id;
  group += ':';
  group += std::to_string(col);
  std::string label;
  if (row > sheet.header_row) {
    auto it = sheet.labels.find(col);
    if (it != sheet.labels.end()) label = it->second;
  }
  std::optional<std::string> date_order = dialect.date_order;
  if (std::find(dialect.ambiguous_date_columns.begin(), dialect.ambiguous_date_columns.end(),
                col) != dialect.ambiguous_date_columns.end()) {
    date_order.reset();
  }
  return LocatedValue(std::string(tid), Where{sheet.sheet_id, row, col},
                      Value(std::string(text), ValueKind::UNKNOWN_TEXT), std::move(group),
                      std::move(label), dialect.decimal, std::move(date_order));
}

CsvValueReader::CsvValueReader(const std::filesystem::path& path, const CsvDialect& dialect,
                               const CsvSheet& sheet, CancelToken* cancel)
    : dialect_(dialect), sheet_(sheet) {
  if (sheet.zones && !sheet.zones->empty) records_.emplace(path, dialect, cancel);
}

std::optional<LocatedValue> CsvValueReader::next() {
  while (records_) {
    if (!have_record_) {
      if (!records_->next()) {
        records_.reset();
        break;
      }
      have_record_ = true;
      field_ = 0;
    }
    const auto& fields = records_->fields();
    while (field_ < fields.size()) {
      const std::size_t i = field_++;
      if (is_blank(fields[i])) continue;
      const std::int64_t row = records_->number();
      const auto col = static_cast<std::int64_t>(i + 1);
      auto tid = sheet_.zones->lookup(row, col);
      if (!tid) continue;
      return csv_located(sheet_, dialect_, *tid, row, col, fields[i]);
    }
    have_record_ = false;
  }
  return std::nullopt;
}

CsvValueReader iter_csv_values(const std::filesystem::path& path, const CsvDialect& dialect,
                               const CsvSheet& sheet, CancelToken* cancel) {
  return CsvValueReader(path, dialect, sheet, cancel);
}

// ---- pass B ---------------------------------------------------------------------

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

void serialise_record(const std::vector<std::string>& fields, char delimiter, char quotechar,
                      std::string_view terminator, std::string& out) {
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

CsvWriteResult write_csv(const std::filesystem::path& path, const CsvDialect& dialect,
                         const CsvSheet& sheet, const CsvReplacementFn& replacements,
                         const std::filesystem::path& out, CancelToken* cancel) {
  const base::Codec codec = codec_for(dialect.encoding, dialect.bom);
  const char quotechar = dialect.quotechar ? dialect.quotechar : '"';
  const bool zones = sheet.zones && !sheet.zones->empty;
  CsvWriteResult result;
  try {
    OutputFile output(out);
    base::Encoder encoder(codec);
    // Pass B without zones needs no field texts, only the record boundaries.
    CsvRecordReader records(path, dialect, cancel, zones);
    std::string record;
    while (records.next()) {
      bool changed = false;
      if (zones) {
        auto& fields = records.fields();
        const std::int64_t row = records.number();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (is_blank(fields[i])) continue;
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
        encoded = encoder.encode(records.raw(), output.buffer());
      } else {
        record.clear();
        serialise_record(records.fields(), dialect.delimiter, quotechar,
                         csv_terminator(records.raw()), record);
        encoded = encoder.encode(record, output.buffer());
      }
      // Every text written was decoded with this codec or made encodable.
      if (!encoded) throw MorvaError(ErrorCode::INTERNAL, {{"reason", "csv_encode"}});
      output.maybe_flush();
    }
    output.close();
  } catch (const std::system_error&) {
    write_failed();
  }
  return result;
}

}  // namespace morva::core::formats::sheets::csv
