// The scanners of the pivot and list cleanups; see the header for why.
#include "morva/core/formats/sheets/xlsx/residuals/pivot_scanners.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {

namespace {

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
  return is_word(c) || c == '.' || c == '-';
}
bool has_at(std::string_view d, std::size_t pos, std::string_view lit) {
  return pos <= d.size() && d.substr(pos).starts_with(lit);
}
bool boundary_at(std::string_view d, std::size_t k) {
  return k >= d.size() || !is_word(d[k]);
}

// Where a local name may begin after "<" or "</" at `p`: after a prefix
// first (the optional group is greedy), then at `p` itself.
struct Starts {
  std::size_t at[2];
  int size = 0;
};

Starts name_starts(std::string_view d, std::size_t p) {
  Starts s;
  if (p < d.size() && is_name_start(d[p])) {
    std::size_t j = p + 1;
    while (j < d.size() && is_name_char(d[j])) ++j;
    if (j < d.size() && d[j] == ':') s.at[s.size++] = j + 1;
  }
  s.at[s.size++] = p;
  return s;
}

// Positions of "</" qname ">" by qualified name, for the lazy end-tag search.
class EndTagIndex {
 public:
  EndTagIndex(std::string_view d, std::initializer_list<std::string_view> names) {
    for (std::size_t lt = d.find("</"); lt != npos; lt = d.find("</", lt + 2)) {
      const Starts s = name_starts(d, lt + 2);
      for (int i = 0; i < s.size; ++i) {
        for (std::string_view name : names) {
          const std::size_t end = s.at[i] + name.size();
          if (has_at(d, s.at[i], name) && end < d.size() && d[end] == '>')
            by_name_[std::string(d.substr(lt + 2, end - lt - 2))].push_back(lt);
        }
      }
    }
  }
  std::size_t first(std::string_view qname, std::size_t from) const {
    const auto it = by_name_.find(std::string(qname));
    if (it == by_name_.end()) return npos;
    const auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
    return pos == it->second.end() ? npos : *pos;
  }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
};

}  // namespace

void each_named_element(std::string_view d, std::initializer_list<std::string_view> names,
                        const std::function<void(const ElementMatch&)>& fn) {
  const EndTagIndex ends(d, names);
  NextByte gt_of(d, '>');
  std::size_t resume = 0;
  for (std::size_t lt = d.find('<'); lt != npos; lt = d.find('<', std::max(lt + 1, resume))) {
    const Starts s = name_starts(d, lt + 1);
    bool matched = false;
    for (int i = 0; i < s.size && !matched; ++i) {
      for (std::string_view name : names) {
        const std::size_t p = s.at[i];
        const std::size_t k = p + name.size();
        if (!has_at(d, p, name) || !boundary_at(d, k)) continue;
        const std::size_t gt = gt_of.at_or_after(k);
        if (gt == npos) continue;
        ElementMatch m;
        m.begin = lt;
        m.name_begin = p;
        m.name_end = k;
        m.attrs_begin = k;
        if (gt > k && d[gt - 1] == '/') {
          m.attrs_end = gt - 1;
          m.empty = true;
          m.end = gt + 1;
          m.content_begin = m.content_end = gt + 1;
        } else {
          const std::string_view qname = d.substr(lt + 1, k - lt - 1);
          const std::size_t close = ends.first(qname, gt + 1);
          if (close == npos) continue;
          m.attrs_end = gt;
          m.content_begin = gt + 1;
          m.content_end = close;
          m.end = close + 2 + qname.size() + 1;
        }
        fn(m);
        resume = m.end;
        matched = true;
        break;
      }
    }
  }
}

std::optional<ElementMatch> find_start_tag(std::string_view d, std::string_view name) {
  NextByte gt_of(d, '>');
  for (std::size_t lt = d.find('<'); lt != npos; lt = d.find('<', lt + 1)) {
    const Starts s = name_starts(d, lt + 1);
    for (int i = 0; i < s.size; ++i) {
      const std::size_t p = s.at[i];
      const std::size_t k = p + name.size();
      if (!has_at(d, p, name) || !boundary_at(d, k)) continue;
      const std::size_t gt = gt_of.at_or_after(k);
      if (gt == npos) return std::nullopt;  // no later start tag can end either
      ElementMatch m;
      m.begin = lt;
      m.name_begin = p;
      m.name_end = k;
      m.attrs_begin = k;
      m.attrs_end = gt;
      m.end = gt + 1;
      m.content_begin = m.content_end = gt + 1;
      return m;
    }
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
  for (std::size_t at = attrs.find(needle, 1); at != npos; at = attrs.find(needle, at + 1)) {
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
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    found = a;
    return true;
  });
  return found;
}

std::string remove_attrs(std::string_view attrs, std::initializer_list<std::string_view> names) {
  std::string out;
  out.reserve(attrs.size());
  NextByte quote_of(attrs, '"');
  std::size_t i = 0;
  while (i < attrs.size()) {
    if (is_space(attrs[i])) {
      std::size_t skip_to = npos;
      for (std::string_view name : names) {
        const std::size_t open = i + 1 + name.size() + 2;
        if (!has_at(attrs, i + 1, name) || !has_at(attrs, i + 1 + name.size(), "=\"")) continue;
        const std::size_t close = quote_of.at_or_after(open);
        if (close != npos) skip_to = close + 1;
        break;
      }
      if (skip_to != npos) {
        i = skip_to;
        continue;
      }
    }
    out += attrs[i++];
  }
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
