// The shared-string table of an anonymised copy. Cells keep the indices they
// store, so the table keeps its entries index for index: entries a kept cell
// still references are copied byte for byte, the others (orphans) are blanked
// in place so that no replaced text survives and no later index moves, the
// texts of fakes are appended once each, and the counts are rewritten.
//
// The bookkeeping is filled while the worksheets are written and read once
// when the table is copied, last of all members. It holds fakes: wipe() (also
// run on destruction) cleanses them, and nothing here prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/flat_map.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx {

class CellToken;

// The index a shared-string cell's value text names: ASCII digits (leading
// zeros allowed) with optional ASCII white space around them; nullopt for any
// other text (a sign, "1.0", "1_0", other scripts' digits, nothing). The one
// reader of stored indices, for the cells that are kept and for the values
// read from cells alike: two readers that disagreed would blank an entry a
// kept cell still names. Values past the reach of any table saturate.
std::optional<std::int64_t> shared_string_index(std::string_view text);

// Bookkeeping of one output's table. One thread at a time.
class SharedStringBook {
 public:
  // `original_count`: the entries of the source table as the package reader
  // loaded them; `present`: the package has that part (else text fakes are
  // written inline and the table is never written).
  SharedStringBook(std::int64_t original_count, bool present);
  ~SharedStringBook();
  SharedStringBook(const SharedStringBook&) = delete;
  SharedStringBook& operator=(const SharedStringBook&) = delete;

  bool present() const { return present_; }
  std::int64_t original_count() const { return original_count_; }
  // References the written cells hold (the new "count").
  std::int64_t refs() const { return refs_; }
  // Entries of the written table, blanked ones included (the new "uniqueCount").
  std::int64_t unique_count() const {
    return original_count_ + static_cast<std::int64_t>(texts_.size());
  }
  // The appended texts, each as the key of an entry, in index order (index
  // original_count() + position).
  const base::FlatSecretSet& texts() const { return texts_; }
  bool is_referenced(std::int64_t index) const;

  // A kept cell references `index`: one more reference, and the entry stays.
  void keep(std::int64_t index);
  // A kept cell's own reference, read as keep() wants it: only a
  // shared-string cell whose value text is an index (shared_string_index)
  // records one. Errors of reading the token's type and value pass unchanged.
  void keep_ref(const CellToken& token);
  // A written cell now references `text`: its index (assign), one more reference.
  std::int64_t add(std::string_view text);
  // The index of `text` among the appended texts, given now when it is new;
  // no reference is counted. A text equal to a source entry still gets its
  // own index: the source's entries may be blanked.
  std::int64_t assign(std::string_view text);
  // Counts a worker computed elsewhere: references, and kept indices.
  void add_refs(std::int64_t count);
  void note_referenced(std::int64_t index);

  // Cleanses and drops the appended texts, their indices and the kept
  // indices; present, original_count and refs stay.
  void wipe();

 private:
  bool present_;
  std::int64_t original_count_;
  std::int64_t refs_ = 0;
  // One flag per source entry; indices outside the table name no entry to keep.
  std::vector<bool> referenced_;
  // Each text once: its entry's place is its index past the source's.
  base::FlatSecretSet texts_;
};

// One appended entry: <p si><p t[ xml:space="preserve"]>text</p t></p si>,
// the text escaped as element text; "preserve" when it begins or ends with
// white space (Unicode's, not only ASCII).
std::string shared_string_entry(std::string_view prefix, std::string_view text);

// Copies the source table `src` (the member's bytes) to `dst`, streamed in
// segments of `chunk_size` reads (0: the standard chunk): bytes before the
// table and between entries unchanged, the start tag with its count pair
// replaced, referenced entries verbatim, the others as <p si><p t/></p si>,
// the appended texts after the last entry (before an extension list, which
// the schema puts last) and the written bytes identical whatever the chunk
// size. `part` is the member's name, for the errors' "part" param.
//
// Errors: FILE_CORRUPT "bad_shared_strings" when the part holds no table
// start tag, or the segment holding it no ">" after it, or when texts are to
// be appended to a table that never ends; "shared_strings_count" when the entries found differ from
// original_count() (checked at the end); the segment reader's "no_data" and
// "element_too_large", and every error of `src` and `dst`, unchanged. On any
// failure dst.abandon() has been called before the error leaves. The copies
// of the part's bytes this function holds are cleansed however it ends.
void write_shared_strings(io::ByteSource& src, io::ByteSink& dst, const SharedStringBook& book,
                          std::string_view part, std::size_t chunk_size = 0);

}  // namespace morva::core::formats::sheets::xlsx
