// Delimited text: dialect detection.
#include "morva/core/formats/sheets/csv/dialect.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "morva/base/charset.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets::csv {
namespace {

// Printable form of a one-character text for the dialect's printed form.
std::string quoted_char(std::string_view text) {
  // Loops because the line terminator comes through here too and may be two characters; the
  // escapes keep the printed dialect on one line.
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

// The first SAMPLE_BYTES bytes of `src` (all of it when it is shorter).
std::string read_head(const io::RandomSource& src) {
  // The minimum is taken in 64 bits before the cast, so the size of a huge file cannot wrap where
  // size_t is narrower.
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(SAMPLE_BYTES, src.size())),
                   '\0');
  // Cut to the bytes really read: zero padding after a short read would be taken for file content.
  head.resize(src.read_at(0, head.data(), head.size()));
  return head;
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
  if (!codec) raise_error(ErrorCode::INTERNAL, reason::UNKNOWN_ENCODING);
  // Tested by codec kind, not by name, so any spelling of UTF-8 is covered. Without this codec the
  // mark would become part of the first field.
  if (codec->kind() == base::CodecKind::UTF8 && bom) return *base::Codec::find("utf-8-sig");
  return *codec;
}

// ---- the steps ------------------------------------------------------------------

std::pair<std::string, bool> detect_encoding(std::string_view head) {
  // A byte-order mark settles the encoding before any content is looked at.
  if (head.starts_with("\xEF\xBB\xBF")) return {"utf-8", true};
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return {"utf-16", true};
  std::string_view sample = head;
  // The head may stop in the middle of a multi-byte character, which would make good UTF-8 fail
  // the strict test. Cutting after the last line feed avoids that; without a usable line feed the
  // whole head is judged.
  std::size_t last_lf = head.rfind('\n');
  if (last_lf != std::string_view::npos && last_lf > 0) sample = head.substr(0, last_lf + 1);
  if (base::is_strict_utf8(sample)) return {"utf-8", false};
  // The detector's order is kept: its first plausible candidate wins, and names outside the list
  // are passed over.
  for (const std::string& candidate : base::detect_charsets(sample)) {
    if (std::find(PLAUSIBLE_ENCODINGS.begin(), PLAUSIBLE_ENCODINGS.end(), candidate) !=
        PLAUSIBLE_ENCODINGS.end()) {
      return {candidate, false};
    }
  }
  return {"cp1252", false};
}

// Replaces ill-formed bytes instead of failing, since the head may end inside a character; the
// sample serves only for line ends and the delimiter.
std::string decoded_sample(std::string_view head, std::string_view encoding, bool bom) {
  base::Decoder decoder(codec_for(encoding, bom), base::DecodeErrors::REPLACE);
  std::string text;
  decoder.decode(head, true, text);
  return text;
}

// One "\r\n" anywhere decides. A lone "\r" counts only in a text without any "\n", so "a\rb\nc"
// gives "\n", as does a text with no line end.
std::string line_terminator_of(std::string_view text) {
  if (text.find("\r\n") != std::string_view::npos) return "\r\n";
  if (text.find('\r') != std::string_view::npos && text.find('\n') == std::string_view::npos) {
    return "\r";
  }
  return "\n";
}

// The lines are views into `text`, which must outlive them.
std::vector<std::string_view> sample_lines(std::string_view text, bool head_was_full) {
  std::vector<std::string_view> lines = base::splitlines(text, false);
  if (lines.size() > SAMPLE_LINES) lines.resize(SAMPLE_LINES);
  // In a full head an unterminated last line was probably cut short and would give a wrong field
  // count. It is kept when it is the only line or when the file ended there.
  if (lines.size() > 1 && !text.ends_with('\n') && !text.ends_with('\r') && head_was_full) {
    lines.pop_back();
  }
  return lines;
}

