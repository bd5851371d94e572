// Delimited text: the record parser, the file scanner and dialect detection.
#include "morva/core/formats/sheets/csv/reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "morva/base/charset.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

[[noreturn]] void bad_csv() {
  throw MorvaError(ErrorCode::FILE_CORRUPT, {{"reason", "bad_csv"}});
}
[[noreturn]] void bad_encoding() {
  throw MorvaError(ErrorCode::FILE_CORRUPT, {{"reason", "bad_encoding"}});
}

std::size_t count_code_points(const char* data, std::size_t size) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    n += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
  }
  return n;
}

std::FILE* open_for_reading(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::system_error(errno, std::generic_category(), "open csv input");
  return f;
}

// Printable form of a one-character text for the dialect's printed form.
std::string quoted_char(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\'':
        out += "\\'";
        break;
      default:
        out.push_back(c);
    }
  }
  out += "'";
  return out;
}

}  // namespace

std::string to_string(const CsvDialect& d) {
  std::ostringstream os;
  os << "CsvDialect(encoding=" << d.encoding << ", bom=" << (d.bom ? "true" : "false")
     << ", delimiter=" << quoted_char(std::string_view(&d.delimiter, 1))
     << ", quotechar=" << quoted_char(std::string_view(&d.quotechar, 1))
     << ", line_terminator=" << quoted_char(d.line_terminator)
     << ", decimal=" << quoted_char(d.decimal)
     << ", date_order=" << (d.date_order ? *d.date_order : std::string("None"))
     << ", ambiguous_date_columns=[";
  for (std::size_t i = 0; i < d.ambiguous_date_columns.size(); ++i) {
    if (i) os << ", ";
    os << d.ambiguous_date_columns[i];
  }
  os << "], rows=" << d.rows << ", cols=" << d.cols << ", ragged_rows=" << d.ragged_rows << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const CsvDialect& dialect) {
  return os << to_string(dialect);
}

base::Codec codec_for(std::string_view encoding, bool bom) {
  auto codec = base::Codec::find(encoding);
  if (!codec) throw std::invalid_argument("unknown csv encoding");
  if (codec->kind() == base::CodecKind::UTF8 && bom) return *base::Codec::find("utf-8-sig");
  return *codec;
}

// ---- CsvFieldParser -----------------------------------------------------------

CsvFieldParser::CsvFieldParser(char delimiter, char quotechar, bool keep_text)
    : delimiter_(delimiter), quote_(quotechar), keep_text_(keep_text) {}

void CsvFieldParser::begin_record_if_needed() {
  if (!record_done_) return;
  record_done_ = false;
  fields_.clear();
  count_ = 0;
}

void CsvFieldParser::add(const char* data, std::size_t size) {
  if (size == 0) return;
  field_chars_ += count_code_points(data, size);
  if (field_chars_ > FIELD_SIZE_LIMIT) bad_csv();
  if (keep_text_) field_.append(data, size);
}

void CsvFieldParser::save_field() {
  if (++count_ > RECORD_FIELD_LIMIT) bad_csv();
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
        if (c != '\n' && c != '\r') bad_csv();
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

// ---- CsvScanner ---------------------------------------------------------------

CsvScanner::CsvScanner(std::filesystem::path path, std::string_view encoding, bool bom,
                       char delimiter, char quotechar, bool keep_text, std::size_t chunk_bytes)
    : path_(std::move(path)),
      codec_(codec_for(encoding, bom)),
      parser_(delimiter, quotechar, keep_text),
      chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)) {}

CsvScanner::~CsvScanner() {
  close();
}

CsvScanner::CsvScanner(CsvScanner&& other) noexcept
    : path_(std::move(other.path_)),
      codec_(other.codec_),
      decoder_(std::move(other.decoder_)),
      parser_(std::move(other.parser_)),
      chunk_bytes_(other.chunk_bytes_),
      file_(std::exchange(other.file_, nullptr)),
      opened_(other.opened_),
      eof_(other.eof_),
      done_(other.done_),
      bytes_(std::move(other.bytes_)),
      buf_(std::move(other.buf_)),
      record_start_(other.record_start_),
      pos_(other.pos_),
      number_(other.number_) {
  other.done_ = true;
}

CsvScanner& CsvScanner::operator=(CsvScanner&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    codec_ = other.codec_;
    decoder_ = std::move(other.decoder_);
    parser_ = std::move(other.parser_);
    chunk_bytes_ = other.chunk_bytes_;
    file_ = std::exchange(other.file_, nullptr);
    opened_ = other.opened_;
    eof_ = other.eof_;
    done_ = other.done_;
    bytes_ = std::move(other.bytes_);
    buf_ = std::move(other.buf_);
    record_start_ = other.record_start_;
    pos_ = other.pos_;
    number_ = other.number_;
    other.done_ = true;
  }
  return *this;
}

