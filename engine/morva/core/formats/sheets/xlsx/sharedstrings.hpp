// The shared strings table of a workbook package (normally
// xl/sharedStrings.xml). Reader stage: shared-string cells store an index into
// this table; the streaming worksheet reader and the preview resolve them
// here.
//
// The part is streamed entry by entry ("si"), never read whole, so its size is
// bounded only by the package's expansion guards. An entry's text is the
// concatenation of its direct "t" children and of the first "t" of each
// rich-text run ("r"); phonetic runs are left out; the text is kept exactly as
// parsed (never trimmed; xml:space not consulted).
//
// The table holds user data: it prints only its size, and wipe() (also run on
// destruction) overwrites the texts before dropping them. Filled on the loading
// thread, then only read; not copyable.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "morva/base/secret_arena.hpp"

namespace morva::core::formats::sheets::xlsx {

class OoxmlPackage;

class SharedStrings {
 public:
  SharedStrings() = default;
  // The entries `values` hold, in order; `values` is cleansed and emptied.
  SharedStrings(std::vector<std::string>&& values, std::unordered_set<std::int64_t>&& rich);
  ~SharedStrings();
  SharedStrings(SharedStrings&&) noexcept = default;
  SharedStrings& operator=(SharedStrings&& other) noexcept;
  SharedStrings(const SharedStrings&) = delete;
  SharedStrings& operator=(const SharedStrings&) = delete;

  // Room for entries of `text_bytes` in all, made once: a table grown entry
  // by entry would copy its texts each time its buffer doubles.
  void reserve(std::size_t text_bytes);
  // Adds the next entry.
  void push_back(std::string_view text, bool rich);

  // The entry at a 0-based index, valid until the next push_back or wipe;
  // INTERNAL "bad_shared_string_index" below 0 or past the end (readers
  // check the index first).
  std::string_view at(std::int64_t index) const;
  std::int64_t size() const { return static_cast<std::int64_t>(ends_.size()); }
  // False for any index not marked rich, in range or not.
  bool is_rich(std::int64_t index) const { return rich_.contains(index); }
  // Overwrites and drops every text; the size becomes 0. Rich marks stay.
  void wipe();

 private:
  // One buffer for every text: a string object per entry took more memory
  // than its text on most tables, and as long to fill as the part to read.
  base::SecretArena texts_;
  std::vector<std::size_t> ends_;
  std::unordered_set<std::int64_t> rich_;
};

// The room to reserve for the texts of a table part of `part_bytes`
// uncompressed: no text is longer than the markup it is read from, and the
// reserve is bounded, past which the table grows as it needs.
std::size_t text_reserve(std::uint64_t part_bytes);

// "SharedStrings(<" size " redacted>)".
std::string to_string(const SharedStrings& table);
std::ostream& operator<<(std::ostream& os, const SharedStrings& table);

// The table of `part`; an empty table when `part` is nullopt or not a member.
// Errors of OoxmlPackage::iterparse pass unchanged.
SharedStrings load_shared_strings(const OoxmlPackage& pkg, std::optional<std::string_view> part);

// One entry as each_shared_string hands it: its 0-based index, its text and
// whether it has rich-text runs. The text is overwritten once the call returns.
using SharedStringVisitor = std::function<void(std::int64_t, std::string_view, bool)>;

// Hands every entry of `part` to `each`, in table order, holding one entry at
// a time: for a reader that needs each text once, not the table. Nothing when
// `part` is nullopt or not a member; errors as load_shared_strings (the
// entries before a failure have been handed over).
void each_shared_string(const OoxmlPackage& pkg, std::optional<std::string_view> part,
                        const SharedStringVisitor& each);

// The general reader of the table (the package's XML reader and its element
// tree), which the dedicated one hands over to: for comparing the two. The
// entries before `skip` are read but not handed over.
void each_shared_string_by_tree(const OoxmlPackage& pkg, std::optional<std::string_view> part,
                                const SharedStringVisitor& each, std::int64_t skip = 0);
SharedStrings load_shared_strings_by_tree(const OoxmlPackage& pkg,
                                          std::optional<std::string_view> part);

}  // namespace morva::core::formats::sheets::xlsx
