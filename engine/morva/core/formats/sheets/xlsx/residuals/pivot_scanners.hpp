// Hand-written scanners for the element and attribute patterns of the pivot
// cache, pivot table and list validation cleanups. Internal to residuals/.
//
// Like the residual scanners (scanners.hpp), and for the same reason: the
// element patterns end in a lazy ".*?" up to an end tag and run over whole
// parts and over the records of a cache that may be hundreds of megabytes, so
// a backtracking engine would go quadratic on hostile input, and its "no
// match" on its limits would leave a real value in the copy. These give the
// leftmost, non-overlapping matches of the patterns written beside each
// function in time linear in the input (up to a log factor for end-tag
// look-ups).
//
// Byte classes are ASCII; P is an optional namespace prefix
// "(?:[A-Za-z_][\w.\-]*:)?" and is captured as written.
//
// Everything here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx::residual_lex {

// One element of a part, as offsets into the scanned bytes.
struct ElementMatch {
  std::size_t begin = 0;          // the "<"
  std::size_t end = 0;            // one past the element's last byte
  std::size_t name_begin = 0;     // the local name; the prefix is [begin + 1, name_begin)
  std::size_t name_end = 0;       //
  std::size_t attrs_begin = 0;    // the attribute text ([^>]*?), without a final "/" of
  std::size_t attrs_end = 0;      // an empty element
  bool empty = false;             // written "<name .../>"
  std::size_t content_begin = 0;  // the content, when not empty
  std::size_t content_end = 0;

  std::string_view prefix(std::string_view d) const {
    return d.substr(begin + 1, name_begin - begin - 1);
  }
  std::string_view name(std::string_view d) const {
    return d.substr(name_begin, name_end - name_begin);
  }
  std::string_view attrs(std::string_view d) const {
    return d.substr(attrs_begin, attrs_end - attrs_begin);
  }
  std::string_view content(std::string_view d) const {
    return d.substr(content_begin, content_end - content_begin);
  }
};

// <(P)(NAME|...)\b([^>]*?)(/>|>(.*?)</\1\2>) (DOTALL): whole elements of any
// of `names`, the empty form included; `fn` gets each match left to right.
void each_named_element(std::string_view data, std::initializer_list<std::string_view> names,
                        const std::function<void(const ElementMatch&)>& fn);

// <(P)NAME\b([^>]*?)> — the first start tag of NAME (an empty element's
// attribute text keeps its "/"); content fields are unset.
std::optional<ElementMatch> find_start_tag(std::string_view data, std::string_view name);

// \sNAME="([^"]*)" — the first match's value span [first, second) in `attrs`.
struct AttrSpan {
  std::size_t begin = 0;  // the white-space character before the name
  std::size_t end = 0;    // one past the closing quote
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  std::string_view value(std::string_view attrs) const {
    return attrs.substr(value_begin, value_end - value_begin);
  }
};
std::optional<AttrSpan> find_attr(std::string_view attrs, std::string_view name);
// The first match of \sNAME="(\d+)" (ASCII digits), skipping values that are
// not all digits.
std::optional<AttrSpan> find_digits_attr(std::string_view attrs, std::string_view name);

// `attrs` without every match of \s(?:NAME|...)="[^"]*".
std::string remove_attrs(std::string_view attrs, std::initializer_list<std::string_view> names);

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
