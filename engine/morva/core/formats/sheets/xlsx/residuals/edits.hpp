// The small lexical tools the cleanups share: a copy of a part with some of
// its byte ranges replaced, attribute removal inside a start tag, and the
// removal of relationships by type. Internal to residuals/.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morva::core::formats::sheets::xlsx::residual_lex {

// Builds a copy of `data` with ranges replaced, left to right and never
// overlapping; the bytes between them are copied as they are.
class Rewrite {
 public:
  explicit Rewrite(std::string_view data) : data_(data) {}
  void replace(std::size_t begin, std::size_t end, std::string_view with);
  void remove(std::size_t begin, std::size_t end) { replace(begin, end, {}); }
  // The new bytes; the very input when nothing was replaced.
  std::string finish();

 private:
  std::string_view data_;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

// `text` without every \s(NAME)="[^"]*" of the names (leftmost, not
// overlapping), each with the one white-space byte before it.
std::string remove_attributes(std::string_view text, std::initializer_list<std::string_view> names);

// `data` without the relationships <Relationship\b(?=[^>]*\bType="V")[^>]*/>
// whose type value V `drop` accepts, nor the same written out with an end
// tag (<Relationship ...></Relationship>).
std::string remove_relationships(std::string_view data,
                                 const std::function<bool(std::string_view type)>& drop);

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
