// The package part scan: the walk, the item counters and the worksheet
// relationship targets.
#include "morva/core/formats/sheets/xlsx/residuals/part_scan.hpp"

#include <ostream>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/links.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

bool holds_originals(const replace::LeakMatcher* matcher) {
  return matcher != nullptr && static_cast<bool>(*matcher);
}

// A part of at most MAX_COUNTED_PART bytes, read whole. The package's whole
// reads stop at half that size, so the member is streamed.
std::string read_counted_part(const OoxmlPackage& pkg, std::string_view name) {
  container::MemberSource src(pkg.open(name));
  std::string data;
  for (std::string piece = src.read(TEXT_CHUNK); !piece.empty(); piece = src.read(TEXT_CHUNK))
    data += piece;
  return data;
}

// Adds the mentions of one worksheet relationship part, its hyperlink targets
// read by the link rule: the validator reads the part with the same function.
void scan_sheet_rels(const OoxmlPackage& pkg, std::string_view name, Tallies& tallies,
                     const replace::LeakMatcher& matcher) {
  const std::string data = pkg.read(name);
  RelsMentions found = sheet_rels_mentions(data, matcher);
  const auto mentions = static_cast<std::int64_t>(found.texts.size());
  base::cleanse_capacity(found.texts);
  if (found.links == 0 && mentions == 0) return;
  tallies[std::string(code::HYPERLINKS)].mentions += mentions;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Tally& tally) {
  return os << "Tally(count=" << tally.count << ", mentions=" << tally.mentions << ")";
}

std::int64_t part_items(const OoxmlPackage& pkg, std::string_view name, std::string_view code) {
  const std::string low = base::ascii_lower(name);
  if (code == code::PIVOT_CACHE)
    return low.find("pivotcachedefinition") != std::string::npos ? 1 : 0;
  if (code == code::DOC_PROPERTIES) return 1;
  if (code == code::EXTERNAL_LINKS || code == code::CONNECTIONS || code == code::DATA_MODEL ||
      code == code::IMAGES || code == code::EMBEDDED_OBJECTS || code == code::VBA_CODE)
    return low.ends_with(".rels") ? 0 : 1;
  // The names finding takes its count from the workbook structure.
  if (code == code::NAMES) return 0;
  std::size_t (*counter)(std::string_view) = nullptr;
  if (code == code::CHART_CACHE) counter = residual_lex::count_caches;
  if (code == code::COMMENTS) counter = residual_lex::count_comments;
  if (code == code::DRAWING_TEXT) counter = residual_lex::count_text_runs;
  if (counter == nullptr) return 1;
  if (pkg.size(name) > MAX_COUNTED_PART) return 1;
  return static_cast<std::int64_t>(counter(read_counted_part(pkg, name)));
}

Tallies scan_parts(const OoxmlPackage& pkg,
                   const std::set<std::string, std::less<>>& worksheet_parts,
                   const replace::LeakMatcher* matcher, std::size_t text_chunk) {
  const bool matching = holds_originals(matcher);
  Tallies tallies;
  for (const std::string& name : pkg.names()) {
    if (name.ends_with('/') || worksheet_parts.contains(name)) continue;
    const std::optional<std::string_view> code = part_code(name);
    if (!code) {
      const std::string low = base::ascii_lower(name);
      if (matching && low.ends_with(".rels") && low.find("worksheets/_rels/") != std::string::npos)
        scan_sheet_rels(pkg, name, tallies, *matcher);
      continue;
    }
    Tally& tally = tallies[std::string(*code)];
    tally.count += part_items(pkg, name, *code);
    if (matching && !is_binary(*code)) {
      container::MemberSource src(pkg.open(name));
      tally.mentions += count_mentions(*matcher, stream_texts(src, text_chunk));
    }
  }
  return tallies;
}

}  // namespace morva::core::formats::sheets::xlsx
