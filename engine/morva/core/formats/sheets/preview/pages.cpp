#include "morva/core/formats/sheets/preview/pages.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/preview/text.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {

namespace {

// The number a row tag gives: its "r", else the row after `row`.
std::int64_t row_of_tag(std::string_view attrs, std::int64_t row) {
  const auto r = xlsx::lexical::find_row_r(attrs);
  return r ? *r : std::min(row + 1, xlsx::lexical::kNumberCeiling);
}

// The page's cells and heights of one worksheet from its segments; returns
// the page width.
//
// One rule ends the page, wherever the segments are cut: the first row tag
// numbered past the page's last row (tags counted in order, an "r"-less one
// as the row after the one before), or the first cell past it. The tags'
// count is the collector's own, carried from segment to segment, so rows
// that go backwards or tags left unclosed read the same in small chunks as
// in one piece.
class PageCollector {
 public:
  PageCollector(const WorkbookTexts& texts, std::int64_t first, std::int64_t last,
                std::int64_t width, PageCells& cells, std::map<std::int64_t, double>& heights)
      : texts_(texts),
        first_(first),
        last_(last),
        width_(width),
        cells_(cells),
        heights_(heights) {}

  xlsx::Cursor cursor;

  // Starts after row `row_before` (the row before the first segment).
  void begin(std::int64_t row_before) {
    cursor.row = row_before;
    tag_row_ = row_before;
    started_ = row_before >= first_;
  }

  // Adds what `segment` holds of the page; false once the page is complete.
  bool take(std::string_view segment) {
    std::size_t from = 0;
    if (!started_) {
      std::int64_t row = tag_row_;
      std::optional<std::size_t> found;
      xlsx::lexical::each_row_tag(segment, [&](std::size_t start, std::string_view attrs) {
        row = row_of_tag(attrs, row);
        if (row >= first_) {
          found = start;
          return false;
        }
        return true;
      });
      if (!found) {
        tag_row_ = row;
        cursor.row = row;
        cursor.col = 0;
        return true;
      }
      started_ = true;
      from = *found;
      // The found tag counts again below, as the page's first.
      tag_row_ = row - 1;
      cursor.row = row - 1;
    }
    std::string_view part = segment.substr(from);
    std::vector<TagHeight> tag_heights;
    std::optional<std::size_t> end = read_tags(part, tag_heights);
    if (end) part = part.substr(0, *end);
    for (auto cells = xlsx::cells(part, cursor); auto item = cells.next();) {
      const xlsx::CellToken& tok = item->token;
      if (tok.row > last_) {
        end = item->start;
        break;
      }
      if (tok.row < first_) continue;
      auto text = display_cell(tok, texts_.sst, texts_.styles, texts_.date1904);
      if (!text) continue;
      cells_[tok.row - 1][tok.col - 1] = std::move(*text);
      width_ = std::max(width_, tok.col);
    }
    // Only the rows whose tag stands before the page's end keep a height,
    // whichever of a tag or a cell ended it.
    for (const TagHeight& h : tag_heights) {
      if (!end || h.offset < *end) heights_[h.row - 1] = h.height;
    }
    return !end;
  }

  std::int64_t width() const { return width_; }

 private:
  // A height given by a row tag of the page, and where the tag stands.
  struct TagHeight {
    std::size_t offset;
    std::int64_t row;
    double height;
  };

  // Counts the row tags of `part` on from the collector's count, listing the
  // heights of the page's rows; the offset of the first tag past the page,
  // where the page ends.
  std::optional<std::size_t> read_tags(std::string_view part, std::vector<TagHeight>& found) {
    std::optional<std::size_t> end;
    std::int64_t row = tag_row_;
    xlsx::lexical::each_row_tag(part, [&](std::size_t start, std::string_view attrs) {
      const std::int64_t next = row_of_tag(attrs, row);
      if (next > last_) {
        end = start;
        return false;
      }
      row = next;
      if (row < first_) return true;
      if (const auto ht = height_text(attrs)) {
        const auto value = layout_num(*ht);
        if (value && *value > 0.0 && *value <= MAX_ROW_HEIGHT) {
          found.push_back({.offset = start, .row = row, .height = *value});
        }
      }
      return true;
    });
    tag_row_ = row;
    return end;
  }

