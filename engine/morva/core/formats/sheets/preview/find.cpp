#include "morva/core/formats/sheets/preview/find.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/preview/text.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"

namespace morva::core::formats::sheets {

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// A run element of rich text (<r>, any prefix): an inline string split into
// runs holds its text in pieces that no byte search sees whole.
bool has_run_tag(std::string_view segment) {
  static const base::Regex re = base::Regex::bytes("<(?:[A-Za-z_][\\w.\\-]*:)?r[\\s>/]");
  return re.found_in(segment);
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A search for ASCII text without regard to the case of ASCII letters, in
// place (no lowered copy of the chunk) and skipping ahead by up to the
// needle's length (Horspool).
class CaselessSearch {
 public:
  explicit CaselessSearch(std::string lowered) : needle_(std::move(lowered)) {
    const std::size_t n = needle_.size();
    skip_.fill(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const char c = needle_[i];
      skip_[static_cast<unsigned char>(c)] = n - 1 - i;
      if (c >= 'a' && c <= 'z') skip_[static_cast<unsigned char>(c - 'a' + 'A')] = n - 1 - i;
    }
  }

  bool operator()(std::string_view hay) const {
    const std::size_t n = needle_.size();
    if (n == 0) return true;
    for (std::size_t pos = 0; pos + n <= hay.size();) {
      std::size_t j = n;
      while (j > 0 && ascii_lower_char(hay[pos + j - 1]) == needle_[j - 1]) --j;
      if (j == 0) return true;
      pos += skip_[static_cast<unsigned char>(hay[pos + n - 1])];
    }
    return false;
  }

 private:
  std::string needle_;
  std::array<std::size_t, 256> skip_{};
};

}  // namespace

SharedHits matching_shared_strings(const xlsx::SharedStrings& sst, const TextQuery& query) {
  SharedHits hits;
  for (std::int64_t i = 0; i < sst.size(); ++i) {
    if (query.matches(sst.at(i))) hits.insert(i);
  }
  return hits;
}

std::optional<BytePredicate> byte_probe(const TextQuery& query) {
  const std::string text =
      query.whole_cell() ? std::string(base::strip(query.text())) : query.text();
  if (text.empty() || text.find_first_of("&<>\"'") != std::string::npos) return std::nullopt;
  if (query.match_case()) {
    return BytePredicate([needle = text](std::string_view seg) { return contains(seg, needle); });
  }
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return BytePredicate(CaselessSearch(base::ascii_lower(text)));
  // The matcher folds one code point to one; folding both sides the same way
  // keeps every segment it could match.
  return BytePredicate([needle = base::simple_casefold(text)](std::string_view seg) {
    return contains(base::simple_casefold(seg), needle);
  });
}

bool holds_index(std::string_view segment, std::string_view digits) {
  if (digits.empty()) return false;
  for (std::size_t k = segment.find(digits); k != std::string_view::npos;
       k = segment.find(digits, k + 1)) {
    std::size_t right = k + digits.size();
    while (right < segment.size() && xlsx::lexical::is_ws(segment[right])) ++right;
    if (right >= segment.size() || segment[right] != '<') continue;
    std::size_t left = k;
    while (left > 0 && segment[left - 1] == '0') --left;
    if (left > 0 && (segment[left - 1] == '+' || (digits == "0" && segment[left - 1] == '-'))) {
      --left;
    }
    while (left > 0 && xlsx::lexical::is_ws(segment[left - 1])) --left;
    if (left > 0 && segment[left - 1] == '>') return true;
  }
  return false;
}

namespace {

// Every character the display text of a number, date, time or boolean cell
// can hold when its stored value reads as one: integers, numbers in general
// notation (with "inf" and "nan"), ISO dates, times and offsets, TRUE and
// FALSE, and durations, in either case.
constexpr std::string_view kTypedChars = "0123456789+-.:, eEiInNfFaAtTrRuUlLsSdDyY";

bool only_typed_chars(std::string_view text) {
  return text.find_first_not_of(kTypedChars) == std::string_view::npos;
}

// What a search asks of every chunk of one worksheet, made once per sheet and
// then only read, so that chunks may be searched on several threads.
class ChunkSearch {
 public:
  ChunkSearch(const WorkbookTexts& texts, const TextQuery& query, const SharedHits& sst_hits)
      : texts_(texts),
        query_(query),
        sst_hits_(sst_hits),
        number_(query.could_match_number()),
        typed_(number_ && query.could_match_only(kTypedChars)),
        probe_(byte_probe(query)) {
    if (sst_hits.size() <= MAX_NEEDLES) {
      needles_.emplace();
      for (const std::int64_t i : sst_hits) needles_->push_back(std::to_string(i));
    }
  }

