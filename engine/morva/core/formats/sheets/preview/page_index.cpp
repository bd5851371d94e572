/*
 * Cuts a worksheet part into segments of whole rows, compresses each and notes the row numbers
 * around it, so that a page can be read from the middle of a sheet. index_pages fills four
 * parallel vectors, one entry per segment, and returns nothing when it is stopped or outgrows its
 * room. Readers turn a row into a block number by binary search over the last rows, then inflate
 * from that block on. The shared form wipes the index in its deleter.
 */
#include "morva/core/formats/sheets/preview/page_index.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"

namespace morva::core::formats::sheets {

namespace {

std::string deflate_block(std::string_view data) {
  // compressBound gives the worst case, so the output always fits; compress2 then overwrites
  // `bound` with the real length.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::string out(bound, '\0');
  const int rc =
      compress2(reinterpret_cast<Bytef*>(out.data()), &bound,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 1);
  if (rc != Z_OK) raise_error(ErrorCode::INTERNAL, reason::PAGE_BLOCK_COMPRESS);
  out.resize(bound);
  out.shrink_to_fit();
  return out;
}

// The blocks are zlib streams of the index's own making; the vector
// inflater reads them several times faster than zlib does.
std::string inflate_block(const std::string& block, std::size_t length) {
  // The inflater gets the whole input and output in one call, so `length` must be the exact size
  // noted when the block was packed.
  std::string out(length, '\0');
  const auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_ZLIB;
  state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(block.data()));
  state->avail_in = static_cast<std::uint32_t>(block.size());
  state->next_out = reinterpret_cast<std::uint8_t*>(out.data());
  state->avail_out = static_cast<std::uint32_t>(length);
  const int rc = isal_inflate_stateless(state.get());
  // Its buffers held the block's text.
  const bool whole = rc == ISAL_DECOMP_OK && state->total_out == length;
  // Comes before the raise so that a failed block is cleared from the state too.
  base::cleanse(state.get(), sizeof(inflate_state));
  if (!whole) raise_error(ErrorCode::INTERNAL, reason::PAGE_BLOCK_INFLATE);
  return out;
}

}  // namespace

std::size_t PageIndex::block_of(std::int64_t first) const {
  // Needs `lasts` in rising order, repeats allowed. With lasts {100, 100, 250}, row 100 gives
  // block 0, row 101 gives block 2 and row 251 gives 3, one past the end.
  return static_cast<std::size_t>(std::lower_bound(lasts.begin(), lasts.end(), first) -
                                  lasts.begin());
}

base::Pull<std::string> PageIndex::segments_from(std::int64_t first) const {
  return base::Pull<std::string>(
      [this, i = block_of(first)]() mutable -> std::optional<std::string> {
        if (i >= blocks.size()) return std::nullopt;
        return block(i++);
      });
}

std::string PageIndex::block(std::size_t i) const {
  return inflate_block(blocks.at(i), lengths.at(i));
}

void PageIndex::wipe() {
  for (std::string& b : blocks) std::fill(b.begin(), b.end(), '\0');
  blocks.clear();
  blocks.shrink_to_fit();
  lengths.clear();
  lasts.clear();
  before.clear();
}

std::shared_ptr<const PageIndex> shared_page_index(PageIndex index) {
  auto owned = std::make_unique<PageIndex>(std::move(index));
  return std::shared_ptr<const PageIndex>(owned.release(), [](PageIndex* p) {
    const std::unique_ptr<PageIndex> gone(p);
    gone->wipe();
  });
}

std::string to_string(const PageIndex& index) {
  return "PageIndex(blocks=" + std::to_string(index.blocks.size()) +
         ", size=" + std::to_string(index.size) + ")";
}

std::optional<PageIndex> index_pages(io::ByteSource& src, const std::function<bool()>& stop,
                                     std::size_t room, std::size_t block) {
  PageIndex index;
  std::int64_t row = 0;
  xlsx::SegmentReader reader(src, xlsx::sheetdata_start(), "row>", block);
  for (;;) {
    if (stop && stop()) return std::nullopt;
    auto segment = reader.next();
    if (!segment) break;
    // Taken before the row count moves on, so before[i] equals lasts[i - 1], or 0 for the first
    // block.
    const std::int64_t before = row;
    row = xlsx::advance_rows(*segment, row);
    std::string packed = deflate_block(*segment);
    index.size += packed.size();
    // Only compressed bytes count, and a total equal to `room` still passes. A partial index is
    // never returned, because rows past its end would read as the end of the sheet.
    if (index.size > room) return std::nullopt;
    index.blocks.push_back(std::move(packed));
    index.lengths.push_back(segment->size());
    index.before.push_back(before);
    index.lasts.push_back(row);
  }
  return index;
}

std::optional<PageIndex> index_pages(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
                                     const std::function<bool()>& stop, std::size_t room) {
  container::MemberSource src(pkg.open(sheet_part));
  return index_pages(src, stop, room);
}

}  // namespace morva::core::formats::sheets