void CsvScanner::open() {
  opened_ = true;
  file_ = open_for_reading(path_);
  decoder_.emplace(codec_, base::DecodeErrors::STRICT);
  // A small file needs no full-size read buffer.
  std::size_t want = chunk_bytes_;
  struct stat st {};
  if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
    want = std::min<std::size_t>(want, static_cast<std::size_t>(st.st_size) + 1);
  }
  bytes_.resize(want);
}

void CsvScanner::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

// Reads and decodes one more chunk after dropping the text of records already
// handed out. Returns false at the end of the file.
bool CsvScanner::fill() {
  if (record_start_ > 0) {
    buf_.erase(0, record_start_);
    pos_ -= record_start_;
    record_start_ = 0;
  }
  if (eof_) return false;
  std::size_t n = std::fread(bytes_.data(), 1, bytes_.size(), file_);
  if (n == 0) {
    if (std::ferror(file_)) {
      done_ = true;
      close();
      throw std::system_error(EIO, std::generic_category(), "read csv input");
    }
    eof_ = true;
    if (!decoder_->decode({}, true, buf_)) {
      done_ = true;
      close();
      bad_encoding();
    }
    close();
    return false;
  }
  if (!decoder_->decode(std::string_view(bytes_.data(), n), false, buf_)) {
    done_ = true;
    close();
    bad_encoding();
  }
  if (buf_.size() > RECORD_SIZE_LIMIT + 3 * chunk_bytes_) {
    done_ = true;
    close();
    bad_csv();
  }
  return true;
}

bool CsvScanner::next() {
  if (done_) return false;
  if (!opened_) open();
  record_start_ = pos_;
  try {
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
        close();
        if (parser_.finish()) {
          ++number_;
          return true;
        }
        return false;
      }
      std::string_view line(buf_.data() + pos_, end - pos_);
      pos_ = end;
      if (pos_ - record_start_ > RECORD_SIZE_LIMIT) bad_csv();
      if (parser_.feed_line(line)) {
        ++number_;
        return true;
      }
    }
  } catch (...) {
    done_ = true;
    close();
    throw;
  }
}

// ---- rows ------------------------------------------------------------------

CsvRowReader::CsvRowReader(std::filesystem::path path, std::string_view encoding, bool bom,
                           char delimiter, bool keep_text)
    : scanner_(std::move(path), encoding, bom, delimiter, '"', keep_text) {}

std::vector<std::string>* CsvRowReader::next() {
  if (!scanner_.next()) return nullptr;
  return &scanner_.fields();
}

CsvRowReader iter_rows(const std::filesystem::path& path, std::string_view encoding, bool bom,
                       char delimiter) {
  return CsvRowReader(path, encoding, bom, delimiter);
}

// ---- dialect detection -------------------------------------------------------

std::pair<std::string, bool> detect_encoding(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) return {"utf-8", true};
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return {"utf-16", true};
  std::string_view sample = head;
  std::size_t last_lf = head.rfind('\n');
  if (last_lf != std::string_view::npos && last_lf > 0) sample = head.substr(0, last_lf + 1);
  if (base::is_strict_utf8(sample)) return {"utf-8", false};
  for (const std::string& candidate : base::detect_charsets(sample)) {
    if (std::find(PLAUSIBLE_ENCODINGS.begin(), PLAUSIBLE_ENCODINGS.end(), candidate) !=
        PLAUSIBLE_ENCODINGS.end()) {
      return {candidate, false};
    }
  }
  return {"cp1252", false};
}

std::string decoded_sample(std::string_view head, std::string_view encoding, bool bom) {
  base::Decoder decoder(codec_for(encoding, bom), base::DecodeErrors::REPLACE);
  std::string text;
  decoder.decode(head, true, text);
  return text;
}

std::string line_terminator_of(std::string_view text) {
  if (text.find("\r\n") != std::string_view::npos) return "\r\n";
  if (text.find('\r') != std::string_view::npos && text.find('\n') == std::string_view::npos) {
    return "\r";
  }
  return "\n";
}

std::vector<std::string_view> sample_lines(std::string_view text, bool head_was_full) {
  std::vector<std::string_view> lines = base::splitlines(text, false);
  if (lines.size() > SAMPLE_LINES) lines.resize(SAMPLE_LINES);
  if (lines.size() > 1 && !text.ends_with('\n') && !text.ends_with('\r') && head_was_full) {
    lines.pop_back();
  }
  return lines;
}

