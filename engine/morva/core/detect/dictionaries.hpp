// The folded form of text and the three word lists (first names, last names,
// places) that detection compares values with.
//
// `fold` gives the one form in which list entries are stored and probes are
// looked up, so a lookup ignores case, accents, typographic apostrophes and
// spacing. The lists are UTF-8 files, one folded entry per line, shipped in
// morva/core/detect/data/ beside the executable. Each is read on its first use
// only, then shared read-only for the life of the process; a failed read is
// not remembered, so the next call tries again.
//
// Thread safety: everything here may be called from any thread. Loading takes
// a lock; reading a loaded list does not.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace morva::core::detect {

using WordSet = std::unordered_set<std::string>;

// NFKD, U+2019 to "'", everything above U+007F dropped, A-Z lower-cased, white
// space runs (ASCII white space and U+001C..U+001F) collapsed to one space and
// trimmed. Never fails; ill-formed UTF-8 bytes are dropped.
std::string fold(std::string_view text);

// The shared, read-only lists. Throw MorvaError(E_INTERNAL) with reason
// "word_list_missing", "word_list_unreadable", "word_list_bom" (a
// byte-order mark, which would join the first word) or "word_list_not_utf8"
// and the param "list" when the file cannot be used; nothing is cached then.
const WordSet& first_names();
const WordSet& last_names();
const WordSet& places();

// Reads one list file (core::io::read_data_text): strict UTF-8 without a
// byte-order mark, split at every line break of
// str.splitlines, empty lines skipped, every other line kept exactly as written.
// `name` only labels the error.
WordSet load_word_list(const std::filesystem::path& file, std::string_view name);

// Tests point the lists at another folder (or back at the installed one with
// nullopt); every cached list is forgotten. Not for production code.
void set_word_list_dir_for_testing(std::optional<std::filesystem::path> dir);

}  // namespace morva::core::detect
