// Full calculation on load and the removal of the calculation chain, edited
// lexically on the raw bytes. The searches are hand-written forms of the
// patterns named beside them, so that a hostile part costs linear time.
#include "morva/core/formats/sheets/xlsx/writer/recalc.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

using namespace lexical;

constexpr std::size_t npos = std::string_view::npos;

// The children of the workbook element that follow calcPr, in schema order.
constexpr std::array<std::string_view, 9> kAfterCalc = {
    "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
    "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};

bool at(std::string_view s, std::size_t pos, std::string_view literal) {
  return pos <= s.size() && s.substr(pos).starts_with(literal);
}

struct CalcPr {
  std::size_t start;
  std::size_t end;
  std::string_view prefix;
  std::string_view attrs;
  bool self_closing;
};

// The first <(P)?calcPr(?=[\s/>])([^>]*?)(/?)>.
std::optional<CalcPr> find_calc_pr(std::string_view s) {
  for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    const std::size_t j = i + 1 + prefix_len(s, i + 1);
    if (!at(s, j, "calcPr") || j + 6 >= s.size() || !ends_name(s[j + 6])) continue;
    const std::size_t gt = s.find('>', j + 6);
    if (gt == npos) return std::nullopt;  // no later start tag closes either
    const bool self_closing = s[gt - 1] == '/';
    const std::size_t attrs_end = self_closing ? gt - 1 : gt;
    return CalcPr{i, gt + 1, s.substr(i + 1, j - i - 1), s.substr(j + 6, attrs_end - j - 6),
                  self_closing};
  }
  return std::nullopt;
}

// \sfullCalcOnLoad="[^"]*" removed, then trailing ASCII white space.
std::string without_full_calc(std::string_view attrs) {
  constexpr std::string_view kName = "fullCalcOnLoad=\"";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t k = attrs.find(kName); k != npos; k = attrs.find(kName, k + 1)) {
    if (k == 0 || k - 1 < pos || !is_ws(attrs[k - 1])) continue;
    const std::size_t quote = attrs.find('"', k + kName.size());
    if (quote == npos) break;
    out.append(attrs.substr(pos, k - 1 - pos));
    pos = quote + 1;
    k = quote;
  }
  out.append(attrs.substr(pos));
  while (!out.empty() && is_ws(out.back())) out.pop_back();
  return out;
}

// <(P)?workbook(?=[\s>]): the root's start, its prefix and where its name ends.
struct Root {
  std::size_t name_end;
  std::string_view prefix;
};

std::optional<Root> find_root(std::string_view s) {
  for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
    const std::size_t j = i + 1 + prefix_len(s, i + 1);
    const std::size_t e = j + 8;
    if (at(s, j, "workbook") && e < s.size() && (is_ws(s[e]) || s[e] == '>'))
      return Root{e, s.substr(i + 1, j - i - 1)};
  }
  return std::nullopt;
}

// The ">" that ends the tag whose text starts at `from`, quoted values skipped.
std::size_t tag_end(std::string_view s, std::size_t from) {
  for (std::size_t k = from; k < s.size(); ++k) {
    if (s[k] == '>') return k;
    if (s[k] == '"' || s[k] == '\'') {
      k = s.find(s[k], k + 1);
      if (k == npos) return npos;
    }
  }
  return npos;
}

struct Child {
  std::size_t start;
  std::string_view prefix;
  std::string_view local;
};

// The start tags directly inside the root element, up to its end (or the end
// of a truncated part). Comments, processing instructions and CDATA are
// skipped, so a tag inside them is no child.
std::vector<Child> top_level_children(std::string_view s, const Root& root) {
  std::vector<Child> out;
  const std::size_t root_gt = tag_end(s, root.name_end);
  if (root_gt == npos || s[root_gt - 1] == '/') return out;
  std::size_t depth = 0;
  std::size_t p = root_gt + 1;
  for (std::size_t i = s.find('<', p); i != npos; i = s.find('<', p)) {
    std::size_t end = npos;
    std::size_t skip = 0;
    if (at(s, i, "<!--")) {
      end = s.find("-->", i + 4);
      skip = 3;
    } else if (at(s, i, "<![CDATA[")) {
      end = s.find("]]>", i + 9);
      skip = 3;
    } else if (at(s, i, "<?")) {
      end = s.find("?>", i + 2);
      skip = 2;
    } else if (at(s, i, "<!")) {
      end = s.find('>', i + 2);
      skip = 1;
    } else if (at(s, i, "</")) {
      if (depth == 0) break;  // the root's own end
      --depth;
      end = s.find('>', i + 2);
      skip = 1;
    } else {
      end = tag_end(s, i + 1);
      skip = 1;
      if (end == npos) break;
      if (depth == 0) {
        const std::size_t pl = prefix_len(s, i + 1);
        std::size_t k = i + 1 + pl;
        while (k < s.size() && is_name_char(s[k])) ++k;
        out.push_back(Child{i, s.substr(i + 1, pl), s.substr(i + 1 + pl, k - i - 1 - pl)});
      }
      if (s[end - 1] != '/') ++depth;
    }
    if (end == npos) break;
    p = end + skip;
  }
  return out;
}

