// The shared-strings part of a restored workbook, streamed.
#include "morva/core/formats/sheets/restore/shared_strings.hpp"

#include <algorithm>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/xml.hpp"
#include "morva/core/formats/sheets/restore/texts.hpp"
#include "morva/core/formats/sheets/restore/xml_items.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

// True for a text that is all white space, since it strips to nothing, and false for an empty one.
// A reader of the part may drop such edges unless xml:space="preserve" stands on the element.
bool edge_is_space(std::string_view text) {
  return base::strip(text).size() != text.size();
}

// Answers with one of the two constants, never with a pointer into the exception. A missing
// reason, one that is no text and any other reason give nullptr, and the caller then rethrows the
// error as it came.
const char* reason_of(const MorvaError& e) {
  const ParamValue* p = e.param("reason");
  const auto* text = p != nullptr ? std::get_if<std::string>(&p->get()) : nullptr;
  if (text == nullptr) return nullptr;
  if (*text == xlsx::reason::NO_DATA) return xlsx::reason::NO_DATA;
  if (*text == xlsx::reason::ELEMENT_TOO_LARGE) return xlsx::reason::ELEMENT_TOO_LARGE;
  return nullptr;
}

// Threads that restore the segments of a part, and the segments each takes
// per round: a round holds little more than a few segments' bytes.
constexpr std::size_t kRestoreThreads = 8;
// With eight threads a round is at most 16 segments.
constexpr std::size_t kSegmentsPerThread = 2;

// One item's replacement, or nullopt to keep it.
std::optional<std::string> restore_item(std::string_view data, const XmlElement& item,
                                        const core::restore::ReverseMap& reverse,
                                        core::restore::RestoreCounts& counts) {
  // An empty item is kept, not dropped, because worksheets address items by position.
  if (!item.content || item.content->empty()) return std::nullopt;
  const std::string_view body = *item.content;
  // Only the lookup of the whole text leaves the phonetic runs out; the fallback below works on
  // the untouched body.
  const std::string clean = without_phonetic_runs(body);
  std::string shown;
  bool any_run = false;
  ElementScanner runs(clean, "t");
  // Formatting can split one fake over several runs: "Evie Far" and "rell" are looked up as "Evie
  // Farrell".
  while (std::optional<XmlElement> run = runs.next()) {
    any_run = true;
    if (run->content) shown += element_text(*run->content);
  }
  base::ScopedCleanse shown_guard(shown);
  if (!any_run) return std::nullopt;
  // Nullopt covers an ambiguous fake as well as none, so both go on to the run by run restore.
  if (std::optional<Raw> original = restore_text(shown, reverse, counts)) {
    std::string text = core::restore::display(*original);
    base::ScopedCleanse text_guard(text);
    return si_bytes(item.prefix, text);
  }
  // Offsets and tags come from the item as it stands in `data`, so `data` must be the very bytes
  // that were scanned for it.
  std::optional<std::string> rewritten = restore_runs(body, reverse, counts);
  if (!rewritten) return std::nullopt;
  // The item as written, only its content exchanged.
  std::string whole(data.substr(item.start, item.tag_end - item.start));
  whole += *rewritten;
  whole += item.end_tag;
  return whole;
}

}  // namespace

std::string si_bytes(std::string_view prefix, std::string_view text) {
  std::string out = "<";
  out += prefix;
  out += "si><";
  out += prefix;
  out += "t";
  if (edge_is_space(text)) out += " xml:space=\"preserve\"";
  out += ">";
  container::append_xml_escaped(out, text);
  out += "</";
  out += prefix;
  out += "t></";
  out += prefix;
  out += "si>";
  return out;
}

std::optional<std::string> restore_runs(std::string_view body,
                                        const core::restore::ReverseMap& reverse,
                                        core::restore::RestoreCounts& counts) {
  // Returning nullopt for a run leaves its bytes alone, and when every run does so the whole call
  // gives nullopt.
  return replace_elements(body, "t", [&](const XmlElement& run) -> std::optional<std::string> {
    if (!run.content) return std::nullopt;
    std::string text = element_text(*run.content);
    base::ScopedCleanse text_guard(text);
    std::string now = restored_inside(text, reverse, counts);
    base::ScopedCleanse now_guard(now);
    // Compares the texts rather than the counts, so a run whose text comes out the same keeps its
    // own way of escaping.
    if (now == text) return std::nullopt;
    std::string out = "<";
    out += run.prefix;
    out += "t";
    out += run.attrs;
    // A second xml:space attribute on the same element would make the XML malformed.
    if (edge_is_space(now) && run.attrs.find("xml:space") == std::string_view::npos) {
      out += " xml:space=\"preserve\"";
    }
    out += ">";
    container::append_xml_escaped(out, now);
    out += "</";
    out += run.prefix;
    out += "t>";
    return out;
  });
}

