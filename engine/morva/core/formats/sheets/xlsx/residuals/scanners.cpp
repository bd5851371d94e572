// The hand-written scanners of the residual patterns; see the header for why.
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {

namespace {

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Hits of a test inside the start tag that begins at a "<" and ends at the
// first ">" after it, computed once per tag end: start tags written inside one
// unclosed tag share its end, and their regions are suffixes of the first one.
template <typename Test>
class TagHits {
 public:
  explicit TagHits(Test test) : test_(std::move(test)) {}
  const std::vector<std::size_t>& of(std::string_view d, std::size_t from, std::size_t gt) {
    if (gt != gt_ || from < from_) {
      hits_.clear();
      test_(d, from, gt, hits_);
      gt_ = gt;
      from_ = from;
    }
    return hits_;
  }

 private:
  Test test_;
  std::size_t gt_ = npos;
  std::size_t from_ = npos;
  std::vector<std::size_t> hits_;
};

}  // namespace

std::size_t count_formula_tags(std::string_view d) {
  if (!may_hold_formula(d)) return 0;
  std::size_t n = 0;
  each_lt(d, [&](std::size_t lt, std::size_t&) {
    const auto follow = [](std::string_view s, std::size_t k) {
      return k < s.size() && (is_space(s[k]) || s[k] == '/' || s[k] == '>');
    };
    if (open_tag(d, lt, {"f"}, follow) != npos) ++n;
  });
  return n;
}

std::size_t count_hidden(std::string_view d) {
  if (d.find("hidden=\"") == npos) return 0;
  NextByte gt_of(d, '>');
  std::size_t n = 0;
  // Positions of the \s of \shidden="(1|true)" inside a tag.
  TagHits hits([](std::string_view s, std::size_t from, std::size_t gt,
                  std::vector<std::size_t>& out) {
    const std::string_view tag = s.substr(0, gt);
    for (std::size_t h = tag.find("hidden=\"", from); h != npos; h = tag.find("hidden=\"", h + 1)) {
      if (h == 0 || h - 1 < from || !is_space(s[h - 1])) continue;
      if (has_at(tag, h + 8, "1\"") || has_at(tag, h + 8, "true\"")) out.push_back(h - 1);
    }
  });
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    const std::size_t name_end = open_tag(d, lt, {"row", "col"});
    if (name_end == npos) return;
    std::size_t gt = gt_of.at_or_after(lt + 1);
    if (gt == npos) gt = d.size();
    const auto& h = hits.of(d, lt + 1, gt);
    // [^>]* is greedy: the match ends at the last hit of the tag, so no later
    // start inside the tag can match; a tag without a hit fails for them too.
    if (!h.empty() && h.back() >= name_end) ++n;
    resume = gt;
  });
  return n;
}

void each_formula_text(std::string_view d, const std::function<void(const Span&)>& fn) {
  if (!may_hold_formula(d)) return;
  NextByte gt_of(d, '>');
  NextByte lt_of(d, '<');
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    const Alternatives a = alternatives(d, lt + 1);
    for (int i = 0; i < a.size; ++i) {
      const std::size_t p = a.name_at[i];
      if (!has_at(d, p, "f") || p + 1 >= d.size()) continue;
      std::size_t tag_end;
      if (is_space(d[p + 1]))
        tag_end = gt_of.at_or_after(p + 1);
      else if (d[p + 1] == '>')
        tag_end = p + 1;
      else
        continue;
      if (tag_end == npos) continue;
      const std::size_t close = lt_of.at_or_after(tag_end + 1);
      if (close == npos || !has_at(d, close + 1, "/")) continue;
      const std::size_t close_end =
          open_tag(d, close + 1, {"f>"}, [](std::string_view, std::size_t) { return true; });
      if (close_end == npos) continue;
      fn(Span{lt, close_end, tag_end + 1, close});
      resume = close_end;
      return;
    }
  });
}

std::string_view last_cell_ref(std::string_view d) {
  NextByte gt_of(d, '>');
  // Ends of the r="REF" attributes of a tag, as (start of "r", end).
  std::vector<std::size_t> ends;
  TagHits hits(
      [&ends](std::string_view s, std::size_t from, std::size_t gt, std::vector<std::size_t>& out) {
        ends.clear();
        const std::string_view tag = s.substr(0, gt);
        for (std::size_t k = tag.find("r=\"", from); k != npos; k = tag.find("r=\"", k + 1)) {
          if (k > 0 && is_word(s[k - 1])) continue;
          std::size_t j = k + 3;
          const std::size_t letters = j;
          while (j < s.size() && is_upper(s[j])) ++j;
          if (j == letters || j - letters > 3) continue;
          const std::size_t digits = j;
          while (j < s.size() && is_digit(s[j])) ++j;
          if (j == digits || j - digits > 7 || j >= s.size() || s[j] != '"') continue;
          out.push_back(k);
          ends.push_back(j);
        }
      });
  std::string_view last;
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    const std::size_t name_end = open_tag(d, lt, {"c"});
    if (name_end == npos) return;
    std::size_t gt = gt_of.at_or_after(lt + 1);
    if (gt == npos) gt = d.size();
    const auto& h = hits.of(d, lt + 1, gt);
    // [^>]*? is lazy: the first attribute after the name.
    const auto it = std::lower_bound(h.begin(), h.end(), name_end);
    if (it == h.end()) {
      resume = gt;
      return;
    }
    const std::size_t end = ends[static_cast<std::size_t>(it - h.begin())];
    last = d.substr(*it + 3, end - *it - 3);
    resume = end + 1;
  });
  return last;
}