char pick_delimiter(const std::vector<std::string_view>& lines) {
  struct Score {
    double share;
    std::size_t modal;
    int neg_position;
  };
  Score best{-1.0, 0, 0};
  char choice = ',';
  for (std::size_t p = 0; p < DELIMITERS.size(); ++p) {
    CsvFieldParser parser(DELIMITERS[p], '"', false);
    std::vector<std::size_t> counts;
    for (std::string_view line : lines) {
      if (parser.feed_line(line)) counts.push_back(parser.field_count());
    }
    if (parser.finish()) counts.push_back(parser.field_count());
    if (counts.empty()) continue;
    // The most frequent count; among equals, the one seen first.
    std::vector<std::pair<std::size_t, std::size_t>> freq;  // count, frequency (first-seen order)
    for (std::size_t c : counts) {
      auto it = std::find_if(freq.begin(), freq.end(), [c](const auto& f) { return f.first == c; });
      if (it == freq.end()) {
        freq.emplace_back(c, 1);
      } else {
        ++it->second;
      }
    }
    auto modal = freq.front();
    for (const auto& f : freq) {
      if (f.second > modal.second) modal = f;
    }
    if (modal.first < 2) continue;
    Score score{static_cast<double>(modal.second) / static_cast<double>(counts.size()), modal.first,
                -static_cast<int>(p)};
    bool better = score.share != best.share   ? score.share > best.share
                  : score.modal != best.modal ? score.modal > best.modal
                                              : score.neg_position > best.neg_position;
    if (better) {
      best = score;
      choice = DELIMITERS[p];
    }
  }
  return choice;
}

namespace {

// Code points of a short value; ill-formed bytes read as U+FFFD, which is no digit.
std::u32string code_points(std::string_view text) {
  return base::decode_utf8(text);
}

bool all_digits(std::u32string_view s) {
  if (s.empty()) return false;
  for (char32_t c : s) {
    if (base::decimal_value(c) < 0) return false;
  }
  return true;
}

// -?(\d{1,3}(G\d{3})+|\d+)D\d+ over the whole value, G the group and D the
// decimal separator.
bool matches_decimal(std::string_view value, char32_t group, char32_t decimal) {
  std::u32string cps = code_points(value);
  std::u32string_view s(cps);
  if (!s.empty() && s.front() == U'-') s.remove_prefix(1);
  std::size_t k = s.find(decimal);
  if (k == std::u32string_view::npos) return false;
  if (!all_digits(s.substr(k + 1))) return false;
  std::u32string_view integer = s.substr(0, k);
  if (all_digits(integer)) return true;
  std::size_t first = integer.find(group);
  if (first == std::u32string_view::npos || first == 0 || first > 3) return false;
  if (!all_digits(integer.substr(0, first))) return false;
  std::u32string_view rest = integer.substr(first);
  if (rest.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < rest.size(); i += 4) {
    if (rest[i] != group || !all_digits(rest.substr(i + 1, 3))) return false;
  }
  return true;
}

}  // namespace

bool matches_decimal_comma(std::string_view value) {
  return matches_decimal(value, U'.', U',');
}
bool matches_decimal_dot(std::string_view value) {
  return matches_decimal(value, U',', U'.');
}

std::optional<std::pair<int, int>> match_date(std::string_view value) {
  std::u32string cps = code_points(value);
  std::size_t i = 0;
  auto digits = [&](std::size_t& len) {
    std::size_t start = i;
    int number = 0;
    while (i < cps.size() && base::decimal_value(cps[i]) >= 0) {
      if (i - start < 4) number = number * 10 + base::decimal_value(cps[i]);
      ++i;
    }
    len = i - start;
    return number;
  };
  auto separator = [&] {
    if (i < cps.size() && (cps[i] == U'/' || cps[i] == U'.' || cps[i] == U'-')) {
      ++i;
      return true;
    }
    return false;
  };
  std::size_t len1, len2, len3;
  int a = digits(len1);
  if (len1 < 1 || len1 > 2 || !separator()) return std::nullopt;
  int b = digits(len2);
  if (len2 < 1 || len2 > 2 || !separator()) return std::nullopt;
  digits(len3);
  if ((len3 != 2 && len3 != 4) || i != cps.size()) return std::nullopt;
  return std::make_pair(a, b);
}

std::string decimal_mark(std::int64_t comma, std::int64_t dot, char delimiter) {
  if (comma > dot) return ",";
  if (dot > comma) return ".";
  return delimiter == ';' ? "," : ".";
}

