// The extent scan.
#include "morva/core/formats/sheets/xlsx/cells/extent.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

using base::Regex;

const Regex& re_row_end() {
  static const Regex re = Regex::bytes(pat({"</", kP, "row>"}));
  return re;
}

const Regex& re_cell_prefix() {
  static const Regex re = Regex::bytes("<([A-Za-z_][\\w.\\-]*:)?c[\\s>/]");
  return re;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> scan_extent(io::ByteSource& src, std::size_t chunk_size) {
  std::int64_t row = 0;
  std::int64_t last_row = 0;
  std::int64_t widest = 0;
  std::string open_c;
  SegmentReader reader(src, sheetdata_start(), "row>", chunk_size);
  while (auto next_segment = reader.next()) {
    const std::string_view seg = *next_segment;
    const bool plain =
        seg.find("</row>") != std::string_view::npos || seg.find(":row>") == std::string_view::npos;
    if (open_c.empty()) {
      if (const auto m = re_cell_prefix().search(seg)) {
        open_c = "<" + std::string(m->matched(1) ? m->group(1) : std::string_view()) + "c";
      }
    }
    std::vector<std::size_t> ends;
    if (plain) {
      ends = find_all(seg, "</row>");
    } else {
      re_row_end().for_each(seg, [&](const base::Match& m) {
        ends.push_back(m.start());
        return true;
      });
    }

    std::int64_t tag_row = row;
    bool short_way = false;
    if (plain) {
      const std::size_t last = seg.rfind("<row");
      if (last != std::string_view::npos && find_all(seg, "<row").size() == ends.size() &&
          seg.substr(last, 64).find(" r=\"") != std::string_view::npos) {
        short_way = true;
        const std::size_t gt = seg.find('>', last);
        const std::string_view tag =
            seg.substr(last, gt == std::string_view::npos ? std::string_view::npos : gt - last + 1);
        if (const auto r = find_row_r(tag)) tag_row = *r;
      }
    }
    if (!short_way) {
      re_row_tag().for_each(seg, [&](const base::Match& m) {
        const auto r = find_row_r(m.group(1));
        tag_row = r ? *r : std::min(tag_row + 1, kNumberCeiling);
        return true;
      });
    }

    bool has_cells = false;
    std::size_t span_start = 0;
    for (const std::size_t span_end : ends) {
      const std::string_view span =
          seg.substr(span_start, span_end > span_start ? span_end - span_start : 0);
      std::int64_t span_col = 0;
      const std::size_t marker = span.rfind(" r=\"");
      std::optional<std::pair<std::string_view, std::int64_t>> ref;
      if (marker != std::string_view::npos) ref = ref_at(seg, span_start + marker + 4);
      if (ref) {
        span_col = col_to_index(ref->first);
        has_cells = true;
      } else if (!open_c.empty()) {
        span_col = static_cast<std::int64_t>(find_all(span, open_c).size());
        if (span_col > 0) has_cells = true;
      }
      widest = std::max(widest, span_col);
      span_start = span_end + 6;
    }
    row = tag_row;
    if (has_cells) last_row = row;
  }
  return {last_row, widest};
}

}  // namespace morva::core::formats::sheets::xlsx