Span find_sheetdata_end(std::string_view d) {
  Span found;
  // Both the end tag and an empty element name it.
  if (d.find("sheetData") == npos) return found;
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    if (found) {
      resume = d.size();
      return;
    }
    if (has_at(d, lt + 1, "/")) {
      const std::size_t end =
          open_tag(d, lt + 1, {"sheetData>"}, [](std::string_view, std::size_t) { return true; });
      if (end != npos) found = Span{lt, end, lt, end};
      return;
    }
    const Alternatives a = alternatives(d, lt + 1);
    for (int i = 0; i < a.size; ++i) {
      if (!has_at(d, a.name_at[i], "sheetData")) continue;
      std::size_t k = a.name_at[i] + 9;
      while (k < d.size() && is_space(d[k])) ++k;
      if (has_at(d, k, "/>")) {
        found = Span{lt, k + 2, lt, k + 2};
        return;
      }
    }
  });
  return found;
}

namespace {

// <(P)NAME\b[^>]*>(.*?)</\1NAME> and, when `empty_form`, the [^>]*/> branch
// first; `accept` may refuse a start tag (the lookahead of list validations).
template <typename Accept, typename Emit>
void each_with_end_tag(std::string_view d, std::initializer_list<std::string_view> names,
                       bool empty_form, Accept&& accept, Emit&& emit) {
  const EndTags ends(d, names);
  NextByte gt_of(d, '>');
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    const Alternatives a = alternatives(d, lt + 1);
    for (int i = 0; i < a.size; ++i) {
      for (std::string_view name : names) {
        const std::size_t p = a.name_at[i];
        const std::size_t k = p + name.size();
        if (!has_at(d, p, name) || !boundary_at(d, k)) continue;
        const std::size_t gt = gt_of.at_or_after(k);
        if (gt == npos || !accept(lt, k, gt)) continue;
        if (empty_form && gt > k && d[gt - 1] == '/') {
          emit(Element{lt, gt + 1, k, gt, true, gt + 1, gt + 1});
          resume = gt + 1;
          return;
        }
        const std::string_view qname = d.substr(lt + 1, k - lt - 1);
        const std::size_t close = ends.first(qname, gt + 1);
        if (close == npos) continue;
        const std::size_t end = close + 2 + qname.size() + 1;
        emit(Element{lt, end, k, gt, false, gt + 1, close});
        resume = end;
        return;
      }
    }
  });
}

const auto kAny = [](std::size_t, std::size_t, std::size_t) { return true; };

// The Span form of an element: the whole match, its content as the group.
auto as_span(const std::function<void(const Span&)>& fn) {
  return [&fn](const Element& e) { fn(Span{e.begin, e.end, e.content_begin, e.content_end}); };
}

}  // namespace

void each_element(std::string_view d, std::string_view name,
                  const std::function<void(const Span&)>& fn) {
  each_with_end_tag(d, {name}, true, kAny, as_span(fn));
}

void each_element_of(std::string_view d, std::initializer_list<std::string_view> names,
                     const std::function<void(const Element&)>& fn) {
  each_with_end_tag(d, names, true, kAny, fn);
}

void each_start_tag(std::string_view d, std::initializer_list<std::string_view> names,
                    const std::function<void(const Element&)>& fn) {
  NextByte gt_of(d, '>');
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    const std::size_t k = open_tag(d, lt, names);
    if (k == npos) return;
    const std::size_t gt = gt_of.at_or_after(k);
    if (gt == npos) {
      resume = d.size();
      return;
    }
    const bool empty = gt > k && d[gt - 1] == '/';
    fn(Element{lt, gt + 1, k, gt, empty, gt + 1, gt + 1});
    resume = gt + 1;
  });
}

void each_header_footer_child(std::string_view d, const std::function<void(const Span&)>& fn) {
  each_with_end_tag(
      d, {"oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"},
      false, kAny, as_span(fn));
}

