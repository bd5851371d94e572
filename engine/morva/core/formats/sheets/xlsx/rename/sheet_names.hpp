// Sheet names of an anonymised copy: a wanted name made acceptable to the
// spreadsheet program, the wanted names of one workbook made unique among its
// sheets, and the test that keeps the parts describing other workbooks out of
// any renaming. Stage: writer (the restore resolves its names the same way).
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::core::formats::sheets::xlsx {

// The longest sheet name, counted in UTF-16 code units: the program stores a
// sheet name as a string of at most 31 16-bit characters (MS-XLS BoundSheet8,
// stName.cch), so a character outside the Basic Multilingual Plane takes two
// of them, and a longer name makes it repair the file.
inline constexpr std::size_t MAX_SHEET_NAME_LEN = 31;

// The UTF-16 length of UTF-8 text (an ill-formed sequence counts one unit).
std::size_t utf16_length(std::string_view text);

// `raw` made acceptable as a sheet name: each of [ ] : * ? / \ and each
// control character below U+0020 becomes a space, runs of white space (the
// str.isspace set) become one space, apostrophes and white space go from both
// ends, a name longer than MAX_SHEET_NAME_LEN is cut to it and loses
// apostrophes and white space at its new end. nullopt when nothing is left or
// the name is reserved ("history", in any case).
std::optional<std::string> clean_sheet_name(std::string_view raw);

// The new names of a workbook's sheets. `current`: the names of all its
// sheets, in workbook order; `requested`: a current name to the wanted one
// (entries for names not in `current` are ignored). Each wanted name is
// cleaned; a sheet keeps its name when it has no request, when its request
// cleans to nothing, or when the cleaned name is exactly its name. Names are
// compared by full case folding. Sheets that keep their names hold them
// first; the others take their names in workbook order, a name already held
// getting " (2)", " (3)" ... with the name cut so that the whole fits
// MAX_SHEET_NAME_LEN. A sheet's old name is free for the others, so two
// sheets can swap names, and a change of case alone is a rename.
//
// Returns current name -> new name for each sheet that gets a new name, in
// the order of `current`.
std::vector<std::pair<std::string, std::string>> resolve_renames(
    const std::vector<std::string>& current, const std::map<std::string, std::string>& requested);

// Whether package part `name` (as the package lists it, no leading slash)
// describes another workbook: an external link or its relationships. Such a
// part holds the other workbook's sheet names, which no rename may touch. The
// folder is compared ASCII-case-insensitively only, so that no other
// character (the Kelvin sign lowers to "k") can pass for one of its letters.
bool is_external_part(std::string_view name);

}  // namespace morva::core::formats::sheets::xlsx
