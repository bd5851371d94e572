// The dedicated reader of a shared-strings part: one pass over the member's
// bytes, no element tree, no copy of a text beyond the entry being built.
// Reader stage, behind load_shared_strings and each_shared_string.
//
// It reads only the shape real tables have (UTF-8, the predefined entities
// and character references, elements and attributes with ASCII names, the
// usual namespace declarations) and checks it as strictly as the general
// reader does. On anything else, and on anything it is not sure the general
// reader would take (comments, CDATA, processing instructions past the XML
// declaration, other encodings, a malformed byte, an entry nested in another,
// a depth, token or size near the general reader's bounds, an error of the
// member stream), it stops and says so: the general reader then reads the
// part and gives today's entries and today's errors. So the entries it hands
// over are always those the general reader would have handed over, and it
// never raises an error of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"

namespace morva::core::formats::sheets::xlsx {

enum class ScanResult { COMPLETE, UNSURE };

// How a big table may be read: past its first entry, the bytes ahead are cut
// after entries' end tags into pieces of about `piece_bytes`, read side by
// side on up to `threads` threads (the caller's among them); the entries
// are still handed over in order, from the calling thread. One thread reads
// it all in turn.
struct ScanSplit {
  std::size_t threads = 1;
  std::size_t piece_bytes = 0;
};

// The split for this process: a few of its processors, pieces of 256 KiB.
ScanSplit machine_split();

// Hands the part's entries read from `stream` to `each`, in order; `handed`
// counts them. UNSURE: it stopped before the end, after `handed` entries,
// which are the general reader's first ones. Exceptions of `each` pass.
ScanResult scan_shared_strings(container::MemberStream& stream, const SharedStringVisitor& each,
                               std::int64_t& handed, const ScanSplit& split = machine_split());

}  // namespace morva::core::formats::sheets::xlsx
