// Delimited text: the record parser, the scanner and the readers over it.
#include "morva/core/formats/sheets/csv/reader.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

std::size_t count_code_points(const char* data, std::size_t size) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    n += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
  }
  return n;
}

// Streams a random-access source it shares, from its start.
class SharedRange final : public io::ByteSource {
 public:
  explicit SharedRange(std::shared_ptr<const io::RandomSource> src)
      : src_(std::move(src)), range_(*src_) {}
  std::string read(std::size_t n) override { return range_.read(n); }
  void read_into(std::string& out, std::size_t n) override { range_.read_into(out, n); }

 private:
  std::shared_ptr<const io::RandomSource> src_;
  io::RangeSource range_;
};

// Reads a stream through the codec of a dialect, strictly, and cuts the text
// into records. Each record's raw text (its lines, line ends included) stays
// valid until the next call to next(). A path is opened at the first next().
// The source is released as soon as the records run out or a failure ends the
// scan.
class Scanner {
 public:
  Scanner(std::unique_ptr<io::ByteSource> src, std::filesystem::path path, const base::Codec& codec,
          char delimiter, char quotechar, bool keep_text)
      : src_(std::move(src)),
        path_(std::move(path)),
        decoder_(codec, base::DecodeErrors::STRICT),
        parser_(delimiter, quotechar, keep_text) {}

  // Advances to the next record; false when the records are exhausted.
  bool next();

  std::int64_t number() const { return number_; }
  std::vector<std::string>& fields() { return parser_.fields(); }
  std::size_t field_count() const { return parser_.field_count(); }
  std::string_view raw() const {
    return std::string_view(buf_).substr(record_start_, pos_ - record_start_);
  }

 private:
  bool fill();

  std::unique_ptr<io::ByteSource> src_;
  std::filesystem::path path_;
  base::Decoder decoder_;
  CsvFieldParser parser_;
  bool opened_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::string bytes_;  // the last chunk read, its storage kept for the next
  std::string buf_;    // decoded text from the current record's start on
  std::size_t record_start_ = 0;
  std::size_t pos_ = 0;  // end of the text consumed so far
  std::int64_t number_ = 0;
};

// Reads and decodes one more chunk after dropping the text of records already
// handed out. Returns false at the end of the input.
bool Scanner::fill() {
  if (record_start_ > 0) {
    buf_.erase(0, record_start_);
    pos_ -= record_start_;
    record_start_ = 0;
  }
  if (eof_) return false;
  src_->read_into(bytes_, READ_CHUNK);
  if (bytes_.empty()) {
    eof_ = true;
    src_.reset();
    bytes_.shrink_to_fit();
    if (!decoder_.decode({}, true, buf_))
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ENCODING);
    return false;
  }
  if (!decoder_.decode(bytes_, false, buf_))
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_ENCODING);
  if (buf_.size() > RECORD_SIZE_LIMIT + 3 * READ_CHUNK) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CSV);
  }
  return true;
}

bool Scanner::next() {
  if (done_) return false;
  try {
    if (!opened_) {
      opened_ = true;
      if (!src_) src_ = std::make_unique<SharedRange>(open_csv_file(path_));
    }
    record_start_ = pos_;
    while (true) {
      // Find the end of the next line: CR LF, LF or a lone CR. A CR at the end
      // of the decoded text waits for more text, which may begin with its LF.
      std::size_t scan = pos_;
      std::size_t end;
      while (true) {
        const char* data = buf_.data();
        const std::size_t size = buf_.size();
        std::size_t j = scan;
        while (j < size && data[j] != '\n' && data[j] != '\r') ++j;
        if (j == size && eof_) {
          end = size;
          break;
        }
        if (j == size || (data[j] == '\r' && j + 1 == size && !eof_)) {
          scan = j - record_start_;  // fill() drops the text before the record
          fill();
          continue;
        }
        end = j + 1;
        if (data[j] == '\r' && j + 1 < size && data[j + 1] == '\n') end = j + 2;
        break;
      }
      if (end == pos_) {
        done_ = true;
        src_.reset();
        if (parser_.finish()) {
          ++number_;
          return true;
        }
        return false;
      }
      std::string_view line(buf_.data() + pos_, end - pos_);
      pos_ = end;
      if (pos_ - record_start_ > RECORD_SIZE_LIMIT)
        raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CSV);
      if (parser_.feed_line(line)) {
        ++number_;
        return true;
      }
    }
  } catch (...) {
    done_ = true;
    src_.reset();
    throw;
  }
}

