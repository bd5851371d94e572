// Names of job folders and of the files copied into jobs, made from the
// user's text so that every desktop system accepts them, and kept apart from
// the names already given without regard to letter case.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace morva::storage::workspace {

// The longest name, in code points.
inline constexpr std::size_t MAX_NAME = 80;
inline constexpr std::string_view DEFAULT_NAME = "Pavilune";

// A folder or file name from any text: the characters \ / : * ? " < > | and
// U+0000 to U+001F become blanks, runs of white space become one blank,
// dots and blanks go from both ends. A name longer than MAX_NAME is cut to
// it keeping its extension (a last dot that is neither first nor last, and
// at most 16 code points from it), so a cut file name still opens as what
// it is; dots and blanks then go from the end of the cut part. An empty
// result or a reserved device name (con, prn, aux, nul, com1-9, lpt1-9, in
// any case, as the whole name) gives `fallback` unchanged.
std::string safe_name(std::string_view raw, std::string_view fallback = DEFAULT_NAME);

// The extension of a name: from its last dot when that dot is neither the
// first nor the last character, else empty.
std::string_view extension_of(std::string_view name);

// The highest number unique_path tries before it gives up.
inline constexpr int MAX_NUMBERED = 10'000;

// `name` or "name (n)" with n = 2, 3, … MAX_NUMBERED: the first under which
// nothing, not even a dangling link, exists in `parent`. Creates nothing.
// A parent or name holding a NUL, or every number taken, is
// MorvaError(WRITE_FAILED, "workspace").
std::filesystem::path unique_path(const std::filesystem::path& parent, std::string_view name);

// `name` or "stem (n).ext", n = 2, 3, … : the first whose full case folding
// is not in `taken`; its folding is then added to `taken`.
std::string distinct_name(std::string_view name, std::set<std::string>& taken);

}  // namespace morva::storage::workspace