  // False only when `chunk` cannot hold a match: no needle's index stands in
  // it and the query's text does not either (nor a character reference or
  // a rich-text run, which a byte search cannot see through). Always true
  // when no such test is safe: the query could match the display text of a
  // number, date or boolean, more than MAX_NEEDLES strings match, or no
  // probe exists.
  bool may_hold(std::string_view chunk) const {
    if (typed_ || !needles_ || !probe_) return true;
    if (std::any_of(needles_->begin(), needles_->end(),
                    [&](const std::string& digits) { return holds_index(chunk, digits); })) {
      return true;
    }
    // Without a digit only inline strings hold texts of their own; with one,
    // cached formula texts, error values and stored values that read as no
    // number are compared too, and each of them stands in the bytes as well.
    if (!number_ && !contains(chunk, "inlineStr")) return false;
    return contains(chunk, "&#") || (contains(chunk, "inlineStr") && has_run_tag(chunk)) ||
           (*probe_)(chunk);
  }

  // Every cell of `chunk` from `cursor` on, in file order; `hit(row, col)`
  // for each that matches.
  template <typename Hit>
  void scan(std::string_view chunk, xlsx::Cursor& cursor, CancelToken* cancel, Hit&& hit) const {
    for (auto cells = xlsx::cells(chunk, cursor, cancel); auto item = cells.next();) {
      const xlsx::CellToken& tok = item->token;
      if (matches(tok)) hit(tok.row, tok.col);
    }
  }

 private:
  bool matches(const xlsx::CellToken& tok) const {
    const xlsx::CellType type = tok.type();
    switch (type) {
      case xlsx::CellType::SHARED_STRING: {
        const auto raw = tok.raw_value();
        const auto index = raw ? decimal_index(*raw) : std::nullopt;
        return index && sst_hits_.contains(*index);
      }
      case xlsx::CellType::INLINE_STRING:
        return query_.matches(tok.inline_text().value_or(std::string()));
      default:
        break;
    }
    if (!number_) return false;
    if (!typed_ && (type == xlsx::CellType::NUMBER || type == xlsx::CellType::DATE_ISO ||
                    type == xlsx::CellType::BOOLEAN)) {
      // Its display text is the value read as a number or date, or, when it
      // reads as neither, the stored text itself: made of typed characters
      // either way when the stored text is, and the query needs another.
      if (type == xlsx::CellType::BOOLEAN) return false;
      const auto raw = tok.raw_value();
      if (!raw || only_typed_chars(*raw)) return false;
    }
    const auto text = display_cell(tok, texts_.sst, texts_.styles, texts_.date1904);
    return text && query_.matches(*text);
  }