// Parses the sample once per candidate and prefers the delimiter that gives the most uniform field
// count. Counts of 3, 3, 3, 2 have the mode 3 and a share of 0.75.
char pick_delimiter(const std::vector<std::string_view>& lines) {
  struct Score {
    double share;
    std::size_t modal;
    int neg_position;
  };
  Score best{-1.0, 0, 0};
  char choice = ',';
  for (std::size_t p = 0; p < DELIMITERS.size(); ++p) {
    // A fresh parser for each candidate, so no quote state carries over from the previous one.
    CsvFieldParser parser(DELIMITERS[p], '"', false);
    std::vector<std::size_t> counts;
    for (std::string_view line : lines) {
      // One count per finished record, not per line; finish() below adds a record still open when
      // the sample ends.
      if (parser.feed_line(line)) counts.push_back(parser.field_count());
    }
    if (parser.finish()) counts.push_back(parser.field_count());
    // Also guards freq.front() below, which needs at least one entry.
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
      // Strictly greater, so a tie keeps the earlier entry: counts 2, 3, 3, 2 give 2.
      if (f.second > modal.second) modal = f;
    }
    // A mode of one field means the candidate does not split the text. If that holds for all of
    // them, as in a single-column file, the comma set above stands.
    if (modal.first < 2) continue;
    Score score{static_cast<double>(modal.second) / static_cast<double>(counts.size()), modal.first,
                -static_cast<int>(p)};
    // Share first, then more fields, then place in DELIMITERS: with equal shares, 5 fields by
    // comma beat 2 by semicolon. The starting share of -1 lets the first usable candidate win.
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
  // An empty piece is refused, which is how matches_decimal rejects a value with no digits before
  // or after the mark.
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
  // Splits at the first decimal mark; a second one lands in the fraction and fails its digit test.
  std::size_t k = s.find(decimal);
  if (k == std::u32string_view::npos) return false;
  if (!all_digits(s.substr(k + 1))) return false;
  std::u32string_view integer = s.substr(0, k);
  if (all_digits(integer)) return true;
  std::size_t first = integer.find(group);
  if (first == std::u32string_view::npos || first == 0 || first > 3) return false;
  if (!all_digits(integer.substr(0, first))) return false;
  std::u32string_view rest = integer.substr(first);
  // From the first separator on, the integer part must consist of blocks of four: a separator and
  // three digits. "1.234,56" leaves ".234" and passes; "12.34,5" leaves ".34" and fails.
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
      // Only four digits enter the number, so a long run cannot overflow the int; `len` still
      // counts the whole run and gets it rejected.
      if (i - start < 4) number = number * 10 + base::decimal_value(cps[i]);
      ++i;
    }
    len = i - start;
    return number;
  };
  // Each call accepts any of the three marks, so the two separators of a date may differ.
  auto separator = [&] {
    if (i < cps.size() && (cps[i] == U'/' || cps[i] == U'.' || cps[i] == U'-')) {
      ++i;
      return true;
    }
    return false;
  };
  std::size_t len1, len2, len3;
  // Only the number of digits is checked, not the range: "45/99/2024" gives 45 and 99. An ISO date
  // fails here, as its first number has four digits.
  int a = digits(len1);
  if (len1 < 1 || len1 > 2 || !separator()) return std::nullopt;
  int b = digits(len2);
  if (len2 < 1 || len2 > 2 || !separator()) return std::nullopt;
  digits(len3);
  if ((len3 != 2 && len3 != 4) || i != cps.size()) return std::nullopt;
  return std::make_pair(a, b);
}

// A tie, which includes a file without decimals, is settled by the delimiter: semicolons leave the
// comma free to be the decimal mark.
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
    // At most one pattern fits a value. "1,234" counts for the comma and "1.234" for the dot,
    // while plain integers count for neither.
    if (matches_decimal_comma(value)) {
      ++comma_;
    } else if (matches_decimal_dot(value)) {
      ++dot_;
    }
    auto date = match_date(value);
    if (!date) continue;
    // A date-shaped value registers its column even when it casts no vote; result() needs that to
    // list undecided columns.
    if (std::find(date_columns_.begin(), date_columns_.end(), col) == date_columns_.end()) {
      date_columns_.push_back(col);
    }
    auto [a, b] = *date;
    int vote = 0;
    // A number above 12 cannot be a month: 21/01 votes DMY and 01/21 votes MDY. 05/06 fits both
    // orders and 21/22 neither, so they cast no vote.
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
      // Both bits set, 3, marks a column whose values contradict each other; result() counts it
      // for neither order.
      it->second |= vote;
    }
  }
}