  // \sht="([0-9.]+)"
  static std::optional<std::string_view> height_text(std::string_view attrs) {
    for (std::size_t k = attrs.find("ht=\""); k != std::string_view::npos;
         k = attrs.find("ht=\"", k + 1)) {
      if (k == 0 || !xlsx::lexical::is_ws(attrs[k - 1])) continue;
      std::size_t d = k + 4;
      const std::size_t begin = d;
      while (d < attrs.size() && (xlsx::lexical::is_digit(attrs[d]) || attrs[d] == '.')) ++d;
      if (d > begin && d < attrs.size() && attrs[d] == '"') return attrs.substr(begin, d - begin);
    }
    return std::nullopt;
  }

  const WorkbookTexts& texts_;
  std::int64_t first_;
  std::int64_t last_;
  std::int64_t width_;
  PageCells& cells_;
  std::map<std::int64_t, double>& heights_;
  // The number of the last row tag counted, and whether the page began.
  std::int64_t tag_row_ = 0;
  bool started_ = false;
};

PreviewPage finish(std::string_view sheet_id, std::int64_t start, std::int64_t count,
                   const PageCells& cells, std::int64_t width,
                   std::map<std::int64_t, double> heights) {
  return PreviewPage{.part = std::string(sheet_id),
                     .start = start,
                     .rows = pad_page(cells, start, count, width),
                     .heights = std::move(heights)};
}

PreviewPage page_from_segments(base::Pull<std::string> segments, std::int64_t row_before,
                               std::string_view sheet_id, const WorkbookTexts& texts,
                               std::int64_t start, std::int64_t count, std::int64_t width) {
  PageCells cells;
  std::map<std::int64_t, double> heights;
  PageCollector collector(texts, start + 1, start + count, std::max<std::int64_t>(width, 0), cells,
                          heights);
  collector.begin(row_before);
  while (auto segment = segments.next()) {
    if (!collector.take(*segment)) break;
  }
  return finish(sheet_id, start, count, cells, collector.width(), std::move(heights));
}

}  // namespace

std::pair<std::int64_t, std::int64_t> bounded_page(const PreviewRequest& request) {
  return {std::max<std::int64_t>(request.start, 0),
          std::clamp<std::int64_t>(request.count, 0, MAX_PAGE_ROWS)};
}