  const WorkbookTexts& texts_;
  const TextQuery& query_;
  const SharedHits& sst_hits_;
  bool number_;
  // Whether the display text of a number, date or boolean could match.
  bool typed_;
  std::optional<std::vector<std::string>> needles_;
  std::optional<BytePredicate> probe_;
};

// What one block of a page index adds to the search: the first MAX_HITS
// positions it found (no later ones can be kept, whatever came before), how
// many it found in all, and the error that ended it, if any.
struct BlockHits {
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  std::int64_t found = 0;
  std::exception_ptr error;
};

BlockHits search_block(const PageIndex& index, std::size_t i, const ChunkSearch& search,
                       CancelToken* cancel) {
  BlockHits out;
  try {
    const std::string chunk = index.block(i);
    if (!search.may_hold(chunk)) {
      if (cancel != nullptr) cancel->check(1);
      return out;
    }
    // A block starts after a row end: its cursor is the one a read from the
    // top holds there, with the column of the row before left behind.
    xlsx::Cursor cursor{.row = index.before[i], .col = 0, .count = 0};
    search.scan(chunk, cursor, cancel, [&](std::int64_t row, std::int64_t col) {
      ++out.found;
      if (out.kept.size() < MAX_HITS) out.kept.emplace_back(row, col);
    });
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

std::size_t search_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// The blocks of `index` searched on several threads, their hits added to
// `out` in block order, so the result is the one a read in order gives.
// Threads run at most a few blocks ahead of the one being added, so memory
// stays bounded whatever the query matches. An error or a cancel of a block
// is raised once the blocks before it are added.
void find_indexed(const PageIndex& index, const std::string& id, const ChunkSearch& search,
                  FindResult& out, CancelToken* cancel) {
  const std::size_t blocks = index.blocks.size();
  const std::size_t threads = std::min(search_threads(), blocks);
  const std::size_t ahead = threads * 4;
  std::vector<std::optional<BlockHits>> done(blocks);
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;    // the next block to take
  std::size_t merged = 0;  // blocks added to `out`
  bool stop = false;
  auto work = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return stop || next >= blocks || next < merged + ahead; });
        if (stop || next >= blocks) return;
        i = next++;
      }
      BlockHits hits = search_block(index, i, search, cancel);
      {
        const std::lock_guard held(lock);
        done[i] = std::move(hits);
      }
      changed.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  // Declared after the threads, so it ends their waits before they are
  // joined, also when adding a hit fails.
  struct Release {
    std::mutex& lock;
    std::condition_variable& changed;
    bool& stop;
    ~Release() {
      {
        const std::lock_guard held(lock);
        stop = true;
      }
      changed.notify_all();
    }
  };
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  const Release release{lock, changed, stop};
  std::exception_ptr error;
  for (std::size_t i = 0; i < blocks && !error; ++i) {
    BlockHits hits;
    {
      std::unique_lock held(lock);
      changed.wait(held, [&] { return done[i].has_value(); });
      hits = std::move(*done[i]);
      done[i].reset();
      merged = i + 1;
    }
    changed.notify_all();
    for (const auto& [row, col] : hits.kept) out.add(id, row, col);
    // Positions past the block's first MAX_HITS are counted only.
    for (std::int64_t k = static_cast<std::int64_t>(hits.kept.size()); k < hits.found; ++k) {
      out.add(id, hits.kept.back().first, hits.kept.back().second);
    }
    error = hits.error;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace

void find_xlsx_source(io::ByteSource& src, std::string_view sheet_id, const WorkbookTexts& texts,
                      const TextQuery& query, FindResult& out, CancelToken* cancel,
                      const SharedHits& sst_hits, std::size_t chunk_size) {
  const ChunkSearch search(texts, query, sst_hits);
  const std::string id(sheet_id);
  xlsx::Cursor cursor;
  auto segments = xlsx::segments(src, xlsx::sheetdata_start(), "row>", chunk_size);
  while (auto segment = segments.next()) {
    if (!search.may_hold(*segment)) {
      cursor.row = xlsx::advance_rows(*segment, cursor.row);
      cursor.col = 0;
      if (cancel != nullptr) cancel->check(1);
      continue;
    }
    search.scan(*segment, cursor, cancel,
                [&](std::int64_t row, std::int64_t col) { out.add(id, row, col); });
  }
}

void find_xlsx_indexed(const PageIndex& index, std::string_view sheet_id,
                       const WorkbookTexts& texts, const TextQuery& query, FindResult& out,
                       CancelToken* cancel, const SharedHits& sst_hits) {
  const ChunkSearch search(texts, query, sst_hits);
  find_indexed(index, std::string(sheet_id), search, out, cancel);
}

void find_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
               std::string_view sheet_id, const WorkbookTexts& texts, const TextQuery& query,
               FindResult& out, CancelToken* cancel, const SharedHits& sst_hits,
               const PageIndex* index) {
  if (index != nullptr) {
    find_xlsx_indexed(*index, sheet_id, texts, query, out, cancel, sst_hits);
    return;
  }
  container::MemberSource src(pkg.open(sheet_part));
  find_xlsx_source(src, sheet_id, texts, query, out, cancel, sst_hits);
}

void find_legacy(const xls::LegacySheet& sheet, std::string_view sheet_id, const TextQuery& query,
                 FindResult& out, CancelToken* cancel) {
  const auto first = sheet.first_cell();
  const std::int64_t r0 = first ? first->first : 0;
  const std::string id(sheet_id);
  std::int64_t next_check = 0;
  for (const xls::BiffCell& cell : sheet.cells()) {
    const std::int64_t i = static_cast<std::int64_t>(cell.row) - r0;
    while (cancel != nullptr && i >= next_check) {
      cancel->check(FIND_CHECK_ROWS);
      next_check += FIND_CHECK_ROWS;
    }
    const xls::XlsValue value = sheet.value(cell);
    if (std::holds_alternative<std::monostate>(value)) continue;
    if (const auto* s = std::get_if<std::string>(&value); s != nullptr && s->empty()) continue;
    if (query.matches(display(cell_value_of(value)))) {
      out.add(id, static_cast<std::int64_t>(cell.row) + 1, static_cast<std::int64_t>(cell.col) + 1);
    }
  }
}

void find_csv(const std::filesystem::path& path, const csv::CsvDialect& dialect,
              const TextQuery& query, FindResult& out, CancelToken* cancel) {
  auto records = csv::iter_record_views(path, dialect);
  for (std::int64_t i = 0;; ++i) {
    if (cancel != nullptr && i % FIND_CHECK_ROWS == 0) cancel->check(FIND_CHECK_ROWS);
    auto view = records.next();
    if (!view) break;
    const auto& fields = *view->fields;
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (!fields[j].empty() && query.matches(fields[j])) {
        out.add("s1", i + 1, static_cast<std::int64_t>(j) + 1);
      }
    }
  }
}

}  // namespace morva::core::formats::sheets