// A sequence of what `make` takes from each record of the scanner. The
// scanner, and with it the source, lives in the sequence's generator, so it
// is released whenever the sequence is closed or dropped.
template <typename T, typename Make>
base::Pull<T> pull_records(std::unique_ptr<Scanner> scanner, Make make) {
  return base::Pull<T>(
      [scanner = std::move(scanner), make = std::move(make)]() mutable -> std::optional<T> {
        if (!scanner->next()) return std::nullopt;
        return make(*scanner);
      });
}

std::unique_ptr<Scanner> row_scanner(std::unique_ptr<io::ByteSource> src,
                                     std::filesystem::path path, std::string_view encoding,
                                     bool bom, char delimiter, bool keep_text) {
  return std::make_unique<Scanner>(std::move(src), std::move(path), codec_for(encoding, bom),
                                   delimiter, '"', keep_text);
}

base::Pull<std::vector<std::string>> rows_of(std::unique_ptr<Scanner> scanner) {
  return pull_records<std::vector<std::string>>(std::move(scanner),
                                                [](Scanner& s) { return std::move(s.fields()); });
}

std::unique_ptr<Scanner> record_scanner(std::unique_ptr<io::ByteSource> src,
                                        std::filesystem::path path, const CsvDialect& dialect,
                                        bool keep_text) {
  return std::make_unique<Scanner>(std::move(src), std::move(path),
                                   codec_for(dialect.encoding, dialect.bom), dialect.delimiter,
                                   dialect.quotechar ? dialect.quotechar : '"', keep_text);
}

// Runs before a record is handed out.
void check_cancel(CancelToken* cancel, std::int64_t number) {
  if (cancel != nullptr && number % CHECK_EVERY == 0) cancel->check(CHECK_EVERY);
}

base::Pull<CsvRecord> records_of(std::unique_ptr<Scanner> scanner, CancelToken* cancel) {
  return pull_records<CsvRecord>(std::move(scanner), [cancel](Scanner& s) {
    check_cancel(cancel, s.number());
    return CsvRecord{s.number(), std::move(s.fields()), s.field_count(), std::string(s.raw())};
  });
}

base::Pull<CsvRecordView> record_views_of(std::unique_ptr<Scanner> scanner, CancelToken* cancel) {
  return pull_records<CsvRecordView>(std::move(scanner), [cancel](Scanner& s) {
    check_cancel(cancel, s.number());
    return CsvRecordView{s.number(), &s.fields(), s.field_count(), s.raw()};
  });
}

// The collect pass over the records of a scanner. It reads the fields where the
// scanner keeps them: the collect pass needs no raw texts, and copying them out record
// by record would cost it a fifth of its speed.
base::Pull<LocatedValue> values_of(std::unique_ptr<Scanner> scanner, CancelToken* cancel,
                                   const CsvDialect& dialect, const CsvSheet& sheet) {
  struct State {
    std::unique_ptr<Scanner> scanner;
    CancelToken* cancel;
    CsvDialect dialect;
    CsvSheet sheet;
    bool in_record = false;
    std::size_t field = 0;
  };
  return base::Pull<LocatedValue>([st = State{std::move(scanner), cancel, dialect,
                                              sheet}]() mutable -> std::optional<LocatedValue> {
    while (true) {
      if (!st.in_record) {
        if (!st.scanner->next()) return std::nullopt;
        check_cancel(st.cancel, st.scanner->number());
        st.in_record = true;
        st.field = 0;
      }
      const std::vector<std::string>& fields = st.scanner->fields();
      while (st.field < fields.size()) {
        const std::size_t i = st.field++;
        if (csv_blank(fields[i])) continue;
        const std::int64_t row = st.scanner->number();
        const auto col = static_cast<std::int64_t>(i + 1);
        auto tid = st.sheet.zones->lookup(row, col);
        if (!tid) continue;
        return csv_located(st.sheet, st.dialect, *tid, row, col, fields[i]);
      }
      st.in_record = false;
    }
  });
}

