#include "morva/core/formats/sheets/xlsx/residuals/lex_basics.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {

std::size_t NextByte::at_or_after(std::size_t pos) {
  if (pos >= data_.size()) return npos;
  if (known_ && pos >= from_ && pos <= at_) return at_;
  if (known_ && pos < from_) {
    // Only the gap before what is known needs reading.
    const std::size_t hit = data_.substr(0, from_).find(c_, pos);
    if (hit == npos) {
      from_ = pos;
      return at_;
    }
    from_ = pos;
    at_ = hit;
    return hit;
  }
  known_ = true;
  from_ = pos;
  at_ = data_.find(c_, pos);
  return at_;
}

Alternatives alternatives(std::string_view d, std::size_t p) {
  Alternatives a;
  if (p < d.size() && is_name_start(d[p])) {
    std::size_t j = p + 1;
    while (j < d.size() && is_name_char(d[j])) ++j;
    if (j < d.size() && d[j] == ':') a.name_at[a.size++] = j + 1;
  }
  a.name_at[a.size++] = p;
  return a;
}

std::size_t open_tag(std::string_view d, std::size_t lt,
                     std::initializer_list<std::string_view> names,
                     bool (*follow)(std::string_view, std::size_t)) {
  const Alternatives a = alternatives(d, lt + 1);
  for (int i = 0; i < a.size; ++i)
    for (std::string_view name : names)
      if (has_at(d, a.name_at[i], name) && follow(d, a.name_at[i] + name.size()))
        return a.name_at[i] + name.size();
  return npos;
}

EndTags::EndTags(std::string_view d, std::initializer_list<std::string_view> names) {
  for (std::size_t lt = d.find("</"); lt != npos; lt = d.find("</", lt + 2)) {
    const Alternatives a = alternatives(d, lt + 2);
    for (int i = 0; i < a.size; ++i) {
      for (std::string_view name : names) {
        const std::size_t end = a.name_at[i] + name.size();
        if (has_at(d, a.name_at[i], name) && end < d.size() && d[end] == '>') {
          by_name_[std::string(d.substr(lt + 2, end - lt - 2))].push_back(lt);
        }
      }
    }
  }
}

std::size_t EndTags::first(std::string_view qname, std::size_t from) const {
  const auto it = by_name_.find(std::string(qname));
  if (it == by_name_.end()) return npos;
  const auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
  return pos == it->second.end() ? npos : *pos;
}

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