void CsvAnalyzer::add(const std::vector<std::string>& fields) {
  if (done()) return;
  ++seen_;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto col = static_cast<std::int64_t>(i + 1);
    std::string_view value = base::strip(fields[i]);
    if (value.empty()) continue;
    if (matches_decimal_comma(value)) {
      ++comma_;
    } else if (matches_decimal_dot(value)) {
      ++dot_;
    }
    auto date = match_date(value);
    if (!date) continue;
    if (std::find(date_columns_.begin(), date_columns_.end(), col) == date_columns_.end()) {
      date_columns_.push_back(col);
    }
    auto [a, b] = *date;
    int vote = 0;
    if (a > 12 && b <= 12) {
      vote = 1;  // DMY
    } else if (b > 12 && a <= 12) {
      vote = 2;  // MDY
    }
    if (vote == 0) continue;
    auto it =
        std::find_if(votes_.begin(), votes_.end(), [col](const auto& v) { return v.first == col; });
    if (it == votes_.end()) {
      votes_.emplace_back(col, vote);
    } else {
      it->second |= vote;
    }
  }
}

CsvAnalysis CsvAnalyzer::result() const {
  CsvAnalysis out;
  out.decimal = decimal_mark(comma_, dot_, delimiter_);
  int dmy = 0, mdy = 0, first = 0;
  for (const auto& [col, vote] : votes_) {
    if (vote == 1) ++dmy;
    if (vote == 2) ++mdy;
    if ((vote == 1 || vote == 2) && first == 0) first = vote;
  }
  if (dmy > mdy) {
    out.date_order = "DMY";
  } else if (mdy > dmy) {
    out.date_order = "MDY";
  } else if (first != 0) {
    out.date_order = first == 1 ? "DMY" : "MDY";
  }
  for (std::int64_t col : date_columns_) {
    auto it =
        std::find_if(votes_.begin(), votes_.end(), [col](const auto& v) { return v.first == col; });
    bool decided = it != votes_.end() && (it->second == 1 || it->second == 2);
    if (!decided) out.ambiguous_date_columns.push_back(col);
  }
  std::sort(out.ambiguous_date_columns.begin(), out.ambiguous_date_columns.end());
  return out;
}

CsvDialect detect_dialect(const std::filesystem::path& path) {
  std::string head;
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_for_reading(path), &std::fclose);
    std::size_t want = SAMPLE_BYTES;
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) {
      want = std::min<std::size_t>(want, static_cast<std::size_t>(st.st_size) + 1);
    }
    head.resize(want);
    std::size_t got = 0;
    while (got < head.size()) {
      std::size_t n = std::fread(head.data() + got, 1, head.size() - got, f.get());
      if (n == 0) {
        if (std::ferror(f.get())) {
          throw std::system_error(EIO, std::generic_category(), "read csv input");
        }
        break;
      }
      got += n;
    }
    head.resize(got);
    // The file may have grown since fstat: read on up to the sample size.
    while (got == want && want < SAMPLE_BYTES) {
      head.resize(std::min(SAMPLE_BYTES, want * 2));
      want = head.size();
      std::size_t n = std::fread(head.data() + got, 1, want - got, f.get());
      got += n;
      head.resize(got);
      if (n == 0) break;
    }
  }
  if (head.empty()) throw MorvaError(ErrorCode::FILE_CORRUPT, {{"reason", "empty_file"}});

  CsvDialect d;
  std::tie(d.encoding, d.bom) = detect_encoding(head);
  const std::string text = decoded_sample(head, d.encoding, d.bom);
  d.line_terminator = line_terminator_of(text);
  d.delimiter = pick_delimiter(sample_lines(text, head.size() == SAMPLE_BYTES));
  d.quotechar = '"';

  // Shape of the whole file.
  {
    CsvScanner shape(path, d.encoding, d.bom, d.delimiter, '"', false);
    std::size_t header_length = 0;
    while (shape.next()) {
      const std::size_t count = shape.field_count();
      if (shape.number() == 1) {
        header_length = count;
      } else if (count != header_length) {
        ++d.ragged_rows;
      }
      d.rows = shape.number();
      d.cols = std::max<std::int64_t>(d.cols, static_cast<std::int64_t>(count));
    }
  }

  // Numbers and dates of the records after the header.
  CsvAnalyzer analyzer(d.delimiter);
  {
    CsvRowReader rows(path, d.encoding, d.bom, d.delimiter);
    bool header = true;
    while (!analyzer.done()) {
      const std::vector<std::string>* row = rows.next();
      if (row == nullptr) break;
      if (header) {
        header = false;
        continue;
      }
      analyzer.add(*row);
    }
  }
  CsvAnalysis analysis = analyzer.result();
  d.decimal = std::move(analysis.decimal);
  d.date_order = std::move(analysis.date_order);
  d.ambiguous_date_columns = std::move(analysis.ambiguous_date_columns);
  return d;
}

}  // namespace morva::core::formats::sheets::csv
