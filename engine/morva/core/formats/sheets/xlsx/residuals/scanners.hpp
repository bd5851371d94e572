// Hand-written scanners for the byte patterns of the residual scan. Internal
// to residuals/.
//
// Why not a regex engine: the element patterns end in a lazy ".*?" up to an end
// tag, and they run over a worksheet's tail (up to 256 MiB) or a whole part. On
// hostile input (many start tags and no end tag) a backtracking engine goes
// quadratic, and when it gives up on its limits a "no match" would hide a real
// item. These scanners give the leftmost, non-overlapping matches that the
// patterns (written beside each function) define, with their greediness and
// backtracking, in time linear in the input (up to a log factor for end-tag
// look-ups): every forward search is cached so that no byte is scanned twice
// for the same purpose.
//
// Byte classes and P, the optional namespace prefix, are those of
// lex_basics.hpp.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "morva/core/formats/sheets/xlsx/residuals/lex_basics.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {

// A match: [begin, end) and the span of the group the caller wants.
struct Span {
  std::size_t begin = npos;
  std::size_t end = npos;
  std::size_t group_begin = npos;
  std::size_t group_end = npos;
  explicit operator bool() const { return begin != npos; }
  std::string_view group(std::string_view data) const {
    return data.substr(group_begin, group_end - group_begin);
  }
};

// <P f[\s/>] — formula start tags.
std::size_t count_formula_tags(std::string_view data);
// <P(?:row|col)\b[^>]*\shidden="(?:1|true)" — hidden rows and columns.
std::size_t count_hidden(std::string_view data);
// <P f(?:\s[^>]*)?>([^<]*)</P f> — formulas with a text; `fn` gets each match
// (group: the raw text) left to right.
void each_formula_text(std::string_view data, const std::function<void(const Span&)>& fn);
// <P c\b[^>]*?\br="([A-Z]{1,3}[0-9]{1,7})" — the reference of the last cell
// start tag of `window`, or empty when there is none.
std::string_view last_cell_ref(std::string_view window);
// </P sheetData>|<P sheetData\s*/> — the first end of the sheet data.
Span find_sheetdata_end(std::string_view data);

// An element match with the places a cleanup rebuilds it from: the whole
// match [begin, end); prefix and name [begin + 1, name_end); the ">" of the
// start tag at tag_end, its attributes [name_end, tag_end), less the "/" of
// the empty form; the content [content_begin, content_end), empty for the
// empty form.
struct Element {
  std::size_t begin;
  std::size_t end;
  std::size_t name_end;
  std::size_t tag_end;
  bool empty;
  std::size_t content_begin;
  std::size_t content_end;

  // Prefix and name as written.
  std::string_view qname(std::string_view d) const {
    return d.substr(begin + 1, name_end - begin - 1);
  }
  // The prefix ("x:" or nothing) and the name after it: the names looked for
  // hold no colon, so the prefix ends at the last one.
  std::string_view prefix(std::string_view d) const {
    const std::string_view q = qname(d);
    const std::size_t colon = q.rfind(':');
    return colon == npos ? std::string_view() : q.substr(0, colon + 1);
  }
  std::string_view name(std::string_view d) const { return qname(d).substr(prefix(d).size()); }
  // The start tag's attributes, less the "/" of the empty form.
  std::string_view attrs(std::string_view d) const {
    return d.substr(name_end, (empty ? tag_end - 1 : tag_end) - name_end);
  }
  std::string_view content(std::string_view d) const {
    return d.substr(content_begin, content_end - content_begin);
  }
};

// <(P)(NAME|...)\b(?:[^>]*/>|[^>]*>.*?</\1\2>) (DOTALL) — whole elements of
// any of the names, the empty form included, left to right.
void each_element_of(std::string_view data, std::initializer_list<std::string_view> names,
                     const std::function<void(const Element&)>& fn);
// <(P)(NAME|...)\b([^>]*?)(/?)> — start tags only (the empty form marks the
// "/" before ">"), left to right.
void each_start_tag(std::string_view data, std::initializer_list<std::string_view> names,
                    const std::function<void(const Element&)>& fn);

// <(P)NAME\b(?:[^>]*/>|[^>]*>.*?</\1NAME>) (DOTALL) — whole elements, the
// empty form included; `fn` gets each match left to right.
void each_element(std::string_view data, std::string_view name,
                  const std::function<void(const Span&)>& fn);
// <(P)(odd|even|first)(Header|Footer)\b[^>]*>(.*?)</\1\2\3> (DOTALL); the
// group is the content.
void each_header_footer_child(std::string_view data, const std::function<void(const Span&)>& fn);
// <(P)dataValidation\b(?=[^>]*\stype="list")([^>]*)>(.*?)</\1dataValidation>
// (DOTALL); the group is the content (group 3).
void each_list_validation(std::string_view data, const std::function<void(const Span&)>& fn);
// (<P formula1>)(.*?)(</P formula1>) (DOTALL), the first match; the group is
// the formula.
Span find_formula1(std::string_view data);
// <P hyperlink\b — hyperlink start tags.
std::size_t count_hyperlink_tags(std::string_view data);

// >([^<]+)(?=<|$) — text nodes.
void each_text_node(std::string_view data, const std::function<void(const Span&)>& fn);
// \s[\w:.\-]+="([^"]*)" — double-quoted attribute values.
void each_attribute(std::string_view data, const std::function<void(const Span&)>& fn);
// <Relationship\b[^>]*?Target="([^"]*)"[^>]*?/> — self-closing relationships
// with a double-quoted target.
void each_relationship(std::string_view data, const std::function<void(const Span&)>& fn);

// The item counters: <P(?:str|num|multiLvlStr)Cache\b, <P(?:comment|threadedComment)\b, <P t>.
std::size_t count_caches(std::string_view data);
std::size_t count_comments(std::string_view data);
std::size_t count_text_runs(std::string_view data);

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
