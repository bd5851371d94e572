// The scanners of the pivot and list cleanups; see the header for why.
#include "morva/core/formats/sheets/xlsx/residuals/pivots/scanners.hpp"

#include <algorithm>
#include <string>

namespace morva::core::formats::sheets::xlsx::residual_lex {

// Tries each '<' in turn; where open_tag accepts the name, k is the offset just after it, from
// which the closing '>' is sought.
std::optional<Element> find_start_tag(std::string_view d, std::string_view name) {
  NextByte gt_of(d, '>');
  for (std::size_t lt = d.find('<'); lt != npos; lt = d.find('<', lt + 1)) {
    const std::size_t k = open_tag(d, lt, {name});
    if (k == npos) continue;
    const std::size_t gt = gt_of.at_or_after(k);
    if (gt == npos) return std::nullopt;  // no later start tag can end either
    // In <x/> the byte before '>' is a slash past the name, so the tag is empty; in <x> gt equals
    // k and the look-behind is skipped.
    const bool empty = gt > k && d[gt - 1] == '/';
    return Element{lt, gt + 1, k, gt, empty, gt + 1, gt + 1};
  }
  return std::nullopt;
}

namespace {

// Each match of \sNAME="([^"]*)" in `attrs`, left to right, until `fn`
// returns true.
template <typename Fn>
void each_attr(std::string_view attrs, std::string_view name, Fn&& fn) {
  const std::string needle = std::string(name) + "=\"";
  NextByte quote_of(attrs, '"');
  // The search starts at 1 because a match needs a white-space byte before the name; this also
  // keeps attrs[at - 1] in range.
  for (std::size_t at = attrs.find(needle, 1); at != npos; at = attrs.find(needle, at + 1)) {
    // Rejects a longer name that merely ends in this one, such as xname=" when looking for name.
    if (!is_space(attrs[at - 1])) continue;
    const std::size_t open = at + needle.size();
    const std::size_t close = quote_of.at_or_after(open);
    if (close == npos) return;
    if (fn(AttrSpan{at - 1, close + 1, open, close})) return;
  }
}

}  // namespace

std::optional<AttrSpan> find_attr(std::string_view attrs, std::string_view name) {
  std::optional<AttrSpan> found;
  each_attr(attrs, name, [&](const AttrSpan& a) {
    found = a;
    return true;
  });
  return found;
}

std::optional<AttrSpan> find_digits_attr(std::string_view attrs, std::string_view name) {
  std::optional<AttrSpan> found;
  each_attr(attrs, name, [&](const AttrSpan& a) {
    const std::string_view v = a.value(attrs);
    // Returning false moves the scan on to the next attribute of that name, so n="a" n="12" yields
    // 12.
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    found = a;
    return true;
  });
  return found;
}

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