std::vector<std::vector<std::string>> pad_page(const PageCells& cells, std::int64_t start,
                                               std::int64_t count, std::int64_t width) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  const auto w = static_cast<std::size_t>(std::max<std::int64_t>(width, 0));
  for (std::int64_t r = start; r < start + count; ++r) {
    std::vector<std::string> row(w);
    if (const auto it = cells.find(r); it != cells.end()) {
      for (const auto& [c, text] : it->second) {
        if (c >= 0 && static_cast<std::size_t>(c) < w) row[static_cast<std::size_t>(c)] = text;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

PreviewPage preview_xlsx_source(io::ByteSource& src, std::string_view sheet_id,
                                const WorkbookTexts& texts, const PreviewRequest& request,
                                std::int64_t width, std::size_t chunk_size) {
  const auto [start, count] = bounded_page(request);
  if (count == 0) return PreviewPage{.part = std::string(sheet_id), .start = start};
  return page_from_segments(xlsx::segments(src, xlsx::sheetdata_start(), "row>", chunk_size), 0,
                            sheet_id, texts, start, count, width);
}

PreviewPage preview_indexed(const PageIndex& index, std::string_view sheet_id,
                            const WorkbookTexts& texts, const PreviewRequest& request,
                            std::int64_t width) {
  const auto [start, count] = bounded_page(request);
  if (count == 0) return PreviewPage{.part = std::string(sheet_id), .start = start};
  const std::size_t i = index.block_of(start + 1);
  if (i >= index.before.size()) {
    return finish(sheet_id, start, count, {}, std::max<std::int64_t>(width, 0), {});
  }
  return page_from_segments(index.segments_from(start + 1), index.before[i], sheet_id, texts, start,
                            count, width);
}

PreviewPage preview_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
                         std::string_view sheet_id, const WorkbookTexts& texts,
                         const PreviewRequest& request, std::int64_t width, const PageIndex* index,
                         const ResumePoints* points) {
  if (index != nullptr) return preview_indexed(*index, sheet_id, texts, request, width);
  const auto [start, count] = bounded_page(request);
  if (count == 0) return PreviewPage{.part = std::string(sheet_id), .start = start};
  if (const ResumePoint* point = points != nullptr ? points->before_row(start + 1) : nullptr) {
    ResumedSource src(pkg.open(sheet_part), *point);
    xlsx::SegmentReader reader(src, points->marker, PAGE_BLOCK);
    return page_from_segments(
        base::Pull<std::string>([&reader]() mutable { return reader.next(); }), point->rows_before,
        sheet_id, texts, start, count, width);
  }
  container::MemberSource src(pkg.open(sheet_part));
  return preview_xlsx_source(src, sheet_id, texts, request, width);
}

PreviewPage preview_legacy(const xls::LegacySheet& sheet, std::string_view sheet_id,
                           const PreviewRequest& request) {
  const auto [start, count] = bounded_page(request);
  const auto last = sheet.last_cell();
  const std::int64_t width = last ? last->second + 1 : 0;
  PageCells cells;
  const auto& stored = sheet.cells();
  auto it = std::lower_bound(stored.begin(), stored.end(), start,
                             [](const xls::BiffCell& c, std::int64_t r) { return c.row < r; });
  for (; it != stored.end() && static_cast<std::int64_t>(it->row) < start + count; ++it) {
    const xls::XlsValue value = sheet.value(*it);
    if (std::holds_alternative<std::monostate>(value)) continue;
    if (const auto* s = std::get_if<std::string>(&value); s != nullptr && s->empty()) continue;
    cells[it->row][it->col] = display(cell_value_of(value));
  }
  return finish(sheet_id, start, count, cells, width, {});
}

PreviewPage preview_csv(const std::filesystem::path& path, const csv::CsvDialect& dialect,
                        const PreviewRequest& request, CsvMarks* marks) {
  const auto [start, count] = bounded_page(request);
  PageCells cells;
  if (count > 0) {
    // Byte offsets are known only where a decoded character's length in the
    // file is its UTF-8 length.
    const bool markable =
        marks != nullptr &&
        (dialect.encoding == "utf-8" || dialect.encoding == "utf_8" || dialect.encoding == "ascii");
    std::int64_t record = 0;
    std::uint64_t offset = 0;
    std::shared_ptr<const io::RandomSource> file;
    base::Pull<csv::CsvRecordView> records;
    if (markable) {
      if (marks->offsets.empty()) marks->offsets.push_back(dialect.bom ? 3 : 0);
      const auto k = std::min<std::size_t>(static_cast<std::size_t>(start / CSV_MARK_EVERY),
                                           marks->offsets.size() - 1);
      record = static_cast<std::int64_t>(k) * CSV_MARK_EVERY;
      offset = marks->offsets[k];
      file = csv::open_csv_file(path);
      csv::CsvDialect from_here = dialect;
      from_here.bom = false;
      records = csv::iter_record_views(std::make_unique<io::RangeSource>(*file, offset), from_here);
    } else {
      records = csv::iter_record_views(path, dialect);
    }
    for (; record < start + count; ++record) {
      auto view = records.next();
      if (!view) break;
      if (markable) {
        offset += view->raw.size();
        const std::int64_t next = record + 1;
        if (next % CSV_MARK_EVERY == 0 &&
            marks->offsets.size() == static_cast<std::size_t>(next / CSV_MARK_EVERY)) {
          marks->offsets.push_back(offset);
        }
      }
      if (record < start) continue;
      auto& row = cells[record];
      for (std::size_t j = 0; j < view->fields->size(); ++j) {
        row[static_cast<std::int64_t>(j)] = std::move((*view->fields)[j]);
      }
    }
  }
  return finish("s1", start, count, cells, dialect.cols, {});
}

}  // namespace morva::core::formats::sheets
