// Differential fuzz target of the two worksheet readers: the tokenizer
// (iter_cell_tokens, on raw bytes) and the XML reader (iter_cells, through
// Expat) must find the same cells in the same worksheet.
//
// Input: one byte that picks the tokenizer's chunk size (1 to 64), then the
// content of "sheetData", which is wrapped in a worksheet in the main
// namespace and stored as the only member of a package.
//
// Compared, when both readers accept the whole part and the part is plain
// (below): the sequence of cells that have a value or a formula, each with
// its row and column, type code, style (both capped where the tokenizer's
// numbers stop growing), whether it has a formula, and its value as the
// readers give it: the shared string for "s", the visible inline text for
// "inlineStr" with an "is" element, else the text of "v".
//
// Plain is what spreadsheet programs write and what both readers read the
// same by design:
// - no "<!" (comments, CDATA, DTD), no "<?", no "xmlns" (every element is
//   in the main namespace, unprefixed), no carriage return (XML folds line
//   ends in text, the tokenizer keeps bytes);
// - between the cells only whitespace and rows that are not nested, with
//   every cell inside a row;
// - row and cell start tags hold name="value" attributes only, values
//   without "&", "<" or ">" (the tokenizer reads attribute bytes as they
//   stand); a row "r" is digits, a cell "r" is [A-Z]{1,3}[0-9]+, "s" digits;
// - a cell body is an optional "f", an optional non-empty "v" and an
//   optional "is" of "t", "r" (with "rPr" of empty elements) and "rPh"
//   items, in that order (the tokenizer finds values and texts by pattern
//   anywhere in the body, the XML reader among the direct children only).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/formats/sheets/xlsx/reader.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/io/source.hpp"

namespace {

using morva::base::Regex;
using morva::base::RegexFlags;
using namespace morva::core::formats::sheets::xlsx;

constexpr const char* kPart = "xl/worksheets/sheet1.xml";
// Where the tokenizer's numbers stop growing.
constexpr std::int64_t kCap = std::int64_t{1} << 60;

struct Seen {
  std::int64_t row, col;
  CellType type;
  std::int64_t style;
  bool formula;
  std::optional<std::string> value;
  bool operator==(const Seen&) const = default;
};

// A ZIP holding `data` stored (not compressed) under `name`.
std::string stored_zip(const std::string& name, const std::string& data) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  const auto name_len = static_cast<std::uint32_t>(name.size());
  std::string out;
  morva::base::append_le32(out, 0x04034b50);
  for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) morva::base::append_le16(out, v);
  for (std::uint32_t v : {crc, size, size}) morva::base::append_le32(out, v);
  morva::base::append_le16(out, name_len);
  morva::base::append_le16(out, 0);
  out += name;
  out += data;
  std::string central;
  morva::base::append_le32(central, 0x02014b50);
  for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u}) morva::base::append_le16(central, v);
  for (std::uint32_t v : {crc, size, size}) morva::base::append_le32(central, v);
  for (std::uint32_t v : {name_len, 0u, 0u, 0u, 0u}) morva::base::append_le16(central, v);
  morva::base::append_le32(central, 0);
  morva::base::append_le32(central, 0);
  central += name;
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  morva::base::append_le32(out, 0x06054b50);
  for (std::uint32_t v : {0u, 0u, 1u, 1u}) morva::base::append_le16(out, v);
  morva::base::append_le32(out, static_cast<std::uint32_t>(central.size()));
  morva::base::append_le32(out, central_at);
  morva::base::append_le16(out, 0);
  return out;
}

const Regex& plain_attrs() {
  static const Regex re =
      Regex::bytes("(?:[ \\t\\n]+[A-Za-z_][\\w.:\\-]*=\"[^\"&<>]*\")*[ \\t\\n]*");
  return re;
}
const Regex& plain_body() {
  static const Regex re = Regex::bytes(
      "(?:<f(?:[ \\t\\n][^<>]*)?(?:/>|>[^<]*</f>))?(?:<v>[^<]+</v>)?"
      "(?:<is>(?:<t(?:[ \\t\\n][^<>]*)?>[^<]*</t>"
      "|<r>(?:<rPr>(?:<[A-Za-z]+(?:[ \\t\\n][^<>]*)?/>)*</rPr>)?"
      "<t(?:[ \\t\\n][^<>]*)?>[^<]*</t></r>"
      "|<rPh(?:[ \\t\\n][^<>]*)?><t>[^<]*</t></rPh>)*</is>)?");
  return re;
}
// Rows around the cells (each cell replaced by "#").
const Regex& row_tag() {
  static const Regex re = Regex::bytes("<row([^<>]*?)/?>");
  return re;
}
const Regex& plain_rows() {
  static const Regex re = Regex::bytes(
      "\\s*(?:(?:<row((?:[ \\t\\n][^<>]*)?)>[\\s#]*</row>|<row((?:[ \\t\\n][^<>/]*)?)/>)"
      "\\s*)*");
  return re;
}
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool plain_ref(std::string_view r) {
  std::size_t letters = 0;
  while (letters < r.size() && r[letters] >= 'A' && r[letters] <= 'Z') ++letters;
  return letters >= 1 && letters <= 3 && is_digits(r.substr(letters));
}