bool has_zones(const CsvSheet& sheet) {
  return sheet.zones && !sheet.zones->empty;
}

}  // namespace

// ---- CsvFieldParser -----------------------------------------------------------

CsvFieldParser::CsvFieldParser(char delimiter, char quotechar, bool keep_text)
    : delimiter_(delimiter), quote_(quotechar), keep_text_(keep_text) {}

void CsvFieldParser::begin_record_if_needed() {
  if (!record_done_) return;
  record_done_ = false;
  // The last record's fields may have been moved out: make room for as many again.
  fields_.clear();
  if (keep_text_) fields_.reserve(count_);
  count_ = 0;
}

void CsvFieldParser::add(const char* data, std::size_t size) {
  if (size == 0) return;
  field_chars_ += count_code_points(data, size);
  if (field_chars_ > FIELD_SIZE_LIMIT) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CSV);
  if (keep_text_) field_.append(data, size);
}

void CsvFieldParser::save_field() {
  if (++count_ > RECORD_FIELD_LIMIT) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CSV);
  if (keep_text_) {
    fields_.push_back(std::move(field_));
    field_.clear();
  }
  field_chars_ = 0;
}

bool CsvFieldParser::feed_line(std::string_view line) {
  begin_record_if_needed();
  const char* p = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    switch (state_) {
      case State::START_RECORD:
        if (c == '\n' || c == '\r') {
          state_ = State::EAT_CRNL;
          ++i;
        } else {
          state_ = State::START_FIELD;
        }
        break;
      case State::START_FIELD:
        if (c == '\n' || c == '\r') {
          save_field();
          state_ = State::EAT_CRNL;
          ++i;
        } else if (c == quote_) {
          state_ = State::IN_QUOTED;
          ++i;
        } else if (c == delimiter_) {
          save_field();
          ++i;
        } else {
          state_ = State::IN_FIELD;
        }
        break;
      case State::IN_FIELD: {
        std::size_t j = i;
        while (j < n && p[j] != delimiter_ && p[j] != '\n' && p[j] != '\r') ++j;
        add(p + i, j - i);
        i = j;
        if (i < n) {
          save_field();
          state_ = p[i] == delimiter_ ? State::START_FIELD : State::EAT_CRNL;
          ++i;
        }
        break;
      }
      case State::IN_QUOTED: {
        const void* q = std::memchr(p + i, quote_, n - i);
        std::size_t j = q ? static_cast<std::size_t>(static_cast<const char*>(q) - p) : n;
        add(p + i, j - i);
        i = j;
        if (i < n) {
          state_ = State::QUOTE_IN_QUOTED;
          ++i;
        }
        break;
      }
      case State::QUOTE_IN_QUOTED:
        if (c == quote_) {
          add(&quote_, 1);
          state_ = State::IN_QUOTED;
          ++i;
        } else if (c == delimiter_) {
          save_field();
          state_ = State::START_FIELD;
          ++i;
        } else if (c == '\n' || c == '\r') {
          save_field();
          state_ = State::EAT_CRNL;
          ++i;
        } else {
          // Text after a closing quote joins the field as it stands.
          state_ = State::IN_FIELD;
        }
        break;
      case State::EAT_CRNL:
        // Lines are cut at their line ends, so only line-end characters can
        // follow one; anything else means the caller fed a malformed line.
        if (c != '\n' && c != '\r') raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CSV);
        ++i;
        break;
    }
  }
  switch (state_) {
    case State::START_FIELD:
    case State::IN_FIELD:
    case State::QUOTE_IN_QUOTED:
      save_field();
      state_ = State::START_RECORD;
      break;
    case State::EAT_CRNL:
      state_ = State::START_RECORD;
      break;
    case State::START_RECORD:
    case State::IN_QUOTED:
      break;
  }
  if (state_ != State::START_RECORD) return false;
  record_done_ = true;
  return true;
}

