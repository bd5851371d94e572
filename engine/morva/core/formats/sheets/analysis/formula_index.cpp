/*
 * Reads worksheet formulas into runs of rows that share a kind and shape. build_index first maps
 * all sheet names to ids, then opens the parts one by one for index_sheet. That function reads a
 * part in segments, skips those without a formula tag, and passes each formula cell through
 * formula_element, formula_attrs and parse to add_formula. The row cursor, the shared-formula
 * masters and the latest run per column last for one worksheet, while the FormulaIndex grows
 * across all of them.
 */
#include "morva/core/formats/sheets/analysis/formula_index.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "morva/base/text.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"

namespace morva::core::formats::sheets::formulas {
namespace {

bool ws(char c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool name_char(char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The end of "P:" at p (a namespace prefix), or p when there is none.
std::size_t after_prefix(std::string_view s, std::size_t p) {
  if (p >= s.size() || !name_start(s[p])) return p;
  std::size_t k = p + 1;
  while (k < s.size() && name_char(s[k])) ++k;
  // With "x:f" at 0 this gives 2, the "f". With "f>" no colon follows the name, so p comes back
  // and the "f" is read as the tag itself.
  return k < s.size() && s[k] == ':' ? k + 1 : p;
}

// Whether a formula element starts anywhere: "<", a prefix, "f", then white
// space, ">" or "/".
bool has_formula_tag(std::string_view seg) {
  for (std::size_t p = seg.find('<'); p != std::string_view::npos; p = seg.find('<', p + 1)) {
    const std::size_t k = after_prefix(seg, p + 1);
    // The byte after "f" keeps out longer names such as "<foo>". A false hit only costs a needless
    // tokenising, while a miss would lose the segment's formulas.
    if (k < seg.size() && seg[k] == 'f' && k + 1 < seg.size() &&
        (ws(seg[k + 1]) || seg[k + 1] == '>' || seg[k + 1] == '/')) {
      return true;
    }
  }
  return false;
}

// The attributes t, si and ref of a formula element ("\s(t|si|ref)="..."",
// left to right, a later one winning).
struct FormulaAttrs {
  // Both are views into the cell's body, valid only while its segment is held.
  std::optional<std::string_view> t;
  std::optional<std::string_view> si;
};

FormulaAttrs formula_attrs(std::string_view attrs) {
  FormulaAttrs out;
  std::size_t i = 0;
  while (i < attrs.size()) {
    // An attribute counts only straight after white space, so a name ending in "t" is not taken
    // for t.
    if (!ws(attrs[i])) {
      ++i;
      continue;
    }
    std::size_t k = i + 1;
    std::optional<std::string_view>* slot = nullptr;
    // The value of ref is matched but dropped. Matching it moves the scan past its closing quote,
    // so nothing inside it can be read as t or si.
    std::optional<std::string_view> ignored;
    if (attrs.substr(k, 2) == "si") {
      slot = &out.si;
      k += 2;
    } else if (attrs.substr(k, 3) == "ref") {
      slot = &ignored;
      k += 3;
    } else if (attrs.substr(k, 1) == "t") {
      slot = &out.t;
      k += 1;
    }
    // Only name="value" with double quotes and no spaces around "=" is accepted; anything else
    // moves the scan on by one byte.
    if (slot && attrs.substr(k, 2) == "=\"") {
      const std::size_t close = attrs.find('"', k + 2);
      if (close != std::string_view::npos) {
        *slot = attrs.substr(k + 2, close - k - 2);
        // In ` t="shared" si="0"` the first value closes at 10, so the scan resumes at 11, the
        // space that introduces si.
        i = close + 1;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// A group index as text: ASCII, any other byte U+FFFD.
std::string group_index(std::string_view si) {
  std::string out;
  for (char c : si) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      // One replacement per byte, so a two-byte character gives two of them.
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// Extends the column's last run by this row, or starts a new one.
void add_formula(FormulaIndex& idx, std::map<std::int64_t, std::size_t>& last,
                 const std::string& sheet_id, std::int64_t row, std::int64_t col,
                 const Parsed& parsed) {
  // Counts formulas, not runs, so it rises even when the row only extends a run.
  ++idx.formulas;
  if (auto it = last.find(col); it != last.end()) {
    FormulaRun& run = idx.runs[it->second];
    // Only the row directly below extends a run: equal formulas in rows 2, 3, 4 and 6 give the
    // runs 2 to 4 and 6 to 6.
    if (run.row2 == row - 1 && run.kind == parsed.kind && run.shape == parsed.shape) {
      run.row2 = row;
      return;
    }
  }
  idx.runs.push_back(
      FormulaRun{sheet_id, col, row, row, parsed.kind, parsed.functions, parsed.shape});
  // An index rather than a pointer, because push_back may move the runs in memory.
  last[col] = idx.runs.size() - 1;
}

}  // namespace

namespace detail {

std::optional<FormulaElement> formula_element(std::string_view body) {
  // Close tags found once, so that many unclosed starts stay linear.
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> closes;
  const auto close_after =
      [&](std::size_t from) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (!closes) {
      // Built only when a start tag first needs a close. The left-to-right scan leaves the list
      // sorted, which the binary search below relies on.
      closes.emplace();
      for (std::size_t p = body.find("</"); p != std::string_view::npos;
           p = body.find("</", p + 1)) {
        const std::size_t k = after_prefix(body, p + 2);
        if (body.substr(k, 2) == "f>") closes->emplace_back(p, k + 2);
      }
    }
    // Pairs compare by position first and the paired end is above 0, so this finds the first close
    // tag that starts at or after `from`.
    auto it =
        std::lower_bound(closes->begin(), closes->end(), std::make_pair(from, std::size_t{0}));
    if (it == closes->end()) return std::nullopt;
    return *it;
  };
  for (std::size_t p = body.find('<'); p != std::string_view::npos; p = body.find('<', p + 1)) {
    const std::size_t k = after_prefix(body, p + 1);
    if (k >= body.size() || body[k] != 'f') continue;
    std::size_t a = k + 1;
    if (a < body.size() && ws(body[a])) {
      // Attributes run to the first ">"; a text element wins over reading a
      // final "/" as self-closing, as the greedy attribute run tries it first.
      const std::size_t gt = body.find('>', a);
      if (gt == std::string_view::npos) continue;
      if (auto close = close_after(gt + 1)) {
        return FormulaElement{body.substr(a, gt - a), body.substr(gt + 1, close->first - gt - 1)};
      }
      if (body[gt - 1] == '/' && gt - 1 > a) {
        // The attributes stop before the slash, and the missing text marks the element as
        // self-closing.
        return FormulaElement{body.substr(a, gt - 1 - a), std::nullopt};
      }
      continue;
    }
    if (body.substr(a, 2) == "/>") return FormulaElement{{}, std::nullopt};
    if (a < body.size() && body[a] == '>') {
      if (auto close = close_after(a + 1)) {
        // In "<f>A1+1</f>" a is 2 and the close tag starts at 7, so the text is the 4 bytes from
        // 3. Without a close tag the search goes on at the next "<".
        return FormulaElement{{}, body.substr(a + 1, close->first - a - 1)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace detail

void index_sheet(io::ByteSource& src, const std::string& sheet_id, const SheetIds& ids,
                 FormulaIndex& idx, std::size_t chunk_size) {
  xlsx::Cursor cur;
  // Local to the call, so a group index reused on another worksheet never finds this sheet's
  // master.
  std::map<std::string, Parsed> shared;
  std::map<std::int64_t, std::size_t> last;  // column -> its latest run in idx.runs
  xlsx::SegmentReader reader(src, xlsx::sheetdata_start(), "row>", chunk_size);
  while (auto segment = reader.next()) {
    if (!has_formula_tag(*segment)) {
      // The skipped rows must still be counted, as a later row or cell may take its number from
      // the cursor.
      cur.row = xlsx::advance_rows(*segment, cur.row);
      cur.col = 0;
      continue;
    }
    xlsx::CellScanner scanner(*segment, cur, nullptr);
    while (auto item = scanner.next()) {
      const xlsx::CellToken& token = item->token;
      if (!token.body || !token.has_formula()) continue;
      const auto element = detail::formula_element(*token.body);
      if (!element) continue;
      const FormulaAttrs attrs = formula_attrs(element->attrs);
      const std::string text =
          element->text ? xlsx::xml_unescape(base::sanitize_utf8(*element->text)) : std::string();
      const std::string group = attrs.si ? group_index(*attrs.si) : std::string();
      if (!text.empty()) {
        Parsed parsed = parse(text, token.row, token.col, ids);
        // Stored before any follower is looked up. A second text with the same group index
        // replaces the first for the cells after it.
        if (attrs.t && *attrs.t == "shared" && !group.empty()) shared[group] = parsed;
        add_formula(idx, last, sheet_id, token.row, token.col, parsed);
      } else if (auto master = shared.find(group); master != shared.end()) {
        // The master's reading fits as it stands because its shape holds offsets: a master in C2
        // with followers in C3 and C4 gives one run over rows 2 to 4 and a count of 3. An element
        // without si has an empty group, which is never stored, so it is skipped.
        add_formula(idx, last, sheet_id, token.row, token.col, master->second);
      }
    }
  }
}

FormulaIndex build_index(const std::vector<SheetEntry>& sheets) {
  SheetIds ids;
  // All names are mapped before any sheet is indexed, since a formula may refer to a sheet that
  // comes later in the list.
  for (const SheetEntry& sheet : sheets) ids[base::casefold(sheet.name)] = sheet.sheet_id;
  FormulaIndex idx;
  for (const SheetEntry& sheet : sheets) {
    // The source is released at the end of each pass, so one part is open at a time.
    std::unique_ptr<io::ByteSource> src = sheet.open();
    index_sheet(*src, sheet.sheet_id, ids, idx);
  }
  return idx;
}

std::vector<SheetEntry> worksheet_entries(SheetsFile& sf) {
  std::vector<SheetEntry> out;
  const SheetsInventory& inventory = sf.inventory();
  const xlsx::WorkbookStructure& structure = sf.structure();
  for (const SheetInfo& info : inventory.sheets) {
    if (info.kind != "worksheet") continue;
    const std::size_t at = static_cast<std::size_t>(info.index - 1);
    // A sheet without a slot in the structure is left out rather than raised as an error. An index
    // of 0 wraps to a huge value above and ends here too.
    if (at >= structure.sheets.size()) continue;
    std::string part = structure.sheets[at].part;
    // The part name is captured by value because the local ends with this pass; the file is
    // captured by reference, and its package is touched only when open() is called.
    out.push_back(SheetEntry{info.id, info.name, [&sf, part]() -> std::unique_ptr<io::ByteSource> {
                               return std::make_unique<container::MemberSource>(
                                   sf.package().open(part));
                             }});
  }
  return out;
}

}  // namespace morva::core::formats::sheets::formulas