void each_list_validation(std::string_view d, const std::function<void(const Span&)>& fn) {
  // Positions of the \s of \stype="list" inside a tag.
  TagHits hits(
      [](std::string_view s, std::size_t from, std::size_t gt, std::vector<std::size_t>& out) {
        const std::string_view tag = s.substr(0, gt);
        for (std::size_t h = tag.find("type=\"list\"", from); h != npos;
             h = tag.find("type=\"list\"", h + 1))
          if (h > from && is_space(s[h - 1])) out.push_back(h - 1);
      });
  each_with_end_tag(
      d, {"dataValidation"}, false,
      [&](std::size_t lt, std::size_t k, std::size_t gt) {
        const auto& h = hits.of(d, lt + 1, gt);
        return !h.empty() && h.back() >= k;
      },
      as_span(fn));
}

Span find_formula1(std::string_view d) {
  const auto any = [](std::string_view, std::size_t) { return true; };
  std::size_t start_end = npos;
  std::size_t start = npos;
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    start_end = open_tag(d, lt, {"formula1>"}, any);
    if (start_end != npos) {
      start = lt;
      resume = d.size();
    }
  });
  if (start == npos) return {};
  // Later start tags have fewer end tags after them: the first start decides.
  for (std::size_t lt = d.find("</", start_end); lt != npos; lt = d.find("</", lt + 2)) {
    const std::size_t end = open_tag(d, lt + 1, {"formula1>"}, any);
    if (end != npos) return Span{start, end, start_end, lt};
  }
  return {};
}

std::size_t count_hyperlink_tags(std::string_view d) {
  std::size_t n = 0;
  each_lt(d, [&](std::size_t lt, std::size_t&) {
    if (open_tag(d, lt, {"hyperlink"}) != npos) ++n;
  });
  return n;
}

void each_text_node(std::string_view d, const std::function<void(const Span&)>& fn) {
  for (std::size_t gt = d.find('>'); gt != npos; gt = d.find('>', gt)) {
    if (gt + 1 >= d.size() || d[gt + 1] == '<') {
      ++gt;
      continue;
    }
    std::size_t end = d.find('<', gt + 1);
    if (end == npos) end = d.size();
    fn(Span{gt, end, gt + 1, end});
    gt = end;
  }
}

void each_attribute(std::string_view d, const std::function<void(const Span&)>& fn) {
  NextByte quote_of(d, '"');
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (!is_space(d[i])) continue;
    std::size_t j = i + 1;
    while (j < d.size() && (is_word(d[j]) || d[j] == ':' || d[j] == '.' || d[j] == '-')) ++j;
    if (j == i + 1 || !has_at(d, j, "=\"")) continue;
    const std::size_t q = quote_of.at_or_after(j + 2);
    if (q == npos) return;  // no closing quote for this or any later value
    fn(Span{i, q + 1, j + 2, q});
    i = q;
  }
}

void each_relationship(std::string_view d, const std::function<void(const Span&)>& fn) {
  NextByte gt_of(d, '>');
  NextByte quote_of(d, '"');
  each_lt(d, [&](std::size_t lt, std::size_t& resume) {
    if (!has_at(d, lt + 1, "Relationship") || !boundary_at(d, lt + 13)) return;
    const std::size_t s = lt + 13;
    std::size_t limit = gt_of.at_or_after(s);
    if (limit == npos) limit = d.size();
    // [^>]*? is lazy: the first Target=" of the tag that leads to "/>".
    for (std::size_t t = d.substr(0, limit).find("Target=\"", s); t != npos;
         t = d.substr(0, limit).find("Target=\"", t + 1)) {
      const std::size_t q = quote_of.at_or_after(t + 8);
      if (q == npos) break;
      const std::size_t g = gt_of.at_or_after(q + 1);
      if (g == npos) break;
      if (g >= q + 2 && d[g - 1] == '/') {
        fn(Span{lt, g + 1, t + 8, q});
        resume = g + 1;
        return;
      }
    }
    // Later starts inside this tag see a subset of its targets.
    resume = limit;
  });
}

std::size_t count_caches(std::string_view d) {
  std::size_t n = 0;
  each_lt(d, [&](std::size_t lt, std::size_t&) {
    if (open_tag(d, lt, {"strCache", "numCache", "multiLvlStrCache"}) != npos) ++n;
  });
  return n;
}

std::size_t count_comments(std::string_view d) {
  std::size_t n = 0;
  each_lt(d, [&](std::size_t lt, std::size_t&) {
    if (open_tag(d, lt, {"comment", "threadedComment"}) != npos) ++n;
  });
  return n;
}

std::size_t count_text_runs(std::string_view d) {
  std::size_t n = 0;
  each_lt(d, [&](std::size_t lt, std::size_t&) {
    if (open_tag(d, lt, {"t>"}, [](std::string_view, std::size_t) { return true; }) != npos) ++n;
  });
  return n;
}

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