bool CsvFieldParser::finish() {
  if (record_done_ || state_ != State::IN_QUOTED) return false;
  save_field();
  state_ = State::START_RECORD;
  record_done_ = true;
  return true;
}

// ---- inputs -------------------------------------------------------------------

std::shared_ptr<const io::RandomSource> open_csv_file(const std::filesystem::path& path) {
  return io::FileSource::open(path);
}

// ---- rows -----------------------------------------------------------------------

base::Pull<std::vector<std::string>> iter_rows(std::unique_ptr<io::ByteSource> src,
                                               std::string_view encoding, bool bom,
                                               char delimiter) {
  return rows_of(row_scanner(std::move(src), {}, encoding, bom, delimiter, true));
}

base::Pull<std::vector<std::string>> iter_rows(const std::filesystem::path& path,
                                               std::string_view encoding, bool bom,
                                               char delimiter) {
  return rows_of(row_scanner(nullptr, path, encoding, bom, delimiter, true));
}

base::Pull<std::size_t> iter_field_counts(std::unique_ptr<io::ByteSource> src,
                                          std::string_view encoding, bool bom, char delimiter) {
  return pull_records<std::size_t>(row_scanner(std::move(src), {}, encoding, bom, delimiter, false),
                                   [](Scanner& s) { return s.field_count(); });
}

// ---- records ----------------------------------------------------------------------

base::Pull<CsvRecord> iter_records(std::unique_ptr<io::ByteSource> src, const CsvDialect& dialect,
                                   CancelToken* cancel, bool keep_text) {
  return records_of(record_scanner(std::move(src), {}, dialect, keep_text), cancel);
}

base::Pull<CsvRecord> iter_records(const std::filesystem::path& path, const CsvDialect& dialect,
                                   CancelToken* cancel, bool keep_text) {
  return records_of(record_scanner(nullptr, path, dialect, keep_text), cancel);
}

base::Pull<CsvRecordView> iter_record_views(std::unique_ptr<io::ByteSource> src,
                                            const CsvDialect& dialect, CancelToken* cancel,
                                            bool keep_text) {
  return record_views_of(record_scanner(std::move(src), {}, dialect, keep_text), cancel);
}

base::Pull<CsvRecordView> iter_record_views(const std::filesystem::path& path,
                                            const CsvDialect& dialect, CancelToken* cancel,
                                            bool keep_text) {
  return record_views_of(record_scanner(nullptr, path, dialect, keep_text), cancel);
}

// ---- values (the collect pass) -----------------------------------------------------------------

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

base::Pull<LocatedValue> iter_csv_values(std::unique_ptr<io::ByteSource> src,
                                         const CsvDialect& dialect, const CsvSheet& sheet,
                                         CancelToken* cancel) {
  if (!has_zones(sheet)) return {};
  return values_of(record_scanner(std::move(src), {}, dialect, true), cancel, dialect, sheet);
}

base::Pull<LocatedValue> iter_csv_values(const std::filesystem::path& path,
                                         const CsvDialect& dialect, const CsvSheet& sheet,
                                         CancelToken* cancel) {
  if (!has_zones(sheet)) return {};
  return values_of(record_scanner(nullptr, path, dialect, true), cancel, dialect, sheet);
}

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

bool csv_blank(std::string_view text) {
  return text.empty() || base::isspace(text);
}

}  // namespace morva::core::formats::sheets::csv