// Whether the bytes of `content` are plain (see the top); checks the cells
// found by the scanner on the whole content as one segment.
bool plain(std::string_view content) {
  if (content.find("<!") != std::string_view::npos ||
      content.find("<?") != std::string_view::npos ||
      content.find("xmlns") != std::string_view::npos ||
      content.find('\r') != std::string_view::npos) {
    return false;
  }
  Cursor cur;
  std::string rows;
  std::size_t pos = 0;
  try {
    CellScanner scanner(content, cur, nullptr);
    while (auto item = scanner.next()) {
      const CellToken& t = item->token;
      if (!t.prefix.empty() || !plain_attrs().matches_fully(t.attrs)) return false;
      if (t.body && !plain_body().matches_fully(*t.body)) return false;
      if (const auto r = attr_value(t.attrs, " r=\""); r && !plain_ref(*r)) return false;
      if (const auto s = attr_value(t.attrs, " s=\""); s && !s->empty() && !is_digits(*s)) {
        return false;
      }
      rows.append(content.substr(pos, item->start - pos));
      rows += '#';
      pos = item->end;
    }
  } catch (const morva::core::MorvaError&) {
    return false;
  }
  rows.append(content.substr(pos));
  bool ok = plain_rows().matches_fully(rows);
  if (!ok) return false;
  // Every row tag's attributes are name="value" pairs and its "r" is digits.
  row_tag().for_each(rows, [&](const morva::base::Match& m) {
    const std::string_view attrs = m.group(1);
    if (!plain_attrs().matches_fully(attrs)) ok = false;
    if (const auto r = attr_value(attrs, " r=\""); r && !r->empty() && !is_digits(*r)) ok = false;
    return ok;
  });
  return ok;
}

std::optional<std::vector<Seen>> by_xml_reader(const std::string& zip, const SharedStrings& sst) {
  try {
    OoxmlPackage pkg(std::make_shared<morva::core::io::MemorySource>(zip));
    std::vector<Seen> out;
    for (const RawCell& c : iter_cells(pkg, kPart, sst)) {
      out.push_back(
          {c.row, c.col, c.type, std::min(c.style, kCap), c.formula.has_value(), c.value});
    }
    return out;
  } catch (const morva::core::MorvaError&) {
    return std::nullopt;
  }
}

std::optional<std::vector<Seen>> by_tokenizer(const std::string& part, std::size_t chunk,
                                              const SharedStrings& sst) {
  try {
    morva::core::io::StringSource src(part);
    std::vector<Seen> out;
    for (const CellToken& t :
         iter_cell_tokens(src, nullptr, {chunk, morva::core::io::Overlap::SYNCHRONOUS})) {
      Seen seen{t.row, t.col, t.type(), t.style(), t.has_formula(), std::nullopt};
      if (seen.type == CellType::INLINE_STRING && t.body &&
          t.body->find("<is") != std::string::npos) {
        seen.value = t.inline_text().value_or("");
      } else {
        seen.value = t.raw_value();
      }
      if (seen.type == CellType::SHARED_STRING && seen.value) {
        std::int64_t index = 0;
        if (parse_int_text(*seen.value, index) != IntText::OK || index < 0 || index >= sst.size()) {
          return std::nullopt;
        }
        seen.value = sst.at(index);
      }
      if (seen.value || seen.formula) out.push_back(std::move(seen));
    }
    return out;
  } catch (const morva::core::MorvaError&) {
    return std::nullopt;
  }
}

bool plain_or_unknown(std::string_view content) {
  try {
    return plain(content);
  } catch (const morva::base::RegexLimitError&) {
    return false;  // too tangled to call plain
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string part =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
      std::string(content) + "</sheetData></worksheet>";
  static const SharedStrings sst(std::vector<std::string>{"zero", "one", "two"}, {});

  const auto parsed = by_xml_reader(stored_zip(kPart, part), sst);
  const auto tokenized = by_tokenizer(part, chunk, sst);
  if (!parsed || !tokenized) return 0;  // one of them refused the part
  if (!plain_or_unknown(content)) return 0;
  if (*parsed != *tokenized) __builtin_trap();
  return 0;
}
