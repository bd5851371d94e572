/*
 * Cleans the user's text into names and finds free variants of them. safe_name works on the text
 * alone, unique_path compares with what is on disk, and distinct_name with a set of case-folded
 * names that the caller keeps across calls. No file is created or reserved, so a path found free
 * can be taken before it is used.
 */
#include "morva/storage/workspace/names.hpp"

#include <array>
#include <cerrno>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/storage/reasons.hpp"
#include "morva/storage/workspace/fsops.hpp"

namespace morva::storage::workspace {

namespace {

// The longest extension a cut keeps whole; a longer "extension" is just a
// dot inside a long name.
constexpr std::size_t kMaxKeptExtension = 16;

bool forbidden(char32_t cp) {
  return cp < 0x20 || cp == '\\' || cp == '/' || cp == ':' || cp == '*' || cp == '?' || cp == '"' ||
         cp == '<' || cp == '>' || cp == '|';
}

// Only the whole name counts: "NUL" is reserved, while "nul.txt", "com0" and "com10" are not.
bool reserved(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kWhole = {"con", "prn", "aux", "nul"};
  const std::string folded = base::casefold(name);
  for (std::string_view r : kWhole) {
    if (folded == r) return true;
  }
  return folded.size() == 4 && (folded.starts_with("com") || folded.starts_with("lpt")) &&
         folded[3] >= '1' && folded[3] <= '9';
}

std::u32string strip_dots_and_blanks_end(std::u32string text) {
  while (!text.empty() && (text.back() == U'.' || text.back() == U' ')) text.pop_back();
  return text;
}

// "a.txt" with 2 gives "a (2).txt"; without an extension, as in ".profile", the number goes last.
std::string numbered(std::string_view name, int n) {
  const std::string_view ext = extension_of(name);
  return std::string(name.substr(0, name.size() - ext.size())) + " (" + std::to_string(n) + ")" +
         std::string(ext);
}

}  // namespace

// The result is a view into `name` and must not outlive its text. "a.tar.gz" gives ".gz".
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

std::string safe_name(std::string_view raw, std::string_view fallback) {
  std::string replaced;
  for (char32_t cp : base::decode_utf8(raw)) base::append_utf8(replaced, forbidden(cp) ? U' ' : cp);
  std::string joined = base::join(base::split(replaced), " ");
  // Counted and cut in code points, so no UTF-8 sequence is split.
  std::u32string cps = base::decode_utf8(base::strip(joined, ". "));
  if (cps.size() > MAX_NAME) {
    const std::string whole = base::encode_utf8(cps);
    const std::u32string ext = base::decode_utf8(extension_of(whole));
    std::u32string stem;
    if (!ext.empty() && ext.size() <= kMaxKeptExtension) {
      // For 100 code points ending in ".pdf", the stem keeps 76 and the whole comes to 80.
      stem = strip_dots_and_blanks_end(cps.substr(0, MAX_NAME - ext.size()));
    }
    // An empty stem means there is no extension to keep, so the name is cut plainly.
    cps = stem.empty() ? strip_dots_and_blanks_end(cps.substr(0, MAX_NAME)) : stem + ext;
  }
  std::string out = base::encode_utf8(cps);
  if (out.empty() || reserved(out)) return std::string(fallback);
  return out;
}

std::filesystem::path unique_path(const std::filesystem::path& parent, std::string_view name) {
  // A NUL ends the path the system sees: every candidate would name the
  // same taken file, and the numbering would never end.
  if (parent.native().find('\0') != std::string::npos ||
      name.find('\0') != std::string_view::npos) {
    core::raise_error(core::ErrorCode::WRITE_FAILED, reason::WORKSPACE, {{"errno", EINVAL}});
  }
  std::filesystem::path candidate = parent / std::string(name);
  // The number follows the whole name, dots included: "v1.2" becomes "v1.2 (2)".
  for (int n = 2; exists_no_follow(candidate); ++n) {
    if (n > MAX_NUMBERED) {
      core::raise_error(core::ErrorCode::WRITE_FAILED, reason::WORKSPACE, {{"errno", EEXIST}});
    }
    candidate = parent / (std::string(name) + " (" + std::to_string(n) + ")");
  }
  return candidate;
}

std::string distinct_name(std::string_view name, std::set<std::string>& taken) {
  std::string result(name);
  // Each try starts from `name`, so numbers do not pile up. With "a.txt" taken, "A.TXT" becomes "A
  // (2).TXT".
  for (int n = 2; taken.contains(base::casefold(result)); ++n) result = numbered(name, n);
  taken.insert(base::casefold(result));
  return result;
}

}  // namespace morva::storage::workspace