std::optional<std::string> restore_items(std::string_view data,
                                         const core::restore::ReverseMap& reverse,
                                         core::restore::RestoreCounts& counts) {
  return replace_elements(data, "si", [&](const XmlElement& item) {
    return restore_item(data, item, reverse, counts);
  });
}

void restore_shared_strings(io::ByteSource& src, io::ByteSink& dst,
                            const core::restore::ReverseMap& reverse,
                            core::restore::RestoreCounts& counts, std::size_t chunk_size) {
  // Cutting after "si>" also fits end tags with a namespace prefix, such as "</x:si>".
  xlsx::SegmentReader reader(src, xlsx::sst_start(), "si>", chunk_size);
  const auto next_segment = [&reader]() -> std::optional<std::string> {
    try {
      return reader.next();
    } catch (const MorvaError& e) {
      // The segment reader knows no part; say which kind of part overflowed.
      if (const char* reason = reason_of(e); reason != nullptr && e.param("part") == nullptr) {
        raise_error(ErrorCode::FILE_CORRUPT, reason, {{"part", "xml"}});
      }
      throw;
    }
  };
  // The segments are restored a round at a time, side by side, and written
  // in their order. The map is only read meanwhile: its matcher and every
  // index a text's restore reads are built first, here.
  const std::size_t threads = std::min(platform::processor_count(), kRestoreThreads);
  prepare_cell_lookups(reverse);
  const std::size_t round_segments = threads * kSegmentsPerThread;
  // The byte limit grows with the chunk size, where 0 stands for the default: four threads give
  // eight segments and eight chunks' worth of bytes.
  const std::size_t round_bytes =
      round_segments * (chunk_size == 0 ? xlsx::CHUNK : std::max<std::size_t>(chunk_size, 1));
  std::vector<std::string> segments;
  std::vector<std::optional<std::string>> restored;
  std::vector<core::restore::RestoreCounts> round_counts;
  // Declared after the vectors it refers to, so it is destroyed before them and wipes their
  // strings even when a read, a restore or a write throws.
  struct Wipe {
    std::vector<std::string>& segments;
    std::vector<std::optional<std::string>>& restored;
    ~Wipe() {
      for (std::string& s : segments) base::cleanse_capacity(s);
      for (std::optional<std::string>& r : restored)
        if (r) base::cleanse_capacity(*r);
    }
  } wipe{segments, restored};
  for (bool more = true; more;) {
    std::size_t held = 0;
    // The bytes are checked before a segment is read, so a round takes at least one segment if
    // there is one, and may pass the limit by its last.
    while (segments.size() < round_segments && held < round_bytes) {
      std::optional<std::string> segment = next_segment();
      if (!segment) {
        // Ends the outer loop only after this round, so the segments already read are still
        // restored and written.
        more = false;
        break;
      }
      held += segment->size();
      segments.push_back(std::move(*segment));
    }
    // One slot for each segment lets the threads write without a lock; neither vector may change
    // size while they run.
    restored.assign(segments.size(), std::nullopt);
    round_counts.assign(segments.size(), {});
    platform::run_parts(threads, segments.size(), [&](std::size_t i) {
      restored[i] = restore_items(segments[i], reverse, round_counts[i]);
    });
    // Back on the caller's thread: writing by index keeps the order of the items whichever thread
    // finished first, and the counts are summed without sharing.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      dst.write(restored[i] ? *restored[i] : segments[i]);
      core::restore::add_counts(counts, round_counts[i]);
      base::cleanse_capacity(segments[i]);
      // A later segment is cut into it rather than into fresh memory.
      reader.reuse(std::move(segments[i]));
      if (restored[i]) base::cleanse_capacity(*restored[i]);
    }
    // The fill loop tests the size of this vector, so segments left in it would be written again
    // in the next round.
    segments.clear();
    restored.clear();
  }
}

}  // namespace morva::core::formats::sheets::restore
