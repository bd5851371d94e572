// The shared-strings part of a restored workbook, streamed: every string
// item gets its real values back and stays one item in its place, so the
// count attributes and the worksheets' indexes stay valid. Stage: restore.
//
// An item whose shown text (its text runs outside the phonetic runs, joined)
// is one whole fake becomes a plain item holding the original's display
// text; its formatting and phonetic runs go with the fake. Otherwise every
// text run, phonetic ones included, gets the fakes that stand as whole words
// inside it replaced, and every other byte stays. An item, run or part that
// nothing changes is copied byte for byte. Empty elements (an item, a run or
// a phonetic run written as "<name .../>") hold no text and end where they
// stand.
//
// Runs on the caller's thread and a few of its own, which only read the
// map; no value reaches an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/restore/counts.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::restore {

// One plain item holding `text`: "<p si><p t>" escaped text "</p t></p si>",
// the text element with xml:space="preserve" when the text has white space
// at an end. `prefix` is a namespace prefix with its colon, or empty.
std::string si_bytes(std::string_view prefix, std::string_view text);

// The content of an item with the fakes inside each text run replaced;
// nullopt when nothing changes. A run whose new text has white space at an
// end gains xml:space="preserve" unless its attributes mention xml:space.
std::optional<std::string> restore_runs(std::string_view body,
                                        const core::restore::ReverseMap& reverse,
                                        core::restore::RestoreCounts& counts);

// The restored bytes of each item of a part's bytes (any number of whole
// items and the bytes between them); nullopt when nothing changes.
std::optional<std::string> restore_items(std::string_view data,
                                         const core::restore::ReverseMap& reverse,
                                         core::restore::RestoreCounts& counts);

// Streams a shared-strings part from `src` to `dst` in segments cut after
// item end tags (never inside an item). FILE_CORRUPT "no_data" or
// "element_too_large", part "xml", when more than MAX_PENDING bytes pass
// without the table's start tag or without an item's end; the failures of
// `src` and `dst` pass unchanged.
void restore_shared_strings(io::ByteSource& src, io::ByteSink& dst,
                            const core::restore::ReverseMap& reverse,
                            core::restore::RestoreCounts& counts, std::size_t chunk_size = 0);

}  // namespace morva::core::formats::sheets::restore