CsvAnalysis CsvAnalyzer::result() const {
  CsvAnalysis out;
  out.decimal = decimal_mark(comma_, dot_, delimiter_);
  int dmy = 0, mdy = 0, first = 0;
  // Each column counts once, however many dates it holds, so one long column cannot outvote two
  // others.
  for (const auto& [col, vote] : votes_) {
    if (vote == 1) ++dmy;
    if (vote == 2) ++mdy;
    if ((vote == 1 || vote == 2) && first == 0) first = vote;
  }
  if (dmy > mdy) {
    out.date_order = "DMY";
  } else if (mdy > dmy) {
    // An equal split follows the first column that voted clearly: one DMY and one MDY column give
    // the order of whichever voted first.
    out.date_order = "MDY";
  } else if (first != 0) {
    out.date_order = first == 1 ? "DMY" : "MDY";
  }
  for (std::int64_t col : date_columns_) {
    auto it =
        std::find_if(votes_.begin(), votes_.end(), [col](const auto& v) { return v.first == col; });
    // Judged per column: one without votes or with mixed votes stays ambiguous even when other
    // columns have settled date_order.
    bool decided = it != votes_.end() && (it->second == 1 || it->second == 2);
    if (!decided) out.ambiguous_date_columns.push_back(col);
  }
  // Columns were collected in the order their first date turned up, which need not be ascending.
  std::sort(out.ambiguous_date_columns.begin(), out.ambiguous_date_columns.end());
  return out;
}

// ---- detection ------------------------------------------------------------------

CsvDialect detect_dialect(const io::RandomSource& src) {
  const std::string head = read_head(src);
  if (head.empty()) raise_error(ErrorCode::FILE_CORRUPT, reason::EMPTY_FILE);

  CsvDialect d;
  std::tie(d.encoding, d.bom) = detect_encoding(head);
  const std::string text = decoded_sample(head, d.encoding, d.bom);
  d.line_terminator = line_terminator_of(text);
  // A head of exactly SAMPLE_BYTES is treated as possibly cut, even if the file happens to end
  // there.
  d.delimiter = pick_delimiter(sample_lines(text, head.size() == SAMPLE_BYTES));
  d.quotechar = '"';

  // Shape of the whole file.
  {
    auto counts =
        iter_field_counts(std::make_unique<io::RangeSource>(src), d.encoding, d.bom, d.delimiter);
    std::size_t header_length = 0;
    while (const std::optional<std::size_t> count = counts.next()) {
      // The first record sets the expected length. Field counts 3, 3, 2, 4 give 4 rows, 2 of them
      // ragged, and 4 columns, since the widest record sets `cols`.
      if (d.rows == 0) {
        header_length = *count;
      } else if (*count != header_length) {
        ++d.ragged_rows;
      }
      ++d.rows;
      d.cols = std::max<std::int64_t>(d.cols, static_cast<std::int64_t>(*count));
    }
  }

  // Numbers and dates of the records after the header.
  CsvAnalyzer analyzer(d.delimiter);
  {
    auto rows = iter_rows(std::make_unique<io::RangeSource>(src), d.encoding, d.bom, d.delimiter);
    bool header = true;
    // done() is asked before the next record is read, so reading stops at the analysis limit
    // instead of running through the file again.
    while (!analyzer.done()) {
      const std::optional<std::vector<std::string>> row = rows.next();
      if (!row) break;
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

CsvDialect detect_dialect(const std::filesystem::path& path) {
  // The opened source is a temporary that lives until the call returns, and the dialect owns its
  // strings, so nothing refers to the source afterwards.
  return detect_dialect(*open_csv_file(path));
}

}  // namespace morva::core::formats::sheets::csv