std::string spliced(std::string_view xml, std::size_t from, std::size_t to,
                    std::string_view piece) {
  std::string out;
  out.reserve(xml.size() - (to - from) + piece.size());
  out.append(xml.substr(0, from));
  out.append(piece);
  out.append(xml.substr(to));
  return out;
}

// Removes every self-closing element `open` (a name that ends at a word
// boundary) whose attribute `attr` (name, "=" and the opening quote) has a
// value ending with `name`: <Open\b[^>]*?attr[^"]*name"[^>]*?/>, left to
// right, without overlap.
std::string remove_entries(std::string_view s, std::string_view open, std::string_view attr,
                           std::string_view name) {
  std::string out;
  out.reserve(s.size());
  ByteFinder gts(s, '>');
  ByteFinder quotes(s, '"');
  std::size_t copied = 0;
  std::size_t i = s.find(open);
  while (i != npos) {
    const std::size_t after = i + open.size();
    std::size_t removed_to = npos;
    // \b: the name is not the start of a longer ASCII word.
    const bool word_end = after >= s.size() || !(is_name_start(s[after]) || is_digit(s[after]));
    const std::size_t gt = word_end ? gts.find(after) : npos;
    for (std::size_t a = gt == npos ? npos : s.find(attr, after); a != npos && a < gt;
         a = s.find(attr, a + 1)) {
      const std::size_t value = a + attr.size();
      const std::size_t quote = quotes.find(value);
      if (quote == npos) break;
      if (quote - value < name.size() || s.substr(quote - name.size(), name.size()) != name)
        continue;
      const std::size_t close = gts.find(quote + 1);
      if (close == npos) break;
      if (close - 1 > quote && s[close - 1] == '/') {
        removed_to = close + 1;
        break;
      }
    }
    if (removed_to == npos) {
      i = s.find(open, i + 1);
      continue;
    }
    out.append(s.substr(copied, i - copied));
    copied = removed_to;
    i = s.find(open, removed_to);
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::string set_full_calc(std::string_view xml, std::string_view part) {
  if (const auto calc = find_calc_pr(xml)) {
    std::string tag = "<";
    tag += calc->prefix;
    tag += "calcPr";
    tag += without_full_calc(calc->attrs);
    tag += calc->self_closing ? " fullCalcOnLoad=\"1\"/>" : " fullCalcOnLoad=\"1\">";
    return spliced(xml, calc->start, calc->end, tag);
  }
  const auto root = find_root(xml);
  const std::string_view prefix = root ? root->prefix : std::string_view();
  std::string element = "<";
  element += prefix;
  element += "calcPr fullCalcOnLoad=\"1\"/>";
  if (root) {
    const std::vector<Child> children = top_level_children(xml, *root);
    for (const std::string_view name : kAfterCalc) {
      for (const Child& child : children) {
        if (child.local == name && child.prefix == prefix)
          return spliced(xml, child.start, child.start, element);
      }
    }
  }
  std::string close = "</";
  close += prefix;
  close += "workbook>";
  const std::size_t end = xml.rfind(close);
  if (end == npos) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_WORKBOOK_XML, part);
  return spliced(xml, end, end, element);
}

std::string drop_calc_chain(std::string_view xml, std::string_view calc_chain) {
  const std::size_t slash = calc_chain.rfind('/');
  const std::string_view name = slash == npos ? calc_chain : calc_chain.substr(slash + 1);
  if (name.empty()) return std::string(xml);
  std::string overrides = remove_entries(xml, "<Override", "PartName=\"", name);
  base::ScopedCleanse overrides_guard(overrides);
  return remove_entries(overrides, "<Relationship", "Target=\"", name);
}

}  // namespace morva::core::formats::sheets::xlsx
