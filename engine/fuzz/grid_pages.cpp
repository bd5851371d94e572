// Fuzz target of the grid's worksheet readers over arbitrary bytes: the
// column layout of a part's head, a page streamed at a small chunk size and
// at the default one, the same page served from the part's page index, and
// a find over the part, streamed and from the index. Every one either answers or raises a
// MorvaError; the two streamed pages are equal, and the index's blocks rejoin to the part.
//
// Input: one byte for the chunk size, one for the page start, one for the
// page count, then the bytes put inside the sheet data of a worksheet (the
// part as a whole is tried for the layout).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/find.hpp"
#include "morva/core/formats/sheets/preview/find.hpp"
#include "morva/core/formats/sheets/preview/page_index.hpp"
#include "morva/core/formats/sheets/preview/pages.hpp"
#include "morva/core/formats/sheets/preview/text.hpp"
#include "morva/core/io/source.hpp"

namespace {

using namespace morva::core;
using namespace morva::core::formats::sheets;

struct Texts {
  xlsx::SharedStrings sst{std::vector<std::string>{"abc", "", "7"}, {}};
  xlsx::Styles styles{{0, 14, 22, 21}, {}};
};

std::optional<formats::PreviewPage> streamed(const std::string& part, const WorkbookTexts& texts,
                                             const formats::PreviewRequest& request,
                                             std::size_t chunk) {
  io::StringSource src(part);
  try {
    return preview_xlsx_source(src, "s1", texts, request, 3, chunk);
  } catch (const MorvaError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const Texts kept;
  const WorkbookTexts texts{kept.sst, kept.styles, false};
  const std::size_t chunk = 16 + data[0] % 200;
  const formats::PreviewRequest request{.part = "s1", .start = data[1] % 40, .count = data[2] % 20};
  const std::string body(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string part = "<worksheet><sheetData>" + body + "</sheetData></worksheet>";

  (void)layout_from_head(body);

  const auto small = streamed(part, texts, request, chunk);
  const auto whole = streamed(part, texts, request, 0);
  if (small.has_value() != whole.has_value()) __builtin_trap();
  if (small && *small != *whole) __builtin_trap();

  std::optional<PageIndex> index;
  try {
    io::StringSource src(part);
    index = index_pages(src, nullptr, std::size_t{1} << 24, chunk);
  } catch (const MorvaError&) {
  }
  if (index) {
    std::string joined;
    const std::int64_t every = std::numeric_limits<std::int64_t>::min();
    for (auto blocks = index->segments_from(every); auto b = blocks.next();) joined += *b;
    if (joined != part) __builtin_trap();
    try {
      (void)preview_indexed(*index, "s1", texts, request, 3);
    } catch (const MorvaError&) {
    }
  }

  for (const char* text : {"abc", "7", "TRUE", "abc 7"}) {
    FindResult out;
    io::StringSource src(part);
    const TextQuery query(text);
    try {
      find_xlsx_source(src, "s1", texts, query, out, nullptr,
                       matching_shared_strings(kept.sst, query), chunk);
    } catch (const MorvaError&) {
    }
    if (index) {
      FindResult indexed;
      try {
        find_xlsx_indexed(*index, "s1", texts, query, indexed, nullptr,
                          matching_shared_strings(kept.sst, query));
      } catch (const MorvaError&) {
      }
    }
  }
  return 0;
}
