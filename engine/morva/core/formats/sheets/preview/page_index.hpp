// The page index of a big worksheet: its part cut into blocks of about one
// MiB of row XML, each compressed at zlib level 1 and kept in memory only,
// with the row numbers at which each block begins and ends, so that a page
// deep in the sheet starts from the block holding its first row instead of
// from the top of the part.
//
// Block i inflates to the i-th segment of the part as the segment reader
// cuts it with reads of PAGE_BLOCK bytes: a row never straddles two blocks,
// and the blocks joined in order are the part byte for byte. `before[i]` is
// the row a tokenizer cursor holds when it starts block i, so rows written
// without "r" are numbered as in a read from the top.
//
// An index is built whole by one call and then only read until wipe(); the
// blocks are user data and never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets {

inline constexpr std::size_t PAGE_BLOCK = 1'048'576;

class PageIndex {
 public:
  // For block i: the last row whose start tag lies in it (carried over from
  // the blocks before when it holds none), and the last row counted before it.
  std::vector<std::int64_t> lasts;
  std::vector<std::int64_t> before;
  // The compressed blocks and their inflated lengths.
  std::vector<std::string> blocks;
  std::vector<std::size_t> lengths;
  // The compressed bytes of all blocks.
  std::size_t size = 0;

  // The first block whose last row is at least `first`; lasts.size() when
  // none is.
  std::size_t block_of(std::int64_t first) const;
  // The inflated blocks from block_of(first) to the last, each inflated when
  // reached; empty when `first` lies beyond the last row. The index must
  // outlive the sequence.
  base::Pull<std::string> segments_from(std::int64_t first) const;
  // Block i inflated; i must be below blocks.size(). Several threads may
  // inflate blocks of one index at once.
  std::string block(std::size_t i) const;
  // Empties the blocks and the row lists.
  void wipe();
};

// `index` shared: wiped when its last holder lets it go, so a file may drop
// it while a search of the file's other copy still reads it.
std::shared_ptr<const PageIndex> shared_page_index(PageIndex index);

// "PageIndex(blocks=N, size=B)": never the blocks.
std::string to_string(const PageIndex& index);

// The index of one worksheet part, or nullopt when `stop` answered true
// before a block or the compressed blocks grew above `room`. Errors of
// opening and reading the part pass unchanged; the stream is closed on
// every way out.
std::optional<PageIndex> index_pages(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
                                     const std::function<bool()>& stop, std::size_t room);

// The same over any byte source of a worksheet part (tests, fuzzing).
std::optional<PageIndex> index_pages(io::ByteSource& src, const std::function<bool()>& stop,
                                     std::size_t room, std::size_t block = PAGE_BLOCK);

}  // namespace morva::core::formats::sheets
